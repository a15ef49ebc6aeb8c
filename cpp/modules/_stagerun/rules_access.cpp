// The rules module's access to IR objects (its PyHost) and its argument
// helpers, compiled into this module as well: the program host of the pass
// runner reads and writes the kernel's own instructions exactly as the rule
// methods do, by the same code.
#include "modules/_rules/pyhost.cpp"
#include "modules/_rules/call.cpp"
