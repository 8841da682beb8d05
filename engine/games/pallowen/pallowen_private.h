// games/pallowen/pallowen_private.h: what the pallowen module's files share: surface
// resolution, the system variables, the requests through the record's slots
// and one engine frame.
#pragma once

#include "games/pallowen/pallowen.h"
#include "system/sys_call.h"

namespace kz3 {

inline constexpr uint8_t kPallowenVoiceKind = 3;        // the loader's voice kind
inline constexpr uint8_t kPallowenSystemSoundKind = 2;  // the system-sound kind
inline constexpr uint32_t kPallowenFadeStepVar = 13;
inline constexpr uint32_t kPallowenSkipVar = 19;
inline constexpr uint32_t kPallowenInterfaceVar = 69;

// The surface of a handle; a slot-number destination of 24 or more is
// refused (InvalidSurface) instead of standing in slot 0.
Result<SDL_Surface*> pallowen_resolve(PallowenExecutor& x, const SurfaceHandle& h,
                                      bool destination);
Error pallowen_bind_animation(PallowenExecutor& x, PallowenDriver& d);

inline VmMemory* pallowen_memory(PallowenDriver& d) {
  return d.services && d.services->vm ? d.services->vm->memory : nullptr;
}
// 16-bit system variable n.
inline Result<uint16_t> pallowen_sysvar(PallowenDriver& d, uint32_t n) {
  VmMemory* m = pallowen_memory(d);
  if (!m) return Error::IncompatibleDriverState;
  return vm_mem_read16(*m, vm_sysvar16_raw_offset(*m, n));
}

inline Error pallowen_command(PallowenDriver& d, const PallowenCommand& c) {
  if (!d.exec || !d.slots.exec_command) return Error::UnboundOperation;
  return d.slots.exec_command(*d.exec, d, c);
}
inline Error pallowen_draw(PallowenDriver& d, const PallowenDrawRequest& r) {
  if (!d.exec || !d.slots.exec_draw) return Error::UnboundOperation;
  return d.slots.exec_draw(*d.exec, d, r);
}
inline Error pallowen_mark_current(PallowenDriver& d) {
  PallowenCommand c;
  c.type = PallowenCommandType::MarkCurrent;
  return pallowen_command(d, c);
}
// An engine command through the service table.
inline Error pallowen_engine(PallowenDriver& d, const EngineCommand& c) {
  if (!d.services) return Error::UnboundOperation;
  return sys_command_routed(*d.services, c);
}
// One engine frame (input step, animation tick, request 7, text, present).
inline Error pallowen_frame(PallowenDriver& d) {
  if (!d.services || !d.services->vm) return Error::IncompatibleDriverState;
  return sys_engine_frame(*d.services->vm);
}

// A game diagnostic through the command executor: the hook's code (warnings:
// 0 goes on); `fatal` turns a 0 into FatalCallbackReturned.
inline Error pallowen_report_diag(PallowenDriver& d, const GameDiagnostic& g, bool fatal) {
  PallowenCommand c;
  c.type = PallowenCommandType::Report;
  c.report = &g;
  const Error e = pallowen_command(d, c);
  return fatal && e == Error::None ? Error::FatalCallbackReturned : e;
}
inline Error pallowen_report(PallowenDriver& d, uint16_t kind, std::initializer_list<uint32_t> v,
                             bool fatal = false) {
  GameDiagnostic g;
  g.payload = DiagPayload::values(v);
  g.kind = kind;
  return pallowen_report_diag(d, g, fatal);
}
// A game diagnostic with a text (cut at its first zero byte).
Error pallowen_report_text(PallowenDriver& d, uint16_t kind, std::string_view text,
                           bool fatal = false);
inline Error pallowen_missing(PallowenDriver& d, std::string_view what) {
  if (!d.services) return Error::Unimplemented;
  return sys_missing_route(*d.services, what, Error::Unimplemented);
}
inline Result<uint32_t> pallowen_ticks(PallowenDriver& d) {
  if (!d.services || !d.services->ticks) return Error::UnboundOperation;
  return d.services->ticks(d.services->context);
}
// A copy command (2, or 3 masked with colour 10) through the engine.
EngineCommand pallowen_copy_command(GfxRect r, uint32_t src, GfxPoint p, uint32_t dst,
                                    bool masked = false);
EngineCommand pallowen_sleep_command(uint32_t ms);

// A decoded picture of the asset service, released by finish() (or when it
// goes): its error, or the release's when there was none.
struct PallowenPicture {
  EngineServiceTable* t = nullptr;
  CgImage* image = nullptr;
  Error finish(Error e) {
    Error r = Error::None;
    if (image && t && t->asset_release) r = t->asset_release(t->context, image);
    image = nullptr;
    return e != Error::None ? e : r;
  }
  PallowenPicture() = default;
  PallowenPicture(const PallowenPicture&) = delete;
  PallowenPicture& operator=(const PallowenPicture&) = delete;
  ~PallowenPicture() { (void)finish(Error::None); }
};
// Loads and decodes a named picture, releasing the loaded file; a missing
// one leaves the picture empty without an error.
Error pallowen_open_picture(PallowenDriver& d, std::string_view name, PallowenPicture& p);

// Hides a host window (the request names it) and plays "se03.wav".
Error pallowen_close_window(PallowenDriver& d, PallowenDrawRequest& r);

// One character of a text: one byte below 0x80 or 0xA0..0xDF, otherwise two
// bytes through the Shift-JIS table ("?" for a bad second byte).
struct PallowenChar {
  uint32_t code = 0;
  uint8_t bytes = 1;
  uint8_t wide = 0;
};
PallowenChar pallowen_decode_char(const uint8_t* text, size_t length, size_t i);
// The advance of a glyph: the metrics hook's width when the text is scaled
// (or the text flag set) and it gives one, else the nominal width, scaled.
Result<uint32_t> pallowen_glyph_advance(PallowenDriver& d, uint32_t code, uint32_t bytes,
                                        uint32_t nominal);

}  // namespace kz3
