// VELMORA_RT_API marks what the shared runtime library (libvelmora_runtime.so)
// exports to the extension modules. Everything else in the library stays
// hidden (it is built with -fvisibility=hidden), so each module sees exactly
// one copy of the runtime's state: the type cache, the registry of bound
// classes, the line buffer and the module's shared objects.
#pragma once

#define VELMORA_RT_API __attribute__((visibility("default")))
