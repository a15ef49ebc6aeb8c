// The kernel functions by family, each a list of function specs in the order
// the module registers them, and the hooks.
#pragma once

#include <vector>

#include "pyfunc.h"

namespace velmora::bind::_functions {

// Frame and phase: init_frame, reset_frame, inc_phase, inc_frequency; the
// pre-call hook of init_frame.
const FnSpec &spec_init_frame();
const FnSpec &spec_pre_init_frame();
const FnSpec &spec_reset_frame();
const FnSpec &spec_inc_phase();
const FnSpec &spec_inc_frequency();

// Envelopes, waveforms and plays.
const FnSpec &spec_ins_envelope();
const FnSpec &spec_init_arbwave();
const FnSpec &spec_evlp_gaussian();
const FnSpec &spec_evlp_cospulse();
const FnSpec &spec_evlp_square();
const FnSpec &spec_play_wave();
const FnSpec &spec_play_arb();

// Waits, triggers, captures, judgement, feedback, counters.
const FnSpec &spec_wait_for_trigger();
const FnSpec &spec_wait_for_trigger_with_source();
const FnSpec &spec_wait();
const FnSpec &spec_capture();
const FnSpec &spec_assign_capture();
const FnSpec &spec_set_judge();
const FnSpec &spec_send();
const FnSpec &spec_receive();
const FnSpec &spec_init_trigger_conf();
const FnSpec &spec_trigger();
const FnSpec &spec_capture_count();
const FnSpec &spec_storage_0();
const FnSpec &spec_count_start();
const FnSpec &spec_count_stop();
const FnSpec &spec_load();
const FnSpec &spec_load_protocol();
const FnSpec &spec_load_crcheck();
const FnSpec &spec_load_8ch();

// The run-time counted loop and the run-time trigger branch.
const FnSpec &spec_loop();
const FnSpec &spec_with_for_loop();
const FnSpec &spec_ever_triggered();
const FnSpec &spec_with_if_ever_triggered();

}  // namespace velmora::bind::_functions
