// The PyMethodDef records of the kernel classes' methods, each defined by
// the file that holds the method.
#pragma once

#include <Python.h>

namespace velmora::bind::kernel {

// lifecycle.cpp
extern PyMethodDef kKernelInit, kClear, kParse, kShow, kCall, kRepr, kRemoveTabs;
// error_report.cpp
extern PyMethodDef kGetLineSource, kRaiseError, kWithError, kNodeLine;
// definition.cpp
extern PyMethodDef kVisitArg, kVisitReturn, kVisitFunctionDef, kVisitArguments, kVisitModule;
// entry_points.cpp
extern PyMethodDef kWrap, kFormKernel;
// scopes.cpp
extern PyMethodDef kCreateScope, kNoSimulator, kNoSimulatorClass;

}  // namespace velmora::bind::kernel
