// The interned attribute names of the translators.
#include "modules/_translate/translate.h"
#include "runtime/ir/ir.h"

namespace velmora::bind::translate {

const Keys &keys() {
  // The names are matched to the fields of Keys by position alone. Two swapped entries would still
  // compile and make the code read the wrong attribute, so a new name goes in at the same place in
  // both lists. Later calls return the same object.
  static const Keys k{rt::key("tag"),         rt::key("line"),          rt::key("ir_sub"),
                      rt::key("wait_time"),   rt::key("index_map"),     rt::key("instr_target_map"),
                      rt::key("kernel"),      rt::key("envelope"),      rt::key("envelop_slice"),
                      rt::key("wave"),        rt::key("freq_list"),     rt::key("name"),
                      rt::key("waveform"),    rt::key("offset"),        rt::key("size"),
                      rt::key("tobytes"),     rt::key("get_longest_len"), rt::key("get_envelope"),
                      rt::key("get_waveform"), rt::key("get_freqlist"), rt::key("get_demodulation"),
                      rt::key("gen_program"), rt::key("get_arb"),       rt::key("ddr_play_bwidth")};
  return k;
}

}  // namespace velmora::bind::translate
