// The rules module's host over IR objects and its argument helpers, compiled
// into this module as well: the program host of the pass runner reads and
// writes the kernel's own instructions exactly as the rule methods do.
#include "modules/_rules/rules_host.cpp"
#include "modules/_rules/call.cpp"
