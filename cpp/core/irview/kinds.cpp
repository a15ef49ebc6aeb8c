/*
 * Translates between kinds and class names through one shared table: a kind indexes it directly, a
 * name is found by a linear scan.
 */
#include "core/irview/kinds.h"

#include <array>

namespace velmora::irview {

namespace {
// Entry i names the enumerator of value i, so a new kind needs its name at the matching position;
// too few strings still compile and leave blank entries at the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(Kind::count)> kNames = {
    "", "IRBase", "PreIR", "UnfixIR", "FixIR", "LoadDDRIR", "OverlapIR", "HalfPreIR", "FakeIR", "SimulationIR",
    "ReconstitutionIR", "JumpImmIR", "IRFrame", "IRArbWaveform", "IREnvelope", "IRNop", "IRStop", "IRProt",
    "IRPth", "IRDemodule", "IRWaveform", "IRFreqlist", "IRWaitTrig", "IRJumpImmTiming", "IRTimingPlaceholder",
    "IRJumpConditional", "IRJumpInside", "IRLoadDDRImm", "IRPlayDDRImm", "IRPlayImm", "IRPlaycImm", "IRCapture",
    "IRWait", "IRWaitPoints", "IRDelay", "IRFrameAdd", "IRFrameRst", "IRAdd", "IRMov", "IRNsw", "IRNlw", "IRJmov",
    "IRWaitDDR", "IRLoadEvent", "IRClearEvent", "IRJumpEvent", "IRNativeLoop", "IRPlaceholder", "IRJumpImmNormal",
    "IRTriggerConfigure", "IRTrigger", "IRStartCount", "IRStopCount", "IRCtrd", "IRCtrdprotocol", "IRCrCheck",
    "IRCtrd8ch", "IRMov2Debug", "IRJumpConditionalNeq"};
}  // namespace

std::string_view kind_name(Kind k) noexcept {
  const auto i = static_cast<std::size_t>(k);
  // Kind::count or a larger value gives an empty view instead of a read past the table.
  return i < kNames.size() ? kNames[i] : std::string_view();
}

Kind kind_of_name(std::string_view name) noexcept {
  for (std::size_t i = 1; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Kind>(i);
  return Kind::none;
}

}  // namespace velmora::irview
