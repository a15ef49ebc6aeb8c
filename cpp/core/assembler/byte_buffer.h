// A growing byte buffer for the words of a program: appending a word is a
// fixed-size copy, with no fill of the room first.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace velmora::asmb {

class ByteBuffer {
 public:
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  char *data() noexcept { return data_.get(); }
  const char *data() const noexcept { return data_.get(); }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

  void reserve(std::size_t n) {
    if (n > cap_) reallocate(n);
  }
  // n more bytes at the end, left for the caller to write
  char *extend(std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    char *p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void append(const char *p, std::size_t n) {
    if (n) std::memcpy(extend(n), p, n);
  }
  // the words of one statement: 8, 16 or 24 bytes as a rule
  void append_words(const char *p, std::size_t n) {
    char *d = extend(n);
    switch (n) {
      case 8:
        std::memcpy(d, p, 8);
        break;
      case 16:
        std::memcpy(d, p, 16);
        break;
      case 24:
        std::memcpy(d, p, 24);
        break;
      default:
        if (n) std::memcpy(d, p, n);
    }
  }
  void append_zeros(std::size_t n) {
    if (n) std::memset(extend(n), 0, n);
  }
  void shrink_to(std::size_t n) noexcept {
    if (n < size_) size_ = n;
  }

 private:
  void grow(std::size_t n) {
    std::size_t want = cap_ ? cap_ * 2 : 256;
    if (want - size_ < n) want = size_ + n;
    reallocate(want);
  }
  void reallocate(std::size_t cap) {
    std::unique_ptr<char[]> fresh(new char[cap]);
    if (size_) std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace velmora::asmb
