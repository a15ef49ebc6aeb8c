// A count of sequencer cycles as an instruction holds it: a whole number, or
// a float (a setting such as trig_align_time may be one). The rules compute
// with the numbers as given, as the interpreter would (int with int stays an
// int, anything with a float is a float); only a count that sets a number of
// filler instructions or a delay's width must be whole.
#pragma once

#include <cstdint>

namespace velmora::rules {

struct Cycles {
  bool real = false;  // a float; `d` holds it, else `i`
  std::int64_t i = 0;
  double d = 0.0;

  static Cycles of(std::int64_t v) { return Cycles{false, v, 0.0}; }
  static Cycles of_float(double v) { return Cycles{true, 0, v}; }
  double as_double() const { return real ? d : static_cast<double>(i); }
};

// a - b and k * a (checked: an int result out of range raises std::overflow_error).
Cycles minus(Cycles a, Cycles b);
Cycles times(std::int64_t k, Cycles a);

// The exact order of two numbers, as the interpreter compares an int with a
// float: -1, 0 or 1; 2 when a NaN makes them unordered.
int compare(Cycles a, Cycles b);
inline bool greater(Cycles a, std::int64_t b) { return compare(a, Cycles::of(b)) == 1; }
inline bool at_least(Cycles a, Cycles b) {
  const int c = compare(a, b);
  return c == 0 || c == 1;
}

// The value as a whole number: false for a float with a fraction, a NaN or an
// infinity; a whole float past the int64 range raises std::overflow_error.
bool whole(Cycles c, std::int64_t &out);

}  // namespace velmora::rules
