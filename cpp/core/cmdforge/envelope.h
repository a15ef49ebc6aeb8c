// Envelope memory of one output channel: quantisation of amplitudes to
// 16-bit samples and the aligned layout of envelopes behind the head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::cmdforge {

// Scale every amplitude by `quant` and truncate toward zero into int16.
// Returns the index of the first sample whose scaled value is not finite or
// lies outside -32768..32767 (out is then partly written), or -1 when all
// samples fit. `bad_value` receives the offending scaled value.
std::ptrdiff_t quantise_int16(const double *samples, std::size_t n, double quant, std::int16_t *out,
                              double &bad_value) noexcept;

// (nbytes + step - 1) // step * step with floor division; false when the
// step is 0 or the result does not fit int64.
bool align_up(std::int64_t nbytes, std::int64_t step, std::int64_t &out) noexcept;

// Builds a memory image: head first, then envelopes at aligned byte
// addresses of the data area (which starts right after the head).
class EnvelopeImage {
 public:
  EnvelopeImage(std::size_t total_samples, const std::int16_t *head, std::size_t head_samples);

  bool head_fits() const noexcept { return head_fits_; }
  std::size_t data_samples() const noexcept { return data_samples_; }
  std::int64_t address() const noexcept { return address_; }

  // Reserve room for an image of `nbytes` bytes at the current address,
  // taking `aligned` bytes of address space (nbytes rounded up to the
  // alignment). On success `start`/`stop` are the byte slice of the envelope
  // in the data area, the address advances to `stop` and the samples go to
  // `dst`. The samples themselves must fit into the data area; the aligned
  // tail may reach past its end.
  enum class Place { ok, odd_length, overflow, bad_alignment };
  Place place(std::int64_t nbytes, std::int64_t aligned, std::int64_t &start, std::int64_t &stop,
              std::int16_t *&dst) noexcept;

  const std::vector<std::int16_t> &samples() const noexcept { return mem_; }
  std::vector<std::int16_t> &samples() noexcept { return mem_; }

 private:
  std::vector<std::int16_t> mem_;
  std::size_t head_samples_;
  std::size_t data_samples_;
  bool head_fits_;
  std::int64_t address_ = 0;
};

}  // namespace velmora::cmdforge
