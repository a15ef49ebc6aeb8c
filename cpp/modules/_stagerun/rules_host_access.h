// The rules module's host over IR objects, as the pass runner names it: the
// class (ObjectHost) and the namespace of its helpers (rules_module).
#pragma once

#include "modules/_rules/call.h"
#include "modules/_rules/rules_host.h"

namespace velmora::bind::_stagerun {
namespace rules_module = velmora::bind::rules;
using ObjectHost = rules_module::RulesHost;
namespace engine = velmora::rules;  // the rule engines (core/rules)
}  // namespace velmora::bind::_stagerun
