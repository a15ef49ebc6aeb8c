// The rules module's access to IR objects (its host) and its argument
// helpers, compiled into this module as well: the program host of the pass
// runner reads and writes the kernel's own instructions exactly as the rule
// methods do, by the same code (rules_host_access.h says where it is).
#if __has_include("modules/_rules/rules_host.cpp")
#include "modules/_rules/rules_host.cpp"
#else
#include "modules/_rules/pyhost.cpp"
#endif
#include "modules/_rules/call.cpp"
