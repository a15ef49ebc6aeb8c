// The register branch and the capture into a register, as plain data: the
// comparison operators a branch test may use and the widths of the waits the
// walk adds itself.
#pragma once

namespace velmora::kernel {

// The comparison operators the branch handler map knows. Only `eq` compiles;
// `gt` and `lt` have handlers that refuse them by their text; `none` is any
// other operator, refused by the map itself.
enum class Judge : unsigned char { eq, gt, lt, none };

// The largest constant a register may be compared with: the branch line
// carries it in 16 bits (four hexadecimal digits after the channel byte).
inline constexpr long kBranchConstantMax = 0xFFFF;

// The width of the closing wait of a register branch, in seconds (one cycle).
inline constexpr double kBranchWaitSeconds = 4e-9;
// The width of the wait a capture into a register is followed by, in seconds.
inline constexpr double kCaptureSettleSeconds = 1.2e-7;

}  // namespace velmora::kernel
