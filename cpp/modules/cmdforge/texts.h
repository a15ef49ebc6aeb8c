// Texts of Python objects for the module's messages.
#pragma once

#include <Python.h>

#include <string>

namespace velmora::bind::cmdforge {

std::string to_utf8(PyObject *str_obj);
std::string repr_of(PyObject *o);
std::string str_of(PyObject *o);
std::string type_name(PyObject *o);  // type(o).__name__

}  // namespace velmora::bind::cmdforge
