/*
 * Makes tags by taking the next number of one process-wide counter and scrambling its low 40 bits
 * with six random keys. Both text functions draw through next_value(). The keys are set at first
 * use and must then stay fixed, since two counters surely give two values only under the same
 * keys.
 */
#include "core/tag.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <random>

namespace velmora::tag {
namespace {

constexpr std::uint64_t kMask20 = (1u << 20) - 1;
constexpr std::uint64_t kMask40 = (std::uint64_t{1} << 40) - 1;

std::uint64_t splitmix(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t random64() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd();
}

struct State {
  std::uint64_t keys[6];
  std::atomic<std::uint64_t> counter{0};
  State() { reseed_keys(); }
  void reseed_keys() {
    for (auto &k : keys) k = random64();
    counter.store(random64() & kMask40, std::memory_order_relaxed);
  }
  // Balanced Feistel network on 40 bits: a bijection, so distinct counters
  // give distinct tags.
  std::uint64_t permute(std::uint64_t v) const noexcept {
    std::uint64_t l = (v >> 20) & kMask20, r = v & kMask20;
    for (std::uint64_t k : keys) {
      std::uint64_t f = splitmix(r ^ k) & kMask20;
      std::uint64_t nl = r;
      // A round changes one half by a value computed from the other, which it keeps, so it can be
      // undone whatever splitmix returns.
      r = l ^ f;
      l = nl;
    }
    return (l << 20) | r;
  }
};

State &state() {
  static State *s = [] {
    auto *st = new State();
    pthread_atfork(nullptr, nullptr, [] {
      // Jump far ahead: the child's tags differ from the inherited ones and
      // from those the parent draws next.
      std::uint64_t jump = (random64() % (std::uint64_t{1} << 38)) + (std::uint64_t{1} << 36);
      state().counter.fetch_add(jump, std::memory_order_relaxed);
    });
    return st;
  }();
  return *s;
}

}  // namespace

std::uint64_t next_value() noexcept {
  State &s = state();
  // The counter itself runs on in 64 bits; the mask makes the sequence start over after 2^40
  // draws.
  std::uint64_t c = s.counter.fetch_add(1, std::memory_order_relaxed) & kMask40;
  return s.permute(c);
}

void next_text(char *buf) noexcept {
  static const char hex[] = "0123456789abcdef";
  std::uint64_t v = next_value();
  // Fills from the last digit back, which keeps leading zeros: 0x1f gives 000000001f. No
  // terminating null is written.
  for (int i = 9; i >= 0; --i) {
    buf[i] = hex[v & 0xf];
    v >>= 4;
  }
}

std::string next() {
  char buf[10];
  next_text(buf);
  return std::string(buf, 10);
}

}  // namespace velmora::tag
