// runtimes/classic/classic_walker.cpp: the statement dialect's waiting for
// the player.
#include "runtimes/classic/classic_statement.h"

namespace kz3 {

// Emits the text line, presents once, then redraws the layers before each one-frame wait until bit
// 0 of confirm or control, or latch 0, ends it.
Error classic_text_flush_redraw(StatementDialectState& s) {
  classic_text_emit_line(*s.text);
  if (!s.hooks.present || !s.hooks.wait_frame) return Error::Unimplemented;
  KZ3_TRY(s.hooks.present(s.hooks.context));
  for (uint32_t waited = 0;;) {
    classic_redraw_layers(classic_statement_layers(s), *s.memory, *s.planes);
    ClassicInput in;
    KZ3_TRY(s.hooks.wait_frame(s.hooks.context, &in));
    ++s.frames;
    if ((in.confirm & 1) || s.latches[0] || (in.control & 1)) {
      s.latches[0] = 0;
      return Error::None;
    }
    ++waited;
    // A limit of 0 never times out; with 3, the third frame without input sets run_state.
    if (s.frame_limit != 0 && waited >= s.frame_limit) {
      s.run_state = 1;
      return Error::None;
    }
  }
}

}  // namespace kz3
