// Frame and phase functions: define a frame, reset frames, add phase or
// frequency; the pre-call hook that numbers a kernel's frames.
#include "convert.h"
#include "functions.h"
#include "scopes.h"

namespace velmora::bind::_functions {

namespace {

// The slots follow the spec's forward text, freq, phase, idx, and the trampoline has checked their
// count before this runs. A plain init_frame(5e6, 0.0) arrives with idx as None, the default in
// the signature.
PyObject *init_frame(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    py::object freq = number_float(a[0], {"init_frame", "the frequency"});
    py::object phase = number_float(a[1], {"init_frame", "the phase"});
    py::object idx = to_int(a[2], "idx", true);
    return make_ir("IRFrame", {freq.ptr(), phase.ptr(), idx.ptr()}).release().ptr();
  });
}

// Adds idx=<next frame number> to an init_frame call with the full positional
// arguments, refusing a number above the kernel's limit.
PyObject *pre_init_frame(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    const Names &n = st().n;
    PyObject *kernel = a[0], *node = a[1];
    py::object args = rt::attr(node, n.args);
    // Only positional arguments are counted; arguments written by keyword sit in node.keywords and
    // do not add to this number.
    Py_ssize_t given = PyObject_Length(args.ptr());
    if (given < 0) throw py::error_already_set();
    // The registry entry is looked up at call time, and its __code__ reads through to the wrapped
    // Python function, so the counts below come from the signature text in spec_init_frame.
    py::object entry = global(n.init_frame);
    py::object code = rt::attr(entry.ptr(), n.__code__);
    py::object argc = rt::attr(code.ptr(), n.co_argcount);
    py::object kwc = rt::attr(code.ptr(), n.co_kwonlyargcount);
    py::object sum = rt::steal(PyNumber_Add(argc.ptr(), kwc.ptr()));
    py::object one = rt::pyint(1);
    // One is taken off for idx, which the hook supplies itself: freq and phase give co_argcount 2,
    // idx gives co_kwonlyargcount 1, and 2 + 1 - 1 = 2 positional arguments are expected.
    py::object expected = rt::steal(PyNumber_Subtract(sum.ptr(), one.ptr()));
    py::object given_obj = rt::pyint(given);
    int same = PyObject_RichCompareBool(given_obj.ptr(), expected.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    // With any other count the node goes back unchanged and no frame number is used up:
    // init_frame(5e6, phase=0.0) has one positional argument, not two.
    if (!same) return Py_NewRef(node);
    py::object number = rt::attr(kernel, n.frame_idx);
    py::object limit = rt::attr(kernel, n.max_frame);
    // The comparison is strict, so a number equal to the limit still passes: a limit of 16 admits
    // 0 to 16, which is 17 frames.
    int over = PyObject_RichCompareBool(number.ptr(), limit.ptr(), Py_GT);
    if (over < 0) throw py::error_already_set();
    if (over) {
      // The limit is formatted to text first because %U accepts only a str object.
      py::object text = rt::steal(PyObject_Format(limit.ptr(), nullptr));
      py::object msg = rt::steal(PyUnicode_FromFormat("Too many frames, exceeding the maximum supported number %U",
                                                  text.ptr()));
      kernel_error(kernel, node, msg.ptr());
    }
    // The number becomes a Constant node inside a keyword node, so the call reads as if
    // idx=<number> had been written in the source.
    py::object value = call(st().ast_constant, {number.ptr()});
    py::object keyword = call(st().ast_keyword, {n.idx, value.ptr()});
    py::object keywords = rt::attr(node, n.keywords);
    // An exact list is appended to directly; any other object, list subclasses included, goes
    // through its own append method.
    if (PyList_CheckExact(keywords.ptr())) {
      if (PyList_Append(keywords.ptr(), keyword.ptr()) < 0) throw py::error_already_set();
    } else {
      rt::steal(PyObject_CallMethodOneArg(keywords.ptr(), n.append, keyword.ptr()));
    }
    // The counter moves on only after the keyword is attached, so an exception before this point
    // leaves the number free. With frame_idx 3 the node gets idx=3 and the kernel holds 4.
    py::object next = rt::steal(PyNumber_Add(number.ptr(), one.ptr()));
    rt::set_attr(kernel, n.frame_idx, next.ptr());
    Py_RETURN_NONE;
  });
}

PyObject *reset_frame(PyObject *, PyObject *const *, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * { return make_ir("IRFrameRst", {}).release().ptr(); });
}

PyObject *inc_phase(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    py::object phase = number_float(a[0], {"inc_phase", "the phase"});
    py::object zero = rt::pyint(0);
    // The one-element list holds frame number 0; the same zero object also serves as the frequency
    // argument.
    py::object frames = rt::steal(PyList_New(1));
    // PyList_SET_ITEM takes over a reference, so it is given a new one while zero keeps its own.
    PyList_SET_ITEM(frames.ptr(), 0, Py_NewRef(zero.ptr()));
    return make_ir("IRFrameAdd", {frames.ptr(), zero.ptr(), phase.ptr()}).release().ptr();
  });
}

PyObject *inc_frequency(PyObject *, PyObject *const *a, Py_ssize_t) {
  return rt::guarded([&]() -> PyObject * {
    // The frequency is converted before the frames are looked at, so when both are bad the
    // frequency is the one reported.
    py::object freq = number_float(a[1], {"inc_frequency", "the frequency"});
    py::object frames = py::reinterpret_borrow<py::object>(a[0]);
    py::object frame_cls = global("IRFrame");
    int is_frame = PyObject_IsInstance(frames.ptr(), frame_cls.ptr());
    if (is_frame < 0) throw py::error_already_set();
    // A single frame is wrapped in a list so that it takes the same path as a list of frames.
    if (is_frame) {
      frames = rt::steal(PyList_New(0));
      if (PyList_Append(frames.ptr(), a[0]) < 0) throw py::error_already_set();
    }
    // Only lists and their subclasses are unpacked; another value, such as a tuple, is handed to
    // IRFrameAdd as it came.
    if (PyList_Check(frames.ptr())) {
      // Iterated once into a tuple first: reading a frame's idx may run code that changes the list.
      py::object items = rt::steal(PySequence_Tuple(frames.ptr()));
      Py_ssize_t count = PyTuple_GET_SIZE(items.ptr());
      // Numbers are collected in a new list, which leaves the caller's list unaltered. With a
      // frame f whose idx is 1, [f, 2] becomes [1, 2].
      py::object numbers = rt::steal(PyList_New(0));
      for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PyTuple_GET_ITEM(items.ptr(), i);
        int f = PyObject_IsInstance(item, frame_cls.ptr());
        if (f < 0) throw py::error_already_set();
        // Only items that are not frames are checked as numbers; a frame is replaced by its idx
        // below.
        if (!f) refuse_non_number(item, {"inc_frequency", "a frame number"});
        py::object value = f ? rt::attr(item, st().n.idx) : py::reinterpret_borrow<py::object>(item);
        if (PyList_Append(numbers.ptr(), value.ptr()) < 0) throw py::error_already_set();
      }
      frames = numbers;
    }
    py::object zero = rt::pyint(0);
    return make_ir("IRFrameAdd", {frames.ptr(), freq.ptr(), zero.ptr()}).release().ptr();
  });
}

}  // namespace

// The spec is a function-local static because make_function keeps its address for the trampoline.
// The star in the parameter text makes idx keyword-only, and pre_init_frame depends on the
// resulting parameter counts.
const FnSpec &spec_init_frame() {
  static const FnSpec s{"init_frame", "freq: float, phase: float, *, idx: int = None", "freq, phase, idx",
                        "'IRFrame'",
                        "A frame of the given frequency (Hz) and phase (rad), numbered idx.\n\n"
                        "In a kernel, declare it: `f: ov.Frame = ov.init_frame(5e6, 0.0)`. The kernel numbers its "
                        "frames 0, 1, ... by itself (idx is filled in; pass freq and phase by position only), up "
                        "to frame number 16 (17 frames); more are refused with \"Too many frames\". The frame's frequency and "
                        "phase are loaded before the timed program starts.",
                        init_frame};
  return s;
}
// A null return text leaves the annotation out of the generated def.
const FnSpec &spec_pre_init_frame() {
  static const FnSpec s{"pre_init_frame", "kernel: 'Kernel', node: 'ast.AST'", "kernel, node", nullptr,
                        "Number an init_frame call of a kernel with the kernel's next frame number.", pre_init_frame};
  return s;
}
// The return annotation is unquoted, so Placeholder must already be bound in the module when the
// function is made. Empty parameter and forward texts give a body that takes no values.
const FnSpec &spec_reset_frame() {
  static const FnSpec s{"reset_frame", "", "", "Placeholder",
                        "Reset the frames.\n\nEmits one frame-reset instruction (drst); its place in the program "
                        "is checked (\"drst position is wrong\" when it cannot stand where it was written).",
                        reset_frame};
  return s;
}
const FnSpec &spec_inc_phase() {
  static const FnSpec s{"inc_phase", "phase: float", "phase", "'Placeholder'",
                        "Add a phase (rad) to frame 0.\n\nphase: radians, a number. Emits one frame-add "
                        "instruction on frame 0 with frequency 0.",
                        inc_phase};
  return s;
}
// Iterable and Frame are evaluated as the def runs, so both must be bound in the module before
// registration.
const FnSpec &spec_inc_frequency() {
  static const FnSpec s{"inc_frequency", "frame_list: Iterable[Frame], freq: float", "frame_list, freq",
                        "'Placeholder'",
                        "Add a frequency (Hz) to the given frames or frame numbers.\n\n"
                        "frame_list: a declared frame, or a list of frames or frame numbers. freq: hertz, a "
                        "number. Emits one frame-add instruction with phase 0.",
                        inc_frequency};
  return s;
}

}  // namespace velmora::bind::_functions
