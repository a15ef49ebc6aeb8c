// The argument binder (arg_binder.h): reading a parameter list, and binding
// the arguments of one call to it as the interpreter binds a `def`'s.
#include "runtime/py/arg_binder.h"

#include <cctype>
#include <string_view>

namespace velmora::rt {

namespace {

// Empty or all-space text yields an empty string, which parse() then reports as an empty parameter
// or a missing default. The casts matter because std::isspace is undefined for a negative char
// value.
std::string trim_spaces(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Checks the characters alone, so a Python keyword passes. An empty text is refused, which makes a
// lone "$" or "**" a fault in parse().
bool is_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The items of a parameter list: split at the commas outside brackets and
// quotes (a default may be a tuple or a text holding commas).
std::vector<std::string> parameter_items(const std::string &params, bool &balanced) {
  // For "a, b=(1, 2), c='x,y'" this gives three items: the comma in the tuple is at depth 1 and
  // the one in the text is inside a quote. Items keep their brackets and quotes for literal_eval
  // to read later.
  std::vector<std::string> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (quote) {
      // Skips the character after a backslash, so an escaped quote doesn't end the text.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trim_spaces(std::string_view(params).substr(start, i - start)));
      start = i + 1;
    }
  }
  balanced = depth == 0 && quote == 0;
  std::string last = trim_spaces(std::string_view(params).substr(std::min(start, params.size())));
  // An empty list gives no items, but "a," gives "a" and "", so parse() sees the trailing comma as
  // an empty parameter.
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

// "'a' and 'b'" / "'a', 'b', and 'c'", as the interpreter lists missing
// arguments.
std::string quoted_list(const std::vector<const char *> &names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += i + 1 < names.size() ? ", " : names.size() > 2 ? ", and " : " and ";
    s += "'";
    s += names[i];
    s += "'";
  }
  return s;
}

// The error must be set first: py::error_already_set takes over the interpreter's pending error
// when it is constructed.
[[noreturn]] void raise_type_error(const std::string &msg) {
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  throw py::error_already_set();
}

}  // namespace

Signature::Signature(const char *name, const char *params, const char *doc)
    : name_(name), params_text_(params), summary_(doc ? doc : "") {
  // The "--" line and the blank one after it are what the interpreter looks for to split the
  // signature from the docstring.
  doc_ = name_ + "(" + params + ")\n--\n\n" + summary_;
  parse(params);
}

// Stops at the first fault and records it in fault_, leaving params_ partly filled; bind()
// therefore tests fault_ before it uses anything else. On success params_ holds positional-only,
// then positional-or-keyword, then keyword-only parameters, and the index of a parameter there is
// its index in interned_, defaults_ and BoundArgs.
void Signature::parse(const std::string &params) {
  bool balanced = true;
  const std::vector<std::string> items = parameter_items(params, balanced);
  if (!balanced) {
    fault_ = "unbalanced brackets or quotes";
    return;
  }
  bool seen_slash = false, seen_star = false, seen_default = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string &it = items[i];
    if (!varkw_.empty()) {
      fault_ = "a parameter after '**" + varkw_ + "'";
      return;
    }
    if (it.empty()) {
      fault_ = "an empty parameter";
      return;
    }
    if (it[0] == '$') {
      if (i != 0 || !is_identifier(std::string_view(it).substr(1))) {
        fault_ = "the receiver '" + it + "' is not the first parameter";
        return;
      }
      // The receiver takes no slot, so "$self, /, key" has key as parameter 0.
      continue;
    }
    if (it == "/") {
      if (seen_slash || seen_star) {
        fault_ = "'/' out of place";
        return;
      }
      seen_slash = true;
      // The slash acts backwards on what was read so far. Positional-only parameters are thus
      // always a prefix of params_, which raise_unexpected_keyword() relies on.
      for (Param &p : params_) p.kind = Kind::positional_only;
      continue;
    }
    // Tested before the single star, which would match this item too.
    if (it.rfind("**", 0) == 0) {
      if (!is_identifier(std::string_view(it).substr(2))) {
        fault_ = "bad parameter '" + it + "'";
        return;
      }
      varkw_ = it.substr(2);
      continue;
    }
    if (it[0] == '*') {
      if (seen_star || (it.size() > 1 && !is_identifier(std::string_view(it).substr(1)))) {
        fault_ = "bad parameter '" + it + "'";
        return;
      }
      seen_star = true;
      varargs_ = it.size() > 1 ? it.substr(1) : std::string();
      if (it.size() == 1 && (i + 1 == items.size() || items[i + 1].rfind("**", 0) == 0)) {
        fault_ = "a bare '*' without keyword-only parameters after it";
        return;
      }
      continue;
    }
    // Splits at the first equals sign, so a default such as 'x=y' stays whole. "b=" counts as
    // having a default with no text and is refused below.
    const std::size_t eq = it.find('=');
    Param p{trim_spaces(std::string_view(it).substr(0, eq)), seen_star ? Kind::keyword_only : Kind::positional_or_keyword,
            eq != std::string::npos, eq != std::string::npos ? trim_spaces(std::string_view(it).substr(eq + 1)) : ""};
    if (!is_identifier(p.name) || (p.has_default && p.default_text.empty())) {
      fault_ = "bad parameter '" + it + "'";
      return;
    }
    for (const Param &q : params_)
      if (q.name == p.name || p.name == varargs_) {
        fault_ = "the parameter '" + p.name + "' named twice";
        return;
      }
    // Keyword-only parameters may mix required and defaulted ones in any order. For "a, b=1, *, c"
    // this leaves positional_ at 2 and required_positional_ at 1, with c at index 2.
    if (!seen_star) {
      if (seen_default && !p.has_default) {
        fault_ = "the parameter '" + p.name + "' without default follows one with a default";
        return;
      }
      seen_default = seen_default || p.has_default;
      ++positional_;
      if (!p.has_default) ++required_positional_;
    }
    params_.push_back(std::move(p));
    // BoundArgs holds values in fixed arrays of this size, and bind() indexes them without a
    // further check.
    if (params_.size() > BoundArgs::kMaxParams) {
      fault_ = "more than " + std::to_string(BoundArgs::kMaxParams) + " parameters";
      return;
    }
  }
}

void Signature::raise_too_many(std::size_t given, const BoundArgs &b) const {
  std::string msg = name_ + "() takes ";
  if (required_positional_ == positional_)
    msg += std::to_string(positional_) + (positional_ == 1 ? " positional argument" : " positional arguments");
  else
    msg += "from " + std::to_string(required_positional_) + " to " + std::to_string(positional_) +
           " positional arguments";
  // Needs the keywords already bound. With "a, *, c" called as f(1, 2, c=3) the text ends "takes 1
  // positional argument but 2 positional arguments (and 1 keyword-only argument) were given".
  std::size_t keyword_only = 0;
  for (std::size_t i = positional_; i < params_.size(); ++i) keyword_only += b.given_[i] ? 1 : 0;
  if (keyword_only)
    msg += " but " + std::to_string(given) + " positional argument" + (given == 1 ? "" : "s") + " (and " +
           std::to_string(keyword_only) + " keyword-only argument" + (keyword_only == 1 ? "" : "s") + ") were given";
  else
    msg += " but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
  raise_type_error(msg);
}

void Signature::raise_unexpected_keyword(PyObject *kwnames, PyObject *key) const {
  // As the interpreter does: first every positional-only parameter the call
  // names as a keyword (anywhere among its keywords, in parameter order),
  // and only when there is none the unknown keyword itself.
  std::string joined;  // the interpreter quotes the names as one text
  for (std::size_t i = 0; i < params_.size() && params_[i].kind == Kind::positional_only; ++i)
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); ++k) {
      PyObject *name = PyTuple_GET_ITEM(kwnames, k);
      if (name != interned_[i] && !(PyUnicode_Check(name) && PyUnicode_Compare(name, interned_[i]) == 0)) continue;
      if (!joined.empty()) joined += ", ";
      joined += params_[i].name;
    }
  if (!joined.empty())
    raise_type_error(name_ + "() got some positional-only arguments passed as keyword arguments: '" + joined + "'");
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name_.c_str(), key);
  throw py::error_already_set();
}

void Signature::raise_fault() const {
  PyErr_Format(PyExc_SystemError, "%s(): malformed parameter list: %s", name_.c_str(), fault_.c_str());
  throw py::error_already_set();
}

// Builds into local vectors and publishes them at the end, so a default that fails to evaluate
// leaves prepared_ false and the next call tries again.
void Signature::prepare() const {
  std::vector<PyObject *> names, defaults;
  py::object literal_eval;
  for (const Param &p : params_) {
    PyObject *n = PyUnicode_InternFromString(p.name.c_str());
    if (!n) throw py::error_already_set();
    names.push_back(n);
    PyObject *d = nullptr;
    if (p.has_default) {
      if (!literal_eval) literal_eval = py::module_::import("ast").attr("literal_eval");
      d = literal_eval(py::str(p.default_text)).release().ptr();
    }
    // Null for a parameter without default, which keeps the two vectors in step with params_.
    defaults.push_back(d);
  }
  // the evaluation ran Python code: another thread may have finished first
  if (prepared_) return;
  interned_ = std::move(names);
  defaults_ = std::move(defaults);
  prepared_ = true;
}

BoundArgs Signature::bind(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) const {
  // Comes before prepare() so that a malformed list never has its defaults evaluated.
  if (!fault_.empty()) raise_fault();
  if (!prepared_) prepare();
  BoundArgs b;
  b.args_ = args;
  b.nargs_ = nargs;
  b.kwnames_ = kwnames;
  const std::size_t n = params_.size();
  const std::size_t given = static_cast<std::size_t>(nargs);
  // For "a, *rest" called with 1, 2, 3 the tuple is (2, 3). PyTuple_SET_ITEM steals a reference,
  // hence the Py_NewRef on each borrowed argument.
  if (given > positional_ && !varargs_.empty()) {
    PyObject *t = PyTuple_New(static_cast<Py_ssize_t>(given - positional_));
    if (!t) throw py::error_already_set();
    b.varargs_ = py::reinterpret_steal<py::object>(t);
    for (std::size_t i = positional_; i < given; ++i)
      PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i - positional_), Py_NewRef(args[i]));
  }
  for (std::size_t i = 0; i < given && i < positional_; ++i) {
    b.values_[i] = args[i];
    b.given_[i] = true;
  }
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject *key = PyTuple_GET_ITEM(kwnames, k);
    // In this calling convention keyword values follow the positional ones in the same array, and
    // nargs counts only the latter.
    PyObject *value = args[nargs + k];
    // n stands for "not found". Identity with the interned names is tried for all parameters
    // first, as it is cheaper than comparing texts.
    std::size_t slot = n;
    for (std::size_t i = 0; i < n && slot == n; ++i)
      if (interned_[i] == key) slot = i;
    // keyword names are texts; comparing two texts runs no user code
    for (std::size_t i = 0; i < n && slot == n; ++i)
      if (PyUnicode_Check(key) && PyUnicode_Compare(key, interned_[i]) == 0) slot = i;
    // A positional-only name falls through, so with "a, /, **kw" the call f(1, a=2) puts a=2 in kw
    // instead of raising.
    if (slot < n && params_[slot].kind != Kind::positional_only) {
      if (b.given_[slot]) raise_type_error(name_ + "() got multiple values for argument '" + params_[slot].name + "'");
      b.values_[slot] = value;
      b.given_[slot] = true;
      continue;
    }
    if (!varkw_.empty()) {
      if (!b.varkw_) b.varkw_ = py::dict();
      if (PyDict_SetItem(b.varkw_.ptr(), key, value) < 0) throw py::error_already_set();
      continue;
    }
    raise_unexpected_keyword(kwnames, key);
  }
  // Left until the keywords are bound because the message counts them; a repeated or unknown
  // keyword is therefore reported first.
  if (given > positional_ && varargs_.empty()) raise_too_many(given, b);
  std::vector<const char *> missing_positional, missing_keyword;
  for (std::size_t i = 0; i < n; ++i) {
    // A null value means the caller gave nothing. Filling in the default leaves given_ false,
    // which is how given() tells the two apart.
    if (b.values_[i]) continue;
    if (params_[i].has_default)
      b.values_[i] = defaults_[i];
    else
      (params_[i].kind == Kind::keyword_only ? missing_keyword : missing_positional).push_back(params_[i].name.c_str());
  }
  // Missing positional arguments are raised before keyword-only ones are looked at: "a, b, *, c"
  // called with nothing names only 'a' and 'b'.
  for (auto [missing, what] : {std::pair{&missing_positional, " positional"}, std::pair{&missing_keyword, " keyword-only"}})
    if (!missing->empty())
      raise_type_error(name_ + "() missing " + std::to_string(missing->size()) + " required" + what +
                 (missing->size() == 1 ? " argument: " : " arguments: ") + quoted_list(*missing));
  return b;
}

// Includes keywords that were bound to named parameters. It reads the caller's borrowed array
// again, so it is valid only while the call runs.
py::dict BoundArgs::all_keywords() const {
  py::dict kw;
  const Py_ssize_t n = kwnames_ ? PyTuple_GET_SIZE(kwnames_) : 0;
  for (Py_ssize_t k = 0; k < n; ++k)
    if (PyDict_SetItem(kw.ptr(), PyTuple_GET_ITEM(kwnames_, k), args_[nargs_ + k]) < 0) throw py::error_already_set();
  return kw;
}

namespace detail {

void check_count(const Signature &s, std::size_t count) {
  // Guards the spreading of values into the C++ function's arguments: one parameter too many there
  // would receive a null handle from an unfilled slot.
  if (s.size() == count) return;
  PyErr_Format(PyExc_SystemError, "%s(): the parameter list names %zu parameters, the C++ function takes %zu",
               s.name(), s.size(), count);
  throw py::error_already_set();
}

}  // namespace detail

}  // namespace velmora::rt
