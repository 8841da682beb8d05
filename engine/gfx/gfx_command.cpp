// gfx/gfx_command.cpp: the engine command executor. Each command checks only
// what it needs and forwards to the graphics, palette, effect and animation
// operations, or to the neighbours' operations in the ServiceContext; the
// called operation's error is the answer.
#include "gfx/gfx_command.h"

#include <cmath>

#include "gfx/effect.h"

namespace kz3 {
namespace {

// Turns one command record into calls on the graphics, palette and animation code or on the peers'
// callbacks. gfx_command_execute switches on the record's number, unpacks the payload as the
// struct that case names and passes its fields on, with the longer cases split into the helpers
// before it. The graphics context must be set for any command, while the animation context and the
// callbacks are tested only where a command uses them, so a partly wired ServiceContext still
// serves the rest. Nothing is kept here between calls; lasting state belongs to the contexts.
Error unbound() { return Error::UnboundOperation; }

// Three commands share this path because they differ only in the animation call. The executor
// passes just those three kinds, so the default answers a caller that hands in another one.
Error anim_slot_command(ServiceContext& s, EngineCommandKind k, uint32_t slot) {
  if (!s.anim) return unbound();
  AnimContext& a = *s.anim;
  switch (k) {
    case EngineCommandKind::StartSlot: return anim_start(a, slot);
    case EngineCommandKind::StopSlotAtHalt: return anim_stop_at_halt(a, slot);
    case EngineCommandKind::StopSlot: return anim_stop(a, slot);
    default: return Error::InvalidArgument;
  }
}

// Here b.value is a byte offset into VM memory, where the mask holds one byte per pixel of the
// unclipped rectangle.
Error blend_through_vm_mask(ServiceContext& s, const CmdBlend& b) {
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass for an empty
  // mask, but here it exceeds INT32_MAX and is refused.
  const int64_t area = int64_t(b.r.w) * int64_t(b.r.h);
  if (area > INT32_MAX || area < INT32_MIN) return Error::MaskSizeOverflow;
  // An area of zero or less needs no mask bytes, so an offset equal to vm_size still passes the
  // bounds check.
  const uint64_t len = area > 0 ? uint64_t(area) : 0;
  // The offset sum is made in 64 bits before the bounds check.
  if (!s.vm_memory || b.value > s.vm_size || s.vm_size - b.value < len)
    return Error::OutOfBounds;
  // The check before this subtracts the offset from vm_size, so it cannot wrap. With vm_size 1000
  // and offset 900, a 10 by 10 mask just fits and a 10 by 11 one is refused.
  return gfx_blend_masked(*s.gfx, b.src, b.r, b.dst, b.p, s.vm_memory + b.value, len);
}

// The game flag is read once, before the loop: when it is clear the command returns without
// looking at the button, and a later change of the flag does not end a wait already begun.
Error wait_release(ServiceContext& s, uint32_t action) {
  bool set = false;
  if (!s.peers.test_game_flag) return unbound();
  if (Error e = s.peers.test_game_flag(s.peers.ctx, &set); e != Error::None) return e;
  if (!set) return Error::None;
  if (!s.peers.gamepad_button) return unbound();
  GfxContext& g = *s.gfx;
  // There is no time limit. The wait ends when the button is up or when the button query, the pump
  // or the sleep reports an error, which is how a host stop gets out.
  for (;;) {
    bool held = false;
    if (Error e = s.peers.gamepad_button(s.peers.ctx, action, &held); e != Error::None) return e;
    if (!held) return Error::None;
    if (Error e = g.services.pump_host(*g.services.platform); e != Error::None) return e;
    if (Error e = g.services.sleep(*g.services.platform, 16); e != Error::None) return e;
  }
}

// Only bit 0 of repeat counts. When it is clear, the length is given as 1024 whatever first and
// count say, so the command's bytes must really reach that far.
Error set_palette(ServiceContext& s, const CmdSetPalette& p) {
  if (!(p.repeat & 1)) return gfx_palette_set_and_update(*s.gfx, p.bytes, 1024, p.first, p.count);
  if (!s.palette_tail) return Error::IndeterminatePaletteTail;
  if (!p.bytes) return Error::InvalidPalette;
  uint8_t buf[1024];
  // Entries take four bytes, so 256 bytes are 64 entries and four copies fill all 256: entry 70
  // repeats entry 6. The source needs only 256 bytes in this form.
  for (int k = 0; k < 4; ++k) std::memcpy(buf + 256 * k, p.bytes, 256);
  return gfx_palette_set_and_update(*s.gfx, buf, sizeof buf, p.first, p.count);
}

// Channel and volume go on unchecked and unconverted, unlike ChannelVolume, which limits the
// channel and turns the volume into a gain first.
Error volume_change(const EngineCommandPeers& peer, const CmdVolumeChange& p) {
  // The audio operations take a signed duration; a u32 one past its range
  // stays the longest fade rather than turning negative (an instant change).
  const int32_t ms = p.duration > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(p.duration);
  auto* op = (p.selector & 1) ? peer.audio_volume_ext : peer.audio_volume_fade;
  if (!op) return unbound();
  return op(peer.ctx, p.channel, p.volume, ms, p.flag_a, p.flag_b);
}

}  // namespace

// Positive volumes count as 0, which is full gain. The gain is 10^(v/2000) rounded to a whole
// percent: -600 gives 0.501 and so 0.50, -2000 gives 0.10, and -4700 gives 0.0045, which rounds to
// silence.
float gfx_channel_volume(int32_t volume) {
  int32_t v = volume < 0 ? volume : 0;
  if (v < -5000) v = -5000;
  const float gain = std::pow(10.0f, float(v) / 2000.0f);
  const int32_t percent = int32_t(std::floor(gain * 100.0f + 0.5f));
  float out = float(percent) / 100.0f;
  if (out < 0) out = 0;
  if (out > 1) out = 1;
  return out;
}

// sys is only handed through, to the system warning and the text capture.
Error gfx_command_execute(ServiceContext& s, void* sys, const EngineCommand& c) {
  if (!s.gfx) return unbound();
  GfxContext& g = *s.gfx;
  const EngineCommandPeers& peer = s.peers;
  using K = EngineCommandKind;
  switch (c.number) {
    case K::SystemWarning:
      // The System catalogue prints by kind; its answer is not the command's.
      if (!peer.system_warning) return unbound();
      (void)peer.system_warning(peer.ctx, sys, c);
      return Error::None;
    case K::FontSize: {
      const auto p = engine_command_payload<CmdFontSize>(c);
      if (!peer.font_get) return unbound();
      return peer.font_get(peer.ctx, p.size, p.weight);
    }
    case K::Copy: {
      const auto p = engine_command_payload<CmdCopy>(c);
      return gfx_copy(g, p.src, p.r, p.dst, p.p);
    }
    case K::MaskedCopy: {
      const auto p = engine_command_payload<CmdMaskedCopy>(c);
      return gfx_copy_masked(g, p.src, p.r, p.dst, p.p, p.mask);
    }
    case K::FillBackground: {
      const auto p = engine_command_payload<CmdRectSlot>(c);
      // A missing callback and a callback that returns null get the same answer.
      GfxTextColours* t = peer.text_colours ? peer.text_colours(peer.ctx) : nullptr;
      if (!t) return unbound();
      return gfx_fill(g, p.slot, p.r, t->shadow_index);
    }
    case K::Exchange: {
      const auto p = engine_command_payload<CmdExchange>(c);
      return gfx_copy_swap(g, p.a, p.r, p.b, p.p);
    }
    case K::SwapColours: {
      const auto p = engine_command_payload<CmdRectSlot>(c);
      GfxTextColours* t = peer.text_colours ? peer.text_colours(peer.ctx) : nullptr;
      if (!t) return unbound();
      // The order matters on 24-bit surfaces: pixels in the second colour take the first, and all
      // other pixels take the second.
      return gfx_swap_colors(g, p.slot, p.r, t->shadow_index, t->text_index);
    }
    case K::Compose: {
      const auto p = engine_command_payload<CmdCompose>(c);
      return gfx_compose(g, p.fg, p.r, p.bg, p.bg_point, p.dst, p.p, p.mask);
    }
    case K::Blend: {
      const auto p = engine_command_payload<CmdBlend>(c);
      // Only the low byte of the value survives: 256 blends as 0 and 300 as 44.
      return gfx_blend(g, p.src, p.r, p.dst, p.p, uint8_t(p.value));
    }
    case K::BlendMasked:
      return blend_through_vm_mask(s, engine_command_payload<CmdBlend>(c));
    case K::Invert: {
      const auto p = engine_command_payload<CmdRectSlot>(c);
      return gfx_invert_colors(g, p.slot, p.r);
    }
    case K::ProgressiveCopy: {
      const auto p = engine_command_payload<CmdCopy>(c);
      return gfx_copy_progressive(g, p.src, p.r, p.dst, p.p);
    }
    case K::DrawCg: {
      const auto p = engine_command_payload<CmdDrawCg>(c);
      // The image is passed on by reference, so null has to stop here; gfx_draw_cg checks its
      // sizes and storage.
      if (!p.image) return Error::InvalidAssetHandle;
      return gfx_draw_cg(g, p.slot, *p.image);
    }
    case K::TextCapture:
      if (!peer.text_capture) return unbound();
      return peer.text_capture(peer.ctx, sys);
    case K::Sleep: {
      // A stop that ends the sleep ends the caller too: a script's loop of
      // long waits must not run on once the host asked the session to stop.
      const auto p = engine_command_payload<CmdValue>(c);
      const Error e = g.services.sleep(*g.services.platform, p.value);
      // Other sleep errors are dropped and the command counts as done.
      return e == Error::HostStopRequested ? e : Error::None;
    }
    case K::WaitRelease:
      return wait_release(s, engine_command_payload<CmdValue>(c).value);
    case K::TextColours: {
      const auto p = engine_command_payload<CmdPair>(c);
      GfxTextColours* t = peer.text_colours ? peer.text_colours(peer.ctx) : nullptr;
      if (!t) return unbound();
      gfx_set_text_colors(g, *t, p.a, p.b);
      return Error::None;
    }
    case K::MenuNumber:
      if (!peer.code_index) return unbound();
      return peer.code_index(peer.ctx, engine_command_payload<CmdValue>(c).value);
    case K::PlayMusic: {
      const auto p = engine_command_payload<CmdText>(c);
      if (!peer.audio_play) return unbound();
      // Music plays as kind 0 on channel 0. Only the low byte of the value sets looping, so 256
      // does not loop.
      return peer.audio_play(peer.ctx, 0, 0, p.text, p.len, (p.value & 0xFF) != 0);
    }
    case K::PlaySound: {
      const auto p = engine_command_payload<CmdText>(c);
      // Sounds 0 to 2 go to channels 1 to 3, as channel 0 is the music's. A higher number only
      // warns and still succeeds, so the caller carries on.
      if (p.value >= 3) {
        if (!peer.audio_warn_se) return unbound();
        peer.audio_warn_se(peer.ctx, p.value);
        return Error::None;
      }
      if (!peer.audio_play) return unbound();
      return peer.audio_play(peer.ctx, 1, p.value + 1, p.text, p.len, false);
    }
    case K::StopChannel: {
      const auto p = engine_command_payload<CmdValue>(c);
      if (p.value > 5) return Error::InvalidAudioChannel;
      if (!peer.audio_stop) return unbound();
      return peer.audio_stop(peer.ctx, p.value);
    }
    case K::ChannelVolume: {
      const auto p = engine_command_payload<CmdVolume>(c);
      if (p.channel > 5) return Error::InvalidAudioChannel;
      if (!peer.audio_bus_volume) return unbound();
      return peer.audio_bus_volume(peer.ctx, p.channel, gfx_channel_volume(p.volume));
    }
    case K::ChannelVolumeChange:
      return volume_change(peer, engine_command_payload<CmdVolumeChange>(c));
    case K::RestoreCursor:
    case K::DefaultCursor:
    case K::WarpPointer:
    case K::LoadCursor:
    case K::ShowCursor:
    case K::HideCursor: {
      const auto p = engine_command_payload<CmdPair>(c);
      if (!peer.cursor) return unbound();
      return peer.cursor(peer.ctx, c.number, p.a, p.b);
    }
    case K::StartStream: {
      const auto p = engine_command_payload<CmdPair>(c);
      if (!s.anim) return unbound();
      return anim_init_stream(*s.anim, p.a, p.b);
    }
    case K::StartSlot:
    case K::StopSlotAtHalt:
    case K::StopSlot:
      return anim_slot_command(s, c.number, engine_command_payload<CmdValue>(c).value);
    case K::StopAllAtHalt:
      if (!s.anim) return unbound();
      return anim_stop_all_at_halt(*s.anim);
    case K::StopAll:
      if (!s.anim) return unbound();
      return anim_stop_all(*s.anim);
    case K::SetPalette:
      return set_palette(s, engine_command_payload<CmdSetPalette>(c));
    case K::FadePalette: {
      const auto p = engine_command_payload<CmdFadePalette>(c);
      if (!p.bytes) return Error::InvalidPalette;
      Palette target;
      // Source bytes run blue, green, red and an ignored fourth: 10, 20, 30, 0 becomes red 30,
      // green 20, blue 10. All 256 entries are read whatever first and count are, so a short
      // buffer would be overrun.
      for (int i = 0; i < 256; ++i)
        target.entries[i] = {p.bytes[4 * i + 2], p.bytes[4 * i + 1], p.bytes[4 * i], 255};
      return gfx_palette_fade_range(g, target, p.first, p.count, p.duration);
    }
    case K::FadePaletteColour: {
      const auto p = engine_command_payload<CmdFadeColour>(c);
      Palette target;
      // Every entry gets the one colour; first and count then choose which entries fade towards
      // it.
      for (GfxColor& e : target.entries) e = {p.r, p.g, p.b, 255};
      return gfx_palette_fade_range(g, target, p.first, p.count, p.duration);
    }
    case K::HideDisplay:
      return gfx_display_hide(g, engine_command_payload<CmdValue>(c).value);
    case K::ShowDisplay:
      return gfx_display_unhide(g);
  }
  // Each case returns, so only a number that matches no case arrives here.
  return Error::InvalidArgument;
}

}  // namespace kz3
