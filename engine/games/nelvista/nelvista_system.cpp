// games/nelvista/nelvista_system.cpp: the System handler of nelvista: slot dispatch,
// cursor, animation, audio, voice, display, graphics, backlog and the text
// panel. Saves and text input live in nelvista_save.cpp.
#include <cmath>

#include "games/nelvista/nelvista_private.h"

namespace kz3 {
namespace {

// Gives the name that nelvista_system_call stores in the NelvistaCall it builds. Slots it forwards
// straight to sys_common, such as 0, 1 and 7, share the default name.
std::string_view slot_name(uint32_t n) {
  switch (n) {
    case 2: return "nelvista_cursor";
    case 3: return "nelvista_anim";
    case 4: return "nelvista_savedata";
    case 5: return "nelvista_audio";
    case 6: return "nelvista_voice";
    case 9: return "nelvista_display";
    case 10: return "nelvista_graphics";
    case 19: return "nelvista_backlog";
    case 22: return "sys_22";
    case 23: return "nelvista_ime";
    default: return "nelvista_system";
  }
}

// Sends a CursorMode request with number 0. Cursor subs 5 and 6 both end with it, after the old
// word has been stored as the result.
Error cursor_mode0(NelvistaCall& c) {
  NelvistaRequest r = nelvista_request(nreq::CursorMode);
  r.number = 0;
  return c.exec(r);
}

// Reads the cursor mode word through the driver's hook. Both the hook and the executor context are
// tested first, because the call dereferences the context.
Result<uint32_t> state_word(NelvistaCall& c) {
  if (!c.d.state_word || !c.d.exec_context)
    return sys_missing_route(c.t, "the nelvista cursor mode word is not wired",
                             Error::UnboundOperation);
  return c.d.state_word(*c.d.exec_context, c.d);
}

// Frame durations for cursor animation 1, where the last frame stays longest. The length must
// agree with the duration_count and frames of 4 set in cursor(). The request holds only a pointer
// to this table, so it needs static storage.
constexpr uint32_t kCursorDurations[4] = {200, 200, 200, 500};

Error cursor(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 0: return c.command(NelvistaCommand(ncmd::ShowCursor).c);
    case 1: return c.command(NelvistaCommand(ncmd::HideCursor).c);
    case 2: return sys_common(c.t, 4, c.p);
    case 3: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.command(NelvistaCommand(ncmd::WarpPointer).f(0, x).f(1, y).c);
    }
    case 4: {
      KZ3_TRY_READ(n, c.num(1));
      NelvistaRequest r = nelvista_request(nreq::CursorAnimation);
      switch (n) {
        case 0: return c.command(NelvistaCommand(ncmd::DefaultCursor).c);
        case 1:
          r.durations = kCursorDurations;
          r.duration_count = 4;
          r.first = 0;
          r.frames = 4;
          return c.exec(r);
        // Animation 2 starts at frame 4, right after the four frames (0 to 3) of animation 1, and
        // sets no durations of its own.
        case 2:
          r.first = 4;
          r.frames = 2;
          return c.exec(r);
        default: return c.warn(nkind::CursorNumber, n);
      }
    }
    // Sub 5 sends mode 0 before it reads the word, while sub 6 reads the word as it stands. Both
    // send mode 0 again once the result is stored; an error at any step returns early and skips
    // the later ones.
    case 5: {
      KZ3_TRY(cursor_mode0(c));
      KZ3_TRY_READ(word, state_word(c));
      KZ3_TRY(c.result32(word));
      return cursor_mode0(c);
    }
    case 6: {
      KZ3_TRY_READ(word, state_word(c));
      KZ3_TRY(c.result32(word));
      return cursor_mode0(c);
    }
    default: return c.warn(nkind::CursorSub, sub);
  }
}

// Callback for vm_anim_slot_param. ctx must be the NelvistaCall that anim_slot passes as &c, since
// the cast back from void* is unchecked.
Error anim_index_report(void* ctx, uint32_t group, uint32_t member) {
  return static_cast<NelvistaCall*>(ctx)->warn(nkind::AnimIndex, group, member);
}

Result<uint32_t> anim_slot(NelvistaCall& c) {
  return vm_anim_slot_param(c.t, c.p, anim_index_report, &c);
}

Error anim(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  // Subs 1, 2 and 3 differ only in their command type, so they share this step: read the slot,
  // then send it as field 0. If the slot can't be read, no command goes out.
  auto slot_command = [&](uint8_t type) -> Error {
    KZ3_TRY_READ(n, anim_slot(c));
    return c.command(NelvistaCommand(type).f(0, n).c);
  };
  switch (sub) {
    case 0: {
      // The index is read twice: once for the slot, once for the stream.
      KZ3_TRY_READ(slot, anim_slot(c));
      KZ3_TRY_READ(stream, anim_slot(c));
      return c.command(NelvistaCommand(ncmd::StartStream).f(0, slot).f(1, stream).c);
    }
    case 1: return slot_command(ncmd::StartSlot);
    case 2: return slot_command(ncmd::StopSlotAtHalt);
    case 3: return slot_command(ncmd::StopSlot);
    case 4: {
      KZ3_TRY_READ(n, anim_slot(c));
      NelvistaRequest r = nelvista_request(nreq::AnimRun);
      r.number = n;
      return c.exec(r);
    }
    case 5: return c.command(NelvistaCommand(ncmd::StopAllAtHalt).c);
    case 6: return c.command(NelvistaCommand(ncmd::StopAll).c);
    case 7: return c.exec(nelvista_request(nreq::AnimRestart));
    default: return c.warn(nkind::AnimSub, sub);
  }
}

// A play command (18 music, 19 sound) of a name and a value.
EngineCommand play_command(uint8_t type, std::string_view name, uint32_t value) {
  return NelvistaCommand(type)
      .word(0, reinterpret_cast<uintptr_t>(name.data()))
      .word(1, name.size())
      .f(4, value)
      .c;
}

// Command 22 of channel 0: -5,000 over 3,000 ms, the stop flag set.
EngineCommand bgm_fade(uint8_t wait) {
  return NelvistaCommand(ncmd::VolumeChange)
      .f(0, 0)
      .f(1, static_cast<uint32_t>(-5000))
      .f(2, 3000)
      .f(3, uint32_t{1} << 8 | uint32_t{wait} << 16)
      .c;
}

// Stores a name of at most cap - 1 bytes; longer: StringStorageOverflow.
Error store_name(char* dst, size_t cap, std::string_view name) {
  if (name.size() > cap - 1) return Error::StringStorageOverflow;
  std::memcpy(dst, name.data(), name.size());
  std::memset(dst + name.size(), 0, cap - name.size());
  return Error::None;
}

// Fades the sound effect numbered by parameter 1, with the same -5,000 and 3,000 ms as bgm_fade.
// Audio subs 8 and 9 differ only in flag_b, 0 against 1.
Error se_request(NelvistaCall& c, uint8_t type, uint8_t flag_b) {
  KZ3_TRY_READ(n, c.num(1));
  NelvistaRequest r = nelvista_request(type);
  r.number = n;
  r.level = -5000;
  r.duration = 3000;
  r.flag_a = 1;
  r.flag_b = flag_b;
  return c.exec(r);
}

Error audio(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  NelvistaDriver& d = c.d;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      return c.command(play_command(ncmd::PlayMusic, name, 1));
    }
    case 1: return c.command(NelvistaCommand(ncmd::StopChannel).f(0, 0).c);
    case 2: return c.command(bgm_fade(0));
    case 3: return c.command(bgm_fade(1));
    // Subs 4 and 5 work as a pair: 4 stores a music name and 5 plays it later. The flag is set
    // only after the name has been stored, so an overflow changes neither the flag nor an earlier
    // name.
    case 4: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY(store_name(d.pending_bgm, sizeof d.pending_bgm, name));
      d.pending_bgm_set = 1;
      return Error::None;
    }
    // With nothing pending this does nothing and reports no error. The flag is cleared only after
    // the command succeeds, so a failed call keeps the name pending for another try.
    case 5: {
      if (!d.pending_bgm_set) return Error::None;
      const std::string_view name = vm_cstr_slice(d.pending_bgm, sizeof d.pending_bgm);
      KZ3_TRY(c.command(play_command(ncmd::PlayMusic, name, 1)));
      d.pending_bgm_set = 0;
      return Error::None;
    }
    case 6: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(n, c.num(2));
      return c.command(play_command(ncmd::PlaySound, name, n));
    }
    case 7: {
      KZ3_TRY_READ(n, c.num(1));
      NelvistaRequest r = nelvista_request(nreq::SeStop);
      r.number = n;
      return c.exec(r);
    }
    case 8: return se_request(c, nreq::SeFade, 0);
    case 9: return se_request(c, nreq::SeFade, 1);
    default: return c.fail(nkind::AudioSub, sub);
  }
}

// Whether a mask of `flags` passes: 0xFFFF always, else a shared bit.
Result<bool> mask_passes(NelvistaCall& c, uint32_t mask) {
  if (mask == kFlagUndefined) return true;
  KZ3_TRY_READ(flags, vm_sysvar_read(c.mem(), SysVar::Flags));
  return (flags & mask) != 0;
}

// Runs one backlog operation through the driver's hook and turns its error and value pair into a
// Result. Both backlog() and mark_voiced go through here, so the wiring is tested in one place.
Result<uint32_t> backlog_op(NelvistaCall& c, uint32_t op, uint32_t arg) {
  if (!c.d.backlog || !c.d.backlog_ring)
    return sys_missing_route(c.t, "the nelvista backlog hook is not wired",
                             Error::UnboundOperation);
  const BacklogOpResult r = c.d.backlog(*c.d.backlog_ring, c.d.backlog_log, op, arg);
  if (r.error != Error::None) return r.error;
  return r.value;
}

// Sends backlog operation 6, which scripts can't reach through backlog() because that refuses subs
// above 5. Without a mask table the mask counts as undefined and the operation runs; a mask that
// doesn't pass is a quiet success.
Error mark_voiced(NelvistaCall& c) {
  const FlagMaskTable* masks = c.mem().masks;
  KZ3_TRY_READ(passes, mask_passes(c, masks ? masks->voice_backlog : kFlagUndefined));
  if (!passes) return Error::None;
  return backlog_op(c, 6, 0).error;
}

// Stores 1 or 0 as the call's 32-bit result. Voice sub 5 asks about channel 4 through voice_main
// and about channel 5 through voice_sub.
Error channel_playing(NelvistaCall& c, uint32_t channel) {
  if (!c.t.channel_active)
    return sys_missing_route(c.t, "the channel-active query is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(active, c.t.channel_active(c.t.context, channel));
  return c.result32(active ? 1 : 0);
}

Error voice_main(NelvistaCall& c, uint32_t sub) {
  NelvistaDriver& d = c.d;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      NelvistaRequest r = nelvista_request(nreq::VoicePlay);
      r.name = name;
      return c.exec(r);
    }
    case 1: return c.command(NelvistaCommand(ncmd::StopChannel).f(0, 4).c);
    // Subs 3 and 4 are the voice counterpart of the pending music: 3 stores the name, 4 plays it.
    // The backlog is marked before the name is stored, so the mark remains even if the name then
    // proves too long.
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY(mark_voiced(c));
      KZ3_TRY(store_name(d.pending_voice, sizeof d.pending_voice, name));
      d.pending_voice_set = 1;
      return Error::None;
    }
    // The backlog is marked here even when no voice is pending. The result tells the script what
    // happened: 0 for nothing pending, 1 for a voice started. As with the music, the flag is
    // cleared only once the request has succeeded.
    case 4: {
      KZ3_TRY(mark_voiced(c));
      if (!d.pending_voice_set) return c.result32(0);
      NelvistaRequest r = nelvista_request(nreq::VoicePlay);
      r.name = vm_cstr_slice(d.pending_voice, sizeof d.pending_voice);
      KZ3_TRY(c.exec(r));
      d.pending_voice_set = 0;
      return c.result32(1);
    }
    case 5: return channel_playing(c, 4);
    default: return c.warn(nkind::VoiceSub, sub);
  }
}

// The smaller set of voice calls, for channel 5. It has no pending name and never marks the
// backlog.
Error voice_sub(NelvistaCall& c, uint32_t sub) {
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      NelvistaRequest r = nelvista_request(nreq::SubVoicePlay);
      r.name = name;
      return c.exec(r);
    }
    case 1: return c.command(NelvistaCommand(ncmd::StopChannel).f(0, 5).c);
    case 5: return channel_playing(c, 5);
    default: return c.warn(nkind::VoiceSubSub, sub);
  }
}

// The enable mask is tested before any parameter is read. When it doesn't pass, the call succeeds
// without doing anything, so even the subs that normally store a result store none.
Error voice(NelvistaCall& c) {
  const FlagMaskTable* masks = c.mem().masks;
  KZ3_TRY_READ(enabled, mask_passes(c, masks ? masks->voice_enable : kFlagUndefined));
  if (!enabled) return Error::None;
  KZ3_TRY_READ(sub, c.sub());
  // The third parameter is optional. It is read only when at least three were passed, and a
  // nonzero value selects voice_sub; absent or 0 selects voice_main.
  if (c.p.count >= 3) {
    KZ3_TRY_READ(mode, c.num(2));
    if (mode != 0) return voice_sub(c, sub);
  }
  return voice_main(c, sub);
}

Error display(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    // Parameter 1 does more than supply a colour: its presence turns showing into hiding. Sub 1
    // follows the same pattern with fades.
    case 0:
      if (c.has(1)) {
        KZ3_TRY_READ(colour, c.num(1));
        return c.command(NelvistaCommand(ncmd::HideDisplay).f(0, colour).c);
      }
      return c.command(NelvistaCommand(ncmd::ShowDisplay).c);
    case 1: {
      // Starts as a fade in of 250 ms. With a colour parameter the same request becomes a fade out
      // to that colour, keeping the duration.
      NelvistaRequest r = nelvista_request(nreq::FadeIn);
      r.duration = 250;
      if (c.has(1)) {
        KZ3_TRY_READ(colour, c.num(1));
        r.type = nreq::FadeOut;
        r.colour = colour;
      }
      return c.exec(r);
    }
    default: return c.fail(nkind::DisplaySub, sub);
  }
}

// The blend, then a wait for the rest of 16 x the transition factor
// milliseconds unless button 7 is held.
Error timed_blend(NelvistaCall& c) {
  EngineServiceTable& t = c.t;
  if (!t.ticks || !t.input_state)
    return sys_missing_route(t, "the clock or the input query is not wired",
                             Error::UnboundOperation);
  // The clock is read before the blend, so the time the blend takes counts towards the total. At a
  // factor of 1 the target is 16 ms; a blend of 5 ms leaves a sleep of 11.
  KZ3_TRY_READ(t0, t.ticks(t.context));
  KZ3_TRY(sys_common(t, 15, c.p));
  KZ3_TRY_READ(held, t.input_state(t.context, 7));
  if (held) return Error::None;
  const double factor = c.d.transition_factor ? *c.d.transition_factor : 1.0;
  const double d = 16.0 * factor;
  // Converting a double that doesn't fit in a uint32_t is undefined in C++, so NaN, infinity,
  // negative values and anything from 2^32 up are refused before the casts below.
  if (!std::isfinite(d) || d < 0 || d >= 4294967296.0) return Error::InvalidTransitionTime;
  KZ3_TRY_READ(t1, t.ticks(t.context));
  // Unsigned subtraction stays right when the clock wraps: t0 = 0xFFFFFFFA and t1 = 4 give 10.
  const uint32_t elapsed = t1 - t0;
  const auto whole = static_cast<uint32_t>(d);
  if (elapsed >= whole) return Error::None;
  // Here elapsed is below whole, and whole is at most d, so the difference is positive and the
  // cast can't go out of range.
  const auto rest = static_cast<uint32_t>(d - elapsed);
  return c.command(NelvistaCommand(ncmd::Sleep).f(0, rest).c);
}

Error graphics(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 0: return sys_common(c.t, 8, c.p);
    case 1: return sys_common(c.t, 10, c.p);
    case 2: return sys_common(c.t, 11, c.p);
    case 4: return sys_common(c.t, 13, c.p);
    case 6: return timed_blend(c);
    case 7: return sys_common(c.t, 16, c.p);
    default: return c.fail(nkind::GraphicsSub, sub);
  }
}

// Subs 0 to 5 go to the backlog hook as operations of the same number. Only 4 and 5 take an
// argument; the others send 0. Subs 3 and 4 store a 32-bit result, 5 a 16-bit one, and 0 to 2 drop
// the value.
Error backlog(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub > 5) return c.warn(nkind::BacklogSub, sub);
  uint32_t arg = 0;
  if (sub >= 4) {
    KZ3_TRY_READ(a, c.num(1));
    arg = a;
  }
  KZ3_TRY_READ(value, backlog_op(c, sub, arg));
  switch (sub) {
    case 3:
    case 4: return c.result32(value);
    case 5: return c.result16(value);
    default: return Error::None;
  }
}

// --- The text panel ----------------------------------------------------------------

constexpr GfxRect kPanel{0, 336, 640, 128};

// Unlocks on scope exit whatever was locked, in reverse order, including on the early returns of
// compose_panel. It keeps pointers to the views, so they must outlive it, and it has room for two.
struct PanelLocks {
  NelvistaExecutor& x;
  NelvistaDriver& d;
  NelvistaSurfaceView* locked[2] = {};
  int n = 0;
  ~PanelLocks() {
    while (n > 0) d.surface_unlock(x, d, *locked[--n]);
  }
  Error lock(NelvistaSurfaceView& v, uint8_t site) {
    // A surface without the flag bit needs no lock and isn't recorded. One whose lock fails isn't
    // recorded either, so the destructor unlocks only what was really locked.
    if (!d.flag_bit(v)) return Error::None;
    KZ3_TRY(d.surface_lock(x, d, v, site));
    locked[n++] = &v;
    return Error::None;
  }
};

// The panel's alpha for a mask pixel whose byte 2 is not 0.
uint8_t panel_alpha(uint8_t b0, uint8_t b2) {
  if (b2 >= 16) return 255;
  return static_cast<uint8_t>(b0 * 16 - 8);
}

// Builds the panel on surface 0 from surface 7, a picture with 3 bytes per pixel that holds both
// colour and mask. Colours come from rows 0 to 127 and the mask from rows 256 to 383. Row j = 10,
// for example, takes its colour from row 10 and its mask from row 266, and lands on screen row
// 346.
Error compose_panel(NelvistaCall& c) {
  NelvistaDriver& d = c.d;
  if (!d.exec_context || !d.surface_get || !d.flag_bit || !d.surface_lock ||
      !d.surface_unlock || !d.surface_fill)
    return sys_missing_route(c.t, "the nelvista surface hooks are not wired",
                             Error::UnboundOperation);
  NelvistaExecutor& x = *d.exec_context;
  NelvistaSurfaceView src = d.surface_get(x, d, 7, false);
  KZ3_TRY(src.error);
  NelvistaSurfaceView dst = d.surface_get(x, d, 0, true);
  KZ3_TRY(dst.error);
  {
    PanelLocks locks{x, d};
    KZ3_TRY(locks.lock(src, 1));
    KZ3_TRY(locks.lock(dst, 2));
    KZ3_TRY(d.surface_fill(x, d, dst, kPanel, 0, 3));
    if (src.view.bpp != 3 || dst.view.bpp != 4) return Error::InvalidBitmapFormat;
    const PixelView& s = src.view;
    const PixelView& o = dst.view;
    // Returns the address of a pixel, or null if it lies outside the view. The arithmetic is in 64
    // bits so that large rows and pitches can't wrap, and the last byte of the pixel must also
    // fall within the view's size.
    auto at = [](const PixelView& v, uint64_t px, uint64_t py) -> const uint8_t* {
      const uint64_t off = py * uint64_t(uint32_t(v.pitch)) + px * v.bpp;
      if (px >= uint64_t(uint32_t(v.width)) || py >= uint64_t(uint32_t(v.height)) ||
          off + v.bpp > v.size)
        return nullptr;
      return v.pixels + off;
    };
    for (uint64_t j = 0; j < 128; ++j) {
      for (uint64_t px = 0; px < 640; ++px) {
        const uint8_t* mask = at(s, px, 256 + j);
        const uint8_t* colour = at(s, px, j);
        const uint8_t* out = at(o, px, uint64_t(kPanel.y) + j);
        if (!mask || !colour || !out) return Error::BitmapStorageBounds;
        // Where the mask's byte 2 is 0 the pixel is left as the fill set it.
        if (mask[2] == 0) continue;
        auto* w = const_cast<uint8_t*>(out);
        w[0] = colour[0];
        w[1] = colour[1];
        w[2] = colour[2];
        w[3] = panel_alpha(mask[0], mask[2]);
      }
    }
  }
  // The panel shows over the screen: overlay 0 visible, the screen redrawn.
  NelvistaRequest shown = nelvista_request(nreq::OverlayShow);
  shown.number = 0;
  return c.exec(shown);
}

Error sys22(NelvistaCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 1: {
      // The panel is built only when the byte at 2,001 in the flag area is exactly 1. Any other
      // value ends the call as a success with the panel untouched.
      KZ3_TRY_READ(flag, vm_mem_read8(c.mem(), uint64_t{c.mem().layout->flag_area_offset} + 2001));
      if (flag != 1) return Error::None;
      return compose_panel(c);
    }
    // The reverse of sub 1: fills the same rectangle with 0 and marks the screen dirty. It doesn't
    // look at the flag byte.
    case 2: {
      NelvistaDriver& d = c.d;
      if (!d.exec_context || !d.surface_get || !d.surface_fill)
        return sys_missing_route(c.t, "the nelvista surface hooks are not wired",
                                 Error::UnboundOperation);
      const NelvistaSurfaceView v = d.surface_get(*d.exec_context, d, 0, true);
      KZ3_TRY(v.error);
      KZ3_TRY(d.surface_fill(*d.exec_context, d, v, kPanel, 0, 4));
      return c.exec(nelvista_request(nreq::ScreenDirty));
    }
    default: return c.warn(nkind::Sys22Sub, sub);
  }
}

}  // namespace

// Routes a slot either to a handler above, which reads its sub-function from the parameters, or
// directly to sys_common. The numbers passed to sys_common are its own and differ from the slots:
// slot 7 is common call 5, and slot 18 is 26.
Error nelvista_system_call(NelvistaDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  NelvistaCall c{d, *t, p, slot_name(n)};
  switch (n) {
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return nelvista_savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return sys_common(*t, 5, p);
    case 8: return sys_common(*t, 7, p);
    case 9: return display(c);
    case 10: return graphics(c);
    case 11: return sys_common(*t, 19, p);
    case 12: return sys_common(*t, 22, p);
    case 13: return sys_common(*t, 23, p);
    case 14: return sys_common(*t, 24, p);
    case 15: return sys_common(*t, 25, p);
    case 16: return sys_common(*t, 28, p);
    case 18: return sys_common(*t, 26, p);
    case 19: return backlog(c);
    case 21: return sys_common(*t, 27, p);
    case 22: return sys22(c);
    case 23: return nelvista_ime(c);
    default: return Error::UnimplementedSystemCall;  // 17, 20, 24 and above
  }
}

// Entry point with an untyped payload. It must point to a NelvistaDriver, and only null is caught.
Error nelvista_system(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return nelvista_system_call(*static_cast<NelvistaDriver*>(payload), n, p);
}

// Returns a view into VM memory, not a copy, so later writes to that memory show through it. The
// NUL must lie below the limit, which is the smaller of the image size and kVmMemorySize. An
// offset at the limit is out of bounds, while one that starts inside but meets no NUL is
// unterminated.
Result<std::string_view> nelvista_vm_cstring(const VmMemory& m, uint64_t offset) {
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (!m.image || offset >= limit) return Error::OutOfBounds;
  const auto* start = m.image + offset;
  const void* nul = std::memchr(start, 0, static_cast<size_t>(limit - offset));
  if (!nul) return Error::UnterminatedString;
  return std::string_view(reinterpret_cast<const char*>(start),
                          static_cast<size_t>(static_cast<const uint8_t*>(nul) - start));
}

}  // namespace kz3
