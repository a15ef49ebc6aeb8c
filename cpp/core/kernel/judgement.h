// The register branch of the kernel language, as plain data: which
// comparison operators a branch test may use, which method handles each,
// and the order of the seven parts a register branch is laid out in.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::kernel {

// The comparison operators the branch handler map knows. Only `eq` compiles;
// `gt` and `lt` have handlers that refuse them by their text.
enum class Judge : unsigned char { eq, gt, lt, none };

// The operator class names of the syntax tree, by Judge (exact class names).
inline constexpr std::array<std::string_view, 3> kJudgeClassNames{"Eq", "Gt", "Lt"};
// The kernel method that handles each operator.
inline constexpr std::array<std::string_view, 3> kJudgeHandlers{"_handle_eq", "_handle_gt", "_handle_lt"};

// The handler method of an operator, by Judge; empty for `none`.
constexpr std::string_view handler_of(Judge j) {
  return j == Judge::none ? std::string_view{} : kJudgeHandlers[static_cast<std::size_t>(j)];
}

// The parts of a register branch, in the order they are emitted.
enum class BranchPart : unsigned char {
  conditional_jump,  // jumps to the else label when the register differs from the constant
  then_arm,          // the statements of the body
  inside_jump,       // jumps over the else arm to the end label
  else_label,        // shares the conditional jump's tag
  else_arm,          // the statements of the else clause (may be empty)
  closing_wait,      // one sequencer cycle
  end_label,         // shares the inside jump's tag
};
inline constexpr std::array<BranchPart, 7> kBranchLayout{
    BranchPart::conditional_jump, BranchPart::then_arm,     BranchPart::inside_jump, BranchPart::else_label,
    BranchPart::else_arm,         BranchPart::closing_wait, BranchPart::end_label};

// The width of the closing wait of a register branch, in seconds (one cycle).
inline constexpr double kBranchWaitSeconds = 4e-9;
// The width of the wait a capture into a register is followed by, in seconds.
inline constexpr double kCaptureSettleSeconds = 1.2e-7;

}  // namespace velmora::kernel
