// The rules module's host over IR objects, as the pass runner names it: the
// class (ObjectHost) and the namespace of its helpers (rules_module). The
// rules module names them by the class they hold; a tree from before that
// naming has them in pyhost.h, under _rules.
#pragma once

#if __has_include("modules/_rules/rules_host.h")
#include "modules/_rules/call.h"
#include "modules/_rules/rules_host.h"
namespace velmora::bind::_stagerun {
namespace rules_module = velmora::bind::rules;
using ObjectHost = rules_module::RulesHost;
}  // namespace velmora::bind::_stagerun
#else
#include "modules/_rules/call.h"
#include "modules/_rules/pyhost.h"
namespace velmora::bind::_stagerun {
namespace rules_module = velmora::bind::_rules;
using ObjectHost = rules_module::PyHost;
}  // namespace velmora::bind::_stagerun
#endif

namespace velmora::bind::_stagerun {
namespace engine = velmora::rules;  // the rule engines (core/rules)
}  // namespace velmora::bind::_stagerun
