// The checker engines: each walks a Program (or one list of it) through a
// Host and reports its findings in the order the checker makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/checkers/program.h"

namespace velmora::checkers {

// ---- overlap window (window.cpp) ----
// The window of the fixed-time instruction at `index` of `list`.
void check_limit(Host &host, const ListView &list, std::size_t index);
// Every window of one list.
void check_overlap_time(Host &host, const ListView &list);
// The top level first, then every group in top-level order.
void check_overlap(Host &host, const Program &prog);

// ---- data limits (limits.cpp) ----
// One envelope definition's peak; returns its length.
std::int64_t check_envelope(Host &host, const ListView &list, std::size_t index);
// Every top-level envelope definition and their total length; `kept` gets
// the top-level positions of the items that are not envelope definitions.
void check_envelopes(Host &host, const Program &prog, std::vector<std::size_t> &kept);
void check_frame_freqs(Host &host, const Program &prog);
// One immediate play: amplitude, then length.
void check_ply(Host &host, const ListView &list, std::size_t index);
void check_plays(Host &host, const Program &prog);
void check_captures(Host &host, const Program &prog);

// ---- neighbour positions (neighbours.cpp) ----
// One step of a rule that judges an item by the previous non-filler
// instruction `before` (nullptr when there is none). Reports a finding for
// the item at `index` and returns whether that item becomes the previous
// instruction of the next step.
bool drst_step(Host &host, const ListView &list, std::size_t index, const Item *before);
bool two_capture_step(Host &host, const ListView &list, std::size_t index, const Item *before);
void check_drst(Host &host, const Program &prog);
void check_two_captures(Host &host, const Program &prog);

// ---- program size and trigger groups (program_size.cpp) ----
// Top-level IR items plus the elements of every top-level group.
std::int64_t instruction_count(const Program &prog);
void check_ir_number(Host &host, const Program &prog);
void check_empty_wtg(Host &host, const Program &prog);

// ---- wait-time helpers (wait_time.cpp) ----
// Positions follow the interpreter's list indexing (a negative position
// counts from the end); an index the interpreter would refuse throws
// ListIndexError.
struct ListIndexError {};
std::int64_t count_nops(const ListView &list, std::int64_t start);
// Throws IndexOutOfBounds for the last position and beyond.
Num ir_calculate_time(Host &host, const ListView &list, std::int64_t index);
void check_wait_time(Host &host, const ListView &list);

}  // namespace velmora::checkers
