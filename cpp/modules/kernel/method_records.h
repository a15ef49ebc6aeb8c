// The PyMethodDef records of the kernel classes' methods, each defined by
// the file that holds the method, and the parameter lists of the
// constructors, which are functions written in Python around C functions
// (class_builders.h).
#pragma once

#include <Python.h>

#include "runtime/py/arg_binder.h"

namespace velmora::bind::kernel {

// lifecycle.cpp
extern PyMethodDef kKernelInit, kClear, kParse, kShow, kCall, kRepr, kRemoveTabs;
extern const rt::Signature kKernelInitSig;
// error_report.cpp
extern PyMethodDef kGetLineSource, kRaiseError, kWithError, kNodeLine;
// definition.cpp
extern PyMethodDef kVisitArg, kVisitReturn, kVisitFunctionDef, kVisitArguments, kVisitModule;
// entry_points.cpp
extern PyMethodDef kWrap, kFormKernel;
// scopes.cpp
extern PyMethodDef kCreateScope, kNoSimulator, kNoSimulatorClass;

}  // namespace velmora::bind::kernel
