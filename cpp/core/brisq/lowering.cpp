#include "core/brisq/lowering.h"

#include "core/brisq/handoff.h"

namespace velmora::brisq {

namespace {

class Lowering {
 public:
  explicit Lowering(Program &p) : p_(p) {}

  // Block b's elements appended to out, as its own lowering gives them.
  void block(std::uint32_t b, std::vector<Element> &out) {
    const BlockDesc &d = p_.blocks[b];
    switch (d.shape) {
      case Shape::plain:
        body(b, out);
        break;
      case Shape::branch:
        branch(b, out);
        break;
      case Shape::loop:
        loop(b, out);
        break;
    }
  }

 private:
  Program &p_;

  std::uint32_t new_id() { return p_.n_ids++; }
  void add(std::vector<Element> &out, Make m, std::uint32_t ref = kNoId, std::uint32_t target = kNoId) {
    out.push_back({m, ref, new_id(), target});
  }

  // The items of block b: copies of its records, its blocks lowered in place.
  void body(std::uint32_t b, std::vector<Element> &out) {
    const BlockDesc d = p_.blocks[b];
    for (std::uint32_t i = d.first; i < d.first + d.count; ++i) {
      const ItemDesc it = p_.items[i];
      if (it.block) {
        block(it.index, out);
      } else {
        const RecordDesc &r = p_.records[it.index];
        out.push_back({Make::copy, it.index, r.tag, r.target});
      }
    }
  }

  // wait, key, wait, wait, ELSE part (at least three elements), wait, jump
  // to P, wait, wait, body, P; the key jumps to the body's first element.
  void branch(std::uint32_t b, std::vector<Element> &out) {
    const BlockDesc d = p_.blocks[b];
    add(out, Make::wait);
    const std::size_t key = out.size();
    out.push_back({Make::given, d.key, p_.records[d.key].tag, kNoId});
    add(out, Make::wait);
    add(out, Make::wait);
    const std::size_t else_start = out.size();
    if (d.else_block != kNoId) block(d.else_block, out);
    while (out.size() - else_start < 3) add(out, Make::wait);
    add(out, Make::wait);
    const std::size_t jump = out.size();
    add(out, Make::jump, b);
    add(out, Make::wait);
    add(out, Make::wait);
    const std::size_t body_start = out.size();
    body(b, out);
    add(out, Make::placeholder);
    out[key].target = out[body_start].tag;
    out[jump].target = out.back().tag;
  }

  // counter = 0, body, counter + 1, wait, exit jump to P, wait, wait, jump
  // back to the body's first element, P, wait, wait.
  void loop(std::uint32_t b, std::vector<Element> &out) {
    add(out, Make::counter_reset, b);
    const std::size_t body_start = out.size();
    body(b, out);
    add(out, Make::counter_step, b);
    const std::uint32_t first = out[body_start].tag;
    const std::uint32_t p = new_id();
    add(out, Make::wait);
    add(out, Make::loop_exit, b, p);
    add(out, Make::wait);
    add(out, Make::wait);
    add(out, Make::jump, b, first);
    out.push_back({Make::placeholder, kNoId, p, kNoId});
    add(out, Make::wait);
    add(out, Make::wait);
  }
};

bool is_placeholder(const Program &p, const Element &e) {
  if (e.make == Make::placeholder) return true;
  if (e.make == Make::copy || e.make == Make::given) return p.records[e.ref].placeholder;
  return false;
}

}  // namespace

void lower(Program &p, std::uint32_t root, std::vector<Element> &out) { Lowering(p).block(root, out); }

bool closes_with_wait(const Program &p, const Element &e) {
  if (e.make == Make::wait) return true;
  if (e.make == Make::copy || e.make == Make::given) return p.records[e.ref].wait_or_end;
  return false;
}

bool closes_with_end(const Program &p, const Element &e) {
  if (e.make == Make::copy || e.make == Make::given) return p.records[e.ref].end;
  return false;
}

bool resolve(const Program &p, std::vector<Element> &list,
             const std::function<std::uint32_t(std::uint32_t)> &canonical) {
  std::vector<Handoff> handoffs;
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n; ++i) {
    Element &e = list[i];
    // targets read from records share their ids already; the lowering's name an element's tag
    if (e.target != kNoId && e.make != Make::copy && (e.make != Make::given || e.target != p.records[e.ref].target))
      e.target = canonical(e.target);
    if (!is_placeholder(p, e)) continue;
    if (i + 1 >= n) return false;
    handoffs.push_back({e.tag, canonical(list[i + 1].tag)});
  }
  if (handoffs.empty()) return true;
  const std::vector<std::uint32_t> final_id = final_targets(handoffs, p.n_ids);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Element e = list[i];
    if (is_placeholder(p, e)) continue;
    if (e.target != kNoId && e.target < final_id.size()) e.target = final_id[e.target];
    list[kept++] = e;
  }
  list.resize(kept);
  return true;
}

}  // namespace velmora::brisq
