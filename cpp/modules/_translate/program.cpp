// gen_program: number the unfolded sequence by the words the assembler makes
// of each line, give the kernel and every instruction the tag map, and write
// the padded lines with their index notes.
//
// The word count of a line comes from its text, and the texts of jumps come
// from the map, so the map is made from the counts expected for each class
// (the counts last seen for it), the texts are made, and the counts are
// checked against them; when a text shows other counts the map is remade and
// the texts made again. Every text of the returned program was made with the
// map it prints.
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ir/filler_table.h"
#include "core/text_hash.h"
#include "runtime/ir/ir_class_guard.h"
#include "core/translate/program.h"
#include "modules/_translate/sequence.h"
#include "modules/_translate/tag_map.h"
#include "modules/_translate/translate.h"
#include "runtime/py/gc_pause.h"
#include "runtime/ir/ir.h"
#include "runtime/ir/ir_bind.h"
#include "runtime/ir/kernel_report.h"

namespace velmora::bind::translate {

namespace {

namespace tr = velmora::translate;

// Word counts last seen per class: only a first guess, checked every time
// (a class freed and another made at the same address costs one more round).
std::unordered_map<PyTypeObject *, std::int64_t> &expected_words() {
  static auto *m = new std::unordered_map<PyTypeObject *, std::int64_t>();
  return *m;
}

// The words of a filler's line: its mnemonic's, the same for every filler of
// its kind (a delay's width does not change its mnemonic).
std::int64_t filler_words(const SeqLine &line) {
  static std::array<std::int64_t, velmora::ir::kFillerCount> words = [] {
    std::array<std::int64_t, velmora::ir::kFillerCount> unknown;
    unknown.fill(-1);
    return unknown;
  }();
  std::int64_t &w = words[static_cast<std::size_t>(line.what) % words.size()];
  if (w < 0) {
    std::string text;
    velmora::ir::filler_text(line.what, 0, text);
    w = tr::text_words(text);
  }
  return w;
}

// Whether a filler line's class is as the IR module made it (the runtime's
// guard): then its text, length and words are those the core writes for it;
// otherwise the line is made into its object, which its class then prints.
bool plain_filler(const SeqLine &line) { return rt::ir_class_unchanged(rules::made_kind(line.what)); }

// The texts of the program, one arena of UTF-8 text.
class Texts {
 public:
  explicit Texts(std::size_t n) : lines_(n) {}
  void clear() {
    arena_.clear();
    ascii_ = true;
  }
  // Makes the text of line i: a filler's from its record, an object's by
  // the text contract through the runtime (built in C++ for the package's
  // own classes), str() otherwise.
  // A value of the item that only its text converts (a channel given as a
  // number) is refused in the kernel's report at the item's line.
  void make(std::size_t i, Sequence &seq, PyObject *kernel) {
    Line &l = lines_[i];
    l.object = py::object();
    buf_.clear();
    if (seq.is_filler(i) && plain_filler(seq.lines[i]) && velmora::ir::filler_text(seq.lines[i].what, seq.lines[i].cycles, buf_)) {
      keep(l, buf_, filler_words(seq.lines[i]));
      return;
    }
    PyObject *item = seq.object(i);
    PyTypeObject *t = Py_TYPE(item);
    const rt::TypeInfo &ti = rt::type_info(t);
    py::object text;
    try {
      if (ti.reg && rt::keeps_module_str(t)) {
        text = rt::text_of(item, ti, &buf_);
        if (text && !PyUnicode_Check(text.ptr())) {
          PyErr_Format(PyExc_TypeError, "__str__ returned non-string (type %.200s)", Py_TYPE(text.ptr())->tp_name);
          throw py::error_already_set();
        }
      } else {
        PyObject *s = PyObject_Str(item);
        if (!s) throw py::error_already_set();
        text = py::reinterpret_steal<py::object>(s);
      }
    } catch (py::error_already_set &e) {
      rt::rethrow_at_kernel_line(kernel, item, e);
    }
    std::string_view utf8 = buf_;
    if (text) {
      Py_ssize_t size = 0;
      const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
      if (!data) {  // lone surrogates: the interpreter writes this line
        PyErr_Clear();
        l.object = text;
        l.offset = arena_.size();
        l.size = 0;
        l.chars = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
        l.words = 1;
        return;
      }
      utf8 = std::string_view(data, static_cast<std::size_t>(size));
    }
    if (rt::kind_of(item) == rt::Kind::IRProt && rotation_text(item, utf8, alt_, kernel)) utf8 = alt_;
    keep(l, utf8);
  }
  std::int64_t words(std::size_t i) const { return lines_[i].words; }

  std::size_t chars(std::size_t i) const { return lines_[i].chars; }
  bool all_ascii() const { return ascii_ && all_utf8(); }
  bool all_utf8() const {
    for (const Line &l : lines_)
      if (l.object) return false;
    return true;
  }
  std::string_view utf8(std::size_t i) const { return std::string_view(arena_).substr(lines_[i].offset, lines_[i].size); }
  // The line's text as a str.
  py::object str(std::size_t i) const {
    if (lines_[i].object) return lines_[i].object;
    const std::string_view t = utf8(i);
    PyObject *s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  }

 private:
  struct Line {
    std::size_t offset = 0, size = 0, chars = 0;
    std::int64_t words = 1;
    py::object object;  // set when the text is not UTF-8 encodable
  };
  // Line l's text is `utf8`: kept in the arena, counted (its words given, or
  // -1 to count them).
  void keep(Line &l, std::string_view utf8, std::int64_t words = -1) {
    l.offset = arena_.size();
    l.size = utf8.size();
    arena_.append(utf8);
    // An ASCII text (the common case, seen eight bytes at a time) has one character per byte.
    bool ascii = true;
    std::size_t at = 0;
    for (; ascii && at + 8 <= utf8.size(); at += 8) {
      std::uint64_t w;
      std::memcpy(&w, utf8.data() + at, 8);
      ascii = (w & 0x8080808080808080ull) == 0;
    }
    for (; ascii && at < utf8.size(); ++at) ascii = static_cast<unsigned char>(utf8[at]) < 0x80;
    if (ascii) {
      l.chars = utf8.size();
    } else {
      l.chars = 0;
      for (char ch : utf8) l.chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }
    ascii_ = ascii_ && ascii;
    l.words = words >= 0 ? words : words_of(utf8);
  }
  // text_words of an object's text: the lines of a program repeat a few texts, counted once each (a bounded
  // number of them kept).
  std::int64_t words_of(std::string_view utf8) {
    if (auto it = words_by_text_.find(utf8); it != words_by_text_.end()) return it->second;
    const std::int64_t w = tr::text_words(utf8);
    if (words_by_text_.size() < kWordsKept) words_by_text_.emplace(std::string(utf8), w);
    return w;
  }
  static constexpr std::size_t kWordsKept = 256;
  std::unordered_map<std::string, std::int64_t, velmora::TextHash, std::equal_to<>> words_by_text_;
  std::vector<Line> lines_;
  std::string arena_, buf_, alt_;
  bool ascii_ = true;
};

// len(item) as get_longest_len reads it: the text's length for the IR
// module's own __len__ (an envelope definition counts its samples, and a
// rotation setting its own text), the object's own __len__ otherwise.
std::int64_t length_of(PyObject *item, std::size_t text_chars) {
  PyTypeObject *t = Py_TYPE(item);
  const rt::TypeInfo &ti = rt::type_info(t);
  PyTypeObject *own = ti.reg ? ti.reg->type : nullptr;
  if (own && t->tp_as_sequence && own->tp_as_sequence &&
      t->tp_as_sequence->sq_length == own->tp_as_sequence->sq_length && ti.kind != rt::Kind::IREnvelope &&
      ti.kind != rt::Kind::IRProt)
    return static_cast<std::int64_t>(text_chars);
  const Py_ssize_t n = PyObject_Length(item);
  if (n < 0) throw py::error_already_set();
  return n;
}

void merge_into(PyObject *target, PyObject *map) {
  if (PyDict_CheckExact(target)) {
    if (PyDict_Update(target, map) < 0) throw py::error_already_set();
    return;
  }
  py::object items = py::reinterpret_steal<py::object>(PyDict_Items(map));
  if (!items) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
    PyObject *pair = PyList_GET_ITEM(items.ptr(), i);
    if (PyObject_SetItem(target, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) < 0)
      throw py::error_already_set();
  }
}

}  // namespace

py::object gen_program(PyObject *self, PyObject *ir_list, PyObject *kernel) {
  rt::CollectorPause pause;
  Sequence seq(py::none(), nullptr);
  unfold_entries(entries_of(ir_list), nullptr, seq);  // works on its own snapshot: ir_list is not changed
  return gen_program(self, seq, kernel);
}

py::object gen_program(PyObject *self, Sequence &seq, PyObject *kernel) {
  const Keys &k = keys();
  rt::CollectorPause pause;
  const std::size_t n = seq.size();
  // filler of a class changed since the IR module made it: its object, as that class makes it
  for (std::size_t i = 0; i < n; ++i)
    if (seq.is_filler(i) && !plain_filler(seq.lines[i])) seq.object(i);
  // every instruction's tag, and the one map object of this call as its index_map (the map is filled
  // below, before any text is made)
  py::dict map;
  std::vector<py::object> tags(n);
  for (std::size_t i = 0; i < n; ++i) {
    tags[i] = seq.tag(i);
    seq.set_index_map(i, map);
  }

  auto &expected = expected_words();
  if (expected.size() > 4096) expected.clear();
  std::vector<std::int64_t> words(n, 1), index;
  for (std::size_t i = 0; i < n; ++i) {
    if (seq.is_filler(i)) {  // a filler's text does not depend on the map
      words[i] = filler_words(seq.lines[i]);
      continue;
    }
    auto it = expected.find(Py_TYPE(seq.lines[i].obj.ptr()));
    if (it != expected.end()) words[i] = it->second;
  }

  py::object target_map;
  Texts texts(n);
  TagMap tag_map(std::move(tags));
  std::vector<std::int64_t> notes(n);  // notes[i]: the map's entry for line i's tag
  for (int round = 0;; ++round) {
    if (!tr::hardware_indices(words, index)) throw py::value_error("program too long");
    // the tag map, made anew in sequence order: a tag names its last line
    tag_map.fill(map.ptr(), index, notes);
    target_map = rt::attr(kernel, k.instr_target_map);
    merge_into(target_map.ptr(), map.ptr());
    bool settled = true;
    texts.clear();
    for (std::size_t i = 0; i < n; ++i) {
      texts.make(i, seq, kernel);
      const std::int64_t w = texts.words(i);
      if (w != words[i]) {
        if (!seq.is_filler(i)) expected[Py_TYPE(seq.lines[i].obj.ptr())] = w;
        words[i] = w;
        settled = false;
      }
    }
    if (settled) break;
    if (round == 3) throw py::value_error("the word counts of the program do not settle: a text changes its mnemonic with the line numbers");
  }
  // no operand out of its field reaches the assembler
  // (operands_fit keeps its answer for each text it has tried)
  std::unordered_map<std::int64_t, bool> delay_fits;  // by cycles: a program has few widths of delay
  for (std::size_t i = 0; i < n; ++i) {
    if (!seq.is_filler(i)) {
      if (!operands_fit(texts.utf8(i))) check_operands(seq.lines[i].obj.ptr(), texts.utf8(i), kernel);
      continue;
    }
    const SeqLine &l = seq.lines[i];
    bool fits;
    if (l.what == rules::Make::delay) {
      auto [it, fresh] = delay_fits.try_emplace(l.cycles, true);
      if (fresh) it->second = operands_fit(texts.utf8(i));
      fits = it->second;
    } else {
      fits = operands_fit(texts.utf8(i));
    }
    if (!fits) check_operands(seq.object(i), texts.utf8(i), kernel);  // the filler named by the refusal is made then
  }

  // the width: get_longest_len through the translator, unless it is ours
  std::int64_t longest = 0;
  py::object method = rt::attr(self, k.get_longest_len);
  if (is_own_longest_len(method.ptr())) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t len =
          seq.is_filler(i) ? static_cast<std::int64_t>(texts.chars(i)) : length_of(seq.lines[i].obj.ptr(), texts.chars(i));
      if (len > longest) longest = len;
    }
  } else {  // the user's get_longest_len sees the sequence as objects
    py::list objects = seq.objects();
    PyObject *r = PyObject_CallOneArg(method.ptr(), objects.ptr());
    if (!r) throw py::error_already_set();
    py::object value = py::reinterpret_steal<py::object>(r);
    py::object index_value = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index_value) throw py::error_already_set();
    longest = PyLong_AsLongLong(index_value.ptr());
    if (longest == -1 && PyErr_Occurred()) throw py::error_already_set();
  }
  if (longest > (INT64_MAX >> 2)) throw py::value_error("line too long");
  const std::size_t width = longest + 8 > 0 ? static_cast<std::size_t>(longest + 8) : 0;

  if (texts.all_ascii()) {  // written straight into the str
    std::vector<tr::Line> lines(n);
    for (std::size_t i = 0; i < n; ++i) lines[i] = {texts.utf8(i), texts.chars(i)};
    const std::size_t size = tr::program_size(lines, notes, width);
    PyObject *s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
    if (!s) throw py::error_already_set();
    tr::write_program(lines, notes, width, reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(s)));
    return py::reinterpret_steal<py::object>(s);
  }
  if (texts.all_utf8()) {
    std::vector<tr::Line> lines(n);
    for (std::size_t i = 0; i < n; ++i) lines[i] = {texts.utf8(i), texts.chars(i)};
    std::string out;
    tr::write_program(lines, notes, width, out);
    PyObject *s = PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "strict");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  }
  // texts the interpreter alone can write (lone surrogates): line by line
  py::list lines(static_cast<Py_ssize_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t fill = width > texts.chars(i) ? width - texts.chars(i) : 0;
    py::str tail(std::string(fill, ' ') + "# seq idx tag " + std::to_string(notes[i]));
    PyObject *line = PyUnicode_Concat(texts.str(i).ptr(), tail.ptr());
    if (!line) throw py::error_already_set();
    PyList_SET_ITEM(lines.ptr(), static_cast<Py_ssize_t>(i), line);
  }
  PyObject *joined = PyUnicode_Join(py::str("\n").ptr(), lines.ptr());
  if (!joined) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(joined);
}

}  // namespace velmora::bind::translate
