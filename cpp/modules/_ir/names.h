// The interned attribute and key names the IR classes read and write, made
// once for the module (every instruction file reads them through k()).
#pragma once

#include "ir_module.h"

namespace velmora::ir {

// Each member is filled by its own initializer, so a new name needs one line here and no
// constructor. The struct holds the references and callers borrow them: a caller that hands one to
// an API that steals references must add a reference first.
struct Keys {
  PyObject *CH = key("CH");
  PyObject *CH1 = key("CH1");
  PyObject *DIR = key("DIR");
  PyObject *MAX_CH = key("MAX_CH");
  PyObject *MIN_CH = key("MIN_CH");
  // The leading underscore belongs to the Python name here, unlike the trailing one of complex_
  // and ndarray_, which exists in C++ alone.
  PyObject *_get_envelope = key("_get_envelope");
  PyObject *_wait_time = key("_wait_time");
  PyObject *acq_width = key("acq_width");
  PyObject *amp = key("amp");
  PyObject *args = key("args");
  PyObject *b_width = key("b_width");
  PyObject *bias = key("bias");
  // The member name differs from the text. As a Python format spec, "032b" pads binary digits with
  // zeros to 32 places: 5 becomes 29 zeros followed by 101.
  PyObject *bin32 = key("032b");
  PyObject *blank = key(" ");
  PyObject *channel = key("channel");
  PyObject *chs = key("chs");
  PyObject *cmd_idx = key("cmd_idx");
  PyObject *complex_ = key("complex");
  PyObject *count = key("count");
  PyObject *count_map = key("count_map");
  PyObject *dash = key("-");
  PyObject *delay_width = key("delay_width");
  PyObject *dtype = key("dtype");
  PyObject *envelope = key("envelope");
  PyObject *envelope_dtype = key("envelope_dtype");
  PyObject *envelope_quant = key("envelope_quant");
  PyObject *envelope_slice = key("envelope_slice");
  PyObject *envelope_type = key("envelope_type");
  PyObject *event_str = key("event_str");
  PyObject *feedback_chnl = key("feedback_chnl");
  PyObject *feedback_rd_chnl = key("feedback_rd_chnl");
  PyObject *fifo_id = key("fifo_id");
  PyObject *frame = key("frame");
  PyObject *frames = key("frames");
  PyObject *fre = key("fre");
  PyObject *freq = key("freq");
  PyObject *freq_list = key("freq_list");
  PyObject *frequency = key("frequency");
  // As a format spec, "02x" gives at least two lower-case hex digits: 10 becomes "0a", while 256
  // becomes "100", since the width is a minimum.
  PyObject *hex2 = key("02x");
  PyObject *idx = key("idx");
  PyObject *idx_list = key("idx_list");
  PyObject *imag = key("imag");
  PyObject *index_map = key("index_map");
  PyObject *intra_enable = key("intra_enable");
  PyObject *irhead = key("irhead");
  PyObject *jumpaddr = key("jumpaddr");
  PyObject *kernel = key("kernel");
  PyObject *loop_reg = key("loop_reg");
  PyObject *mask = key("mask");
  PyObject *maximum = key("maximum");
  PyObject *mode = key("mode");
  PyObject *name = key("name");
  PyObject *nbytes = key("nbytes");
  PyObject *ndarray_ = key("ndarray");
  PyObject *nothing = key("");
  PyObject *offset = key("offset");
  PyObject *para = key("para");
  PyObject *parse_channel = key("parse_channel");
  PyObject *period = key("period");
  PyObject *phase = key("phase");
  PyObject *placeholder = key("placeholder");
  PyObject *play_width = key("play_width");
  PyObject *points = key("points");
  PyObject *pre_load = key("pre_load");
  PyObject *real = key("real");
  PyObject *real_wait_time = key("real_wait_time");
  PyObject *reg = key("reg");
  PyObject *reg_idx = key("reg_idx");
  PyObject *reg_value = key("reg_value");
  PyObject *result = key("result");
  PyObject *rotation_imag = key("rotation_imag");
  PyObject *rotation_real = key("rotation_real");
  PyObject *shape = key("shape");
  PyObject *shots = key("shots");
  PyObject *sim_ir_type = key("sim_ir_type");
  PyObject *size = key("size");
  PyObject *start = key("start");
  PyObject *step = key("step");
  PyObject *stop = key("stop");
  PyObject *tag = key("tag");
  PyObject *target = key("target");
  PyObject *threshold = key("threshold");
  PyObject *trig_source = key("trig_source");
  PyObject *trigger_width = key("trigger_width");
  PyObject *upper = key("upper");
  PyObject *wave = key("wave");
  PyObject *wave_delay = key("wave_delay");
  PyObject *wave_type = key("wave_type");
  PyObject *waveform = key("waveform");
  PyObject *width = key("width");
};

// The first call builds the whole set, so it must run with the GIL held; later calls just return
// the reference. Because the function is inline, all source files that include this header share
// one Keys object. The members are raw pointers, so nothing is released at program exit, when the
// interpreter may already be gone.
inline const Keys &k() {
  static const Keys keys;
  return keys;
}

}  // namespace velmora::ir
