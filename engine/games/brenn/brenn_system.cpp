// games/brenn/brenn_system.cpp: brenn's System handler: slot dispatch, the
// cursor, animation, save, audio, voice, display, graphics, wait, message
// overlay, far-call, menu and message slots. The dungeon (System 20) and
// the item bar (System 22) live in their own files.
#include "games/brenn/brenn_private.h"

#include "saves/savedata.h"

namespace kz3 {
namespace {

// Turns numbered System calls into engine commands, driver requests or shared sys_common routines.
// brenn_system checks the payload, brenn_system_call builds a BrennCall on the stack and picks a
// handler, and the handler reads its sub-function first and further parameters as it needs them.
// Results go back to the script through the call record, while lasting state sits in the driver
// record, above all in its menu part, which the update step also reads. Fades and waits run engine
// frames inside the call, so one call can span many frames. A failing step ends the call and its
// error is returned.
constexpr uint8_t kFlagVoice = 10, kFlagMusic = 11, kFlagFarCall = kFlagProcedureCall;
constexpr uint32_t kInputShift = 6, kInputCtrl = 7;

// Whether the mask of `index` is defined and clear in `flags` (the call
// then does nothing).
Result<bool> bit_off(const VmMemory& m, uint8_t index) {
  // An undefined mask counts as not switched off, so the caller goes on with its work; the flags
  // variable is not read in that case.
  if (m.masks->masks[index] == kFlagUndefined) return false;
  KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
  return (flags & m.masks->masks[index]) == 0;
}

Error cursor(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub <= 3) return sys_cursor_basic(c.t, sub, c.p, c.name);
  switch (sub) {
    case 4: {
      KZ3_TRY_READ(n, c.num(1));
      uint32_t cursor = 30;
      // Numbers 0 to 6 give 30 to 42 in steps of two, 8 gives 44, and 13 to 16 give 46 to 52: 14
      // becomes 20 + 28 = 48. Any other number warns and, if the warning returns no error, loads
      // 30.
      if (n <= 6) cursor = 30 + 2 * n;
      else if (n == 8) cursor = 44;
      else if (n >= 13 && n <= 16) cursor = 20 + 2 * n;
      else KZ3_TRY(brenn_warn(c.d, 48, n));
      return c.command(GameCommand(bcmd::LoadCursor).f(0, cursor).f(1, 2).c);
    }
    // Sub-functions 5, 7 and 8 clear, return and set a number kept in the driver record; they send
    // no engine command. Sub-function 6 answers 0 whatever that number is.
    case 5: c.d.cursor_value = 0; return Error::None;
    case 6: return c.result16(0);
    case 7: return c.result32(c.d.cursor_value);
    case 8: {
      KZ3_TRY_READ(v, c.num(1));
      c.d.cursor_value = v;
      return Error::None;
    }
    default: return brenn_error(c.d, 155, sub);
  }
}

// Packs group and member into one number with ten per group: group 3, member 4 gives 34. The group
// is checked before the multiplication, which keeps 10 * group at 990 or less.
Result<uint32_t> anim_number(BrennCall& c) {
  KZ3_TRY_READ(group, c.num_as(1, "vm_anim_param"));
  KZ3_TRY_READ(member, c.num_as(2, "vm_anim_param"));
  if (group >= 100) return brenn_error(c.d, 156, group, member);
  return member + 10 * group;
}

Error anim(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub > 8) return brenn_error(c.d, 157, sub);
  // Sub-functions 5 to 7 act on no single animation, so they are settled before anim_number reads
  // parameters 1 and 2, which a script need not pass for them.
  if (sub == 5) return c.command(GameCommand(bcmd::StopAllAtHalt).c);
  if (sub == 6) return c.command(GameCommand(bcmd::StopAll).c);
  if (sub == 7) return c.run(brenn_request(brenn_req::AnimRepoint));
  KZ3_TRY_READ(n, anim_number(c));
  switch (sub) {
    case 0: return c.command(GameCommand(bcmd::StartStream).f(0, n).f(1, n).c);
    case 1: return c.command(GameCommand(bcmd::StartSlot).f(0, n).c);
    case 2: return c.command(GameCommand(bcmd::StopSlotAtHalt).f(0, n).c);
    case 3: return c.command(GameCommand(bcmd::StopSlot).f(0, n).c);
    case 4: return c.run(brenn_request(brenn_req::AnimWait, n));
    default: return c.run(brenn_request(brenn_req::AnimDraw, n));
  }
}

// Sub-function 2: the file's bytes [128, save length) are applied only as
// a whole span; a missing file changes nothing.
Error load_variables(BrennCall& c, SaveBackend& b, std::string_view name) {
  VmMemory& m = c.mem();
  const uint32_t length = m.layout->save_length;
  // This check has to come first: the lengths are unsigned, and length - 128 would wrap to a huge
  // count for a shorter save area.
  if (length < 128) return Error::OutOfBounds;
  if (!vm_mem_fits(m, 128, length - 128)) return Error::OutOfBounds;
  // The buffer is as long as the whole save area so that a file offset is also a buffer offset;
  // its first 128 bytes are never copied to the image.
  Result<OwnedBytes> staging = OwnedBytes::make(c.d.allocator, length);
  if (!staging.ok()) return staging.error;
  uint8_t* buf = staging.value.data();
  const SaveIo io = savedata_read(b, name, {buf, length}, 128, length - 128);
  KZ3_TRY(io.error);
  if (!io.found) return Error::None;
  // A failed or short read returns here, before the copy, so the VM image is never left half
  // loaded.
  if (io.failed || io.count != length - 128) return Error::IndeterminateSaveData;
  std::memcpy(m.image + 128, buf + 128, length - 128);
  return vm_memory_setup(m);
}

Error savedata(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  // With 4, 5 and everything above 6 refused here, the default case of the switch below can only
  // be sub-function 3.
  if (sub == 4 || sub == 5 || sub > 6) return brenn_error(c.d, 158, sub);
  VmMemory& m = c.mem();
  // Clears image bytes 128 to 2175 without touching a file, which is why it comes before the
  // backend check and works with no save backend wired.
  if (sub == 6) {
    if (!vm_mem_fits(m, 128, 2048)) return Error::OutOfBounds;
    std::memset(m.image + 128, 0, 2048);
    return Error::None;
  }
  if (!c.d.save)
    return sys_missing_route(c.t, "the brenn save backend is not wired", Error::UnboundOperation);
  SaveBackend& b = *c.d.save;
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(formatted, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  // Number 3 gives FLAG03. At most seven characters go into the eight zeroed bytes, so the name
  // stays terminated; the view points into this array and must not outlive the function.
  char buf[8] = {};
  std::memcpy(buf, formatted.data(), formatted.size() < 7 ? formatted.size() : 7);
  const std::string_view name(buf);
  const uint32_t length = m.layout->save_length;
  switch (sub) {
    case 0: return savedata_load_slot(b, name);
    case 1: {
      // The file gets the image from byte 0, although sub-function 2 restores only from byte 128
      // on; both use the same file offsets.
      if (!vm_mem_fits(m, 0, length)) return Error::OutOfBounds;
      return savedata_write(b, name, {m.image, length}, 0, length).error;
    }
    case 2: return load_variables(c, b, name);
    default: return savedata_save_union_var4(b, name);
  }
}

// Clears the whole field before copying at most 31 characters, so a short name is never followed
// by the tail of a longer earlier one.
void store_music(BrennDriver& d, std::string_view name) {
  const size_t n = name.size() < 31 ? name.size() : 31;
  std::memset(d.menu.music_name, 0, sizeof d.menu.music_name);
  std::memcpy(d.menu.music_name, name.data(), n);
}

Error frame_then_sleep(BrennCall& c, uint32_t ms) {
  KZ3_TRY(c.frame());
  return brenn_sleep(c.t, ms);
}

Result<bool> channel_plays(BrennCall& c, uint32_t channel) {
  if (!c.t.channel_active) return Error::UnboundOperation;
  KZ3_TRY_READ(on, c.t.channel_active(c.t.context, channel));
  return on != 0;
}

// Sends the fade, then polls until the channel falls silent or Shift is held. Shift ends only the
// waiting; no stop command is sent for the channel.
Error fade_wait(BrennCall& c, uint32_t channel) {
  KZ3_TRY(c.command(game_fade_command(channel, -5000, 500, 1, 0)));
  for (;;) {
    KZ3_TRY_READ(plays, channel_plays(c, channel));
    if (!plays) return Error::None;
    KZ3_TRY_READ(shift, brenn_held(c.t, kInputShift));
    if (shift) return Error::None;
    KZ3_TRY(frame_then_sleep(c, 16));
  }
}

Error audio(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  std::string_view name;
  // The remembered music name is changed before the flag test below, so it follows the script's
  // requests even while music is switched off.
  if (sub == 1 || sub == 2 || sub == 7) c.d.menu.music_name[0] = 0;
  if (sub == 0 || sub == 3) {
    KZ3_TRY_READ(s, c.str(1));
    name = s;
  }
  if (sub == 0) store_music(c.d, name);
  // This one flag gates the whole call, the sounds on channel 1 included. While it is clear, even
  // an unknown sub-function returns without an error.
  KZ3_TRY_READ(off, bit_off(c.mem(), kFlagMusic));
  if (off) return Error::None;
  switch (sub) {
    case 0: return c.command(game_play_command(bcmd::PlayMusic, name, 1));
    case 1: return c.command(game_fade_command(0, -5000, 2000, 1, 0));
    case 2: return c.command(GameCommand(bcmd::StopChannel).f(0, 0).c);
    case 3: return c.command(game_play_command(bcmd::PlaySound, name, 0));
    case 4: return c.command(GameCommand(bcmd::StopChannel).f(0, 1).c);
    case 5: return c.command(game_fade_command(1, -5000, 2000, 1, 0));
    case 7: return fade_wait(c, 0);
    case 8: return fade_wait(c, 1);
    // Unlike fade_wait, this loop does not look at Shift: it lasts until channel 1 stops or a step
    // fails.
    case 9:
      for (;;) {
        KZ3_TRY_READ(plays, channel_plays(c, 1));
        if (!plays) return Error::None;
        KZ3_TRY(frame_then_sleep(c, 16));
      }
    default: return brenn_error(c.d, 159, sub);
  }
}

Error voice(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  // The flag is tested before the sub-function is checked, so with voices off neither the name is
  // read nor a wrong number warned about.
  KZ3_TRY_READ(off, bit_off(c.mem(), kFlagVoice));
  if (off) return Error::None;
  if (sub == 1) return c.command(GameCommand(bcmd::StopChannel).f(0, 4).c);
  if (sub != 0 && sub != 2) return brenn_warn(c.d, 49, sub);
  KZ3_TRY_READ(name, c.str(1));
  KZ3_TRY(c.run(brenn_request(brenn_req::Voice, BrennNameArgs{name.data(), name.size()})));
  if (sub == 0) return Error::None;
  // Sub-function 2 plays and then waits on channel 4, the channel that sub-function 1 stops, one
  // frame and 50 ms at a time.
  for (;;) {
    KZ3_TRY_READ(plays, channel_plays(c, 4));
    if (!plays) return Error::None;
    KZ3_TRY(frame_then_sleep(c, 50));
  }
}

// Asked by the display fade as it runs: answers 0 while Shift is held and 1 otherwise. The context
// must be the service table, as display passes it.
EffectProgressAnswer fade_progress(void* ctx, float) {
  auto& t = *static_cast<EngineServiceTable*>(ctx);
  Result<uint8_t> shift = brenn_held(t, kInputShift);
  if (!shift.ok()) return {shift.error, 0};
  return {Error::None, uint8_t(shift.value ? 0 : 1)};
}

Error display(BrennCall& c) {
  // Animations stop before the sub-function is even read, so a call with a wrong number has
  // stopped them too.
  KZ3_TRY(c.command(GameCommand(bcmd::StopAll).c));
  KZ3_TRY_READ(sub, c.sub());
  // The count includes the sub-function itself: a lone 0 requests Shown, while 0 with any further
  // parameter requests FadedOut.
  if (sub == 0)
    return c.run(brenn_request(c.p.count < 2 ? brenn_req::Shown : brenn_req::FadedOut));
  if (sub > 2) return brenn_error(c.d, 160, sub);
  if (!c.d.exec) return Error::UnboundOperation;
  const EffectProgress progress{&c.t, fade_progress, 1};
  // With no colour parameter the fade gets a null colour pointer; sub-functions 1 and 2 take the
  // same path from here.
  if (c.p.count == 1) return brenn_display_fade(*c.d.exec, c.d, nullptr, 1000, progress);
  KZ3_TRY_READ(colour, c.num(1));
  return brenn_display_fade(*c.d.exec, c.d, &colour, 1000, progress);
}

// At most one in four one-row copies waits, 4 ms after the last that did.
Error copy_pacing(BrennCall& c) {
  KZ3_TRY_READ(y1, c.num_as(2, "brenn_graphics"));
  KZ3_TRY_READ(y2, c.num_as(4, "brenn_graphics"));
  if (y1 != y2) return Error::None;
  BrennDriver& d = c.d;
  // Only a count of 0 looks at the clock. With the last tick at 1000 and the time now 1001, 1 ms
  // has passed, so it sleeps 3 ms and records 1004 without reading the clock again. The unsigned
  // subtraction stays right when the tick counter wraps.
  if (d.pacing_count == 0) {
    KZ3_TRY_READ(now, brenn_ticks(c.t));
    uint32_t t = now;
    const uint32_t passed = t - d.pacing_tick;
    if (passed <= 3) {
      KZ3_TRY(brenn_sleep(c.t, 4 - passed));
      t += 4 - passed;
    }
    d.pacing_tick = t;
  }
  d.pacing_count = (d.pacing_count + 1) % 4;
  return Error::None;
}

Error crossfade(BrennCall& c) {
  KZ3_TRY_READ(a, c.num_as(5, "brenn_graphics_crossfade"));
  KZ3_TRY_READ(b, c.num_as(8, "brenn_graphics_crossfade"));
  const GfxRect screen{0, 0, 640, 480};
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  uint32_t mark = t0;
  // Alpha runs 0, 8 and so on to 248, which makes 32 steps at a pace of 33 ms, about one second.
  // Full strength comes from the plain copy after the loop.
  for (uint32_t alpha = 0; alpha < 256; alpha += 8) {
    KZ3_TRY_READ(ctrl, brenn_held(c.t, kInputCtrl));
    // Ctrl leaves only the loop; the copy after it still runs, so a skipped fade ends on the
    // finished picture.
    if (ctrl) break;
    // Surface b is copied afresh at every step, because blending onto the previous step's result
    // would add the blends up.
    KZ3_TRY(c.command(game_copy_command(bcmd::Copy, screen, b, {0, 0}, 0)));
    KZ3_TRY(c.command(game_copy_command(bcmd::Blend, screen, a, {0, 0}, 0, alpha)));
    KZ3_TRY(c.frame());
    KZ3_TRY(brenn_pace(c.t, &mark, 33));
  }
  return c.command(game_copy_command(bcmd::Copy, screen, a, {0, 0}, 0));
}

Error graphics(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    // Pacing follows the copy, so the wait delays the script and not the copy itself. Only
    // sub-functions 0 and 1 are paced.
    case 0: KZ3_TRY(sys_common(c.t, 8, c.p)); return copy_pacing(c);
    case 1: KZ3_TRY(sys_common(c.t, 9, c.p)); return copy_pacing(c);
    case 2: return sys_common(c.t, 11, c.p);
    case 3: return sys_common(c.t, 12, c.p);
    case 4: return sys_common(c.t, 13, c.p);
    case 5: return sys_common(c.t, 18, c.p);
    case 6: return sys_common(c.t, 14, c.p);
    case 7: return crossfade(c);
    default: return Error::None;
  }
}

Error wait(BrennCall& c) {
  // An explicit 0 becomes a 16 ms sleep with no engine frame; a missing parameter is not taken as
  // 0 and goes to the shared wait.
  if (c.has(0)) {
    KZ3_TRY_READ(v, c.num(0));
    if (v == 0) return brenn_sleep(c.t, 16);
  }
  return sys_common(c.t, 19, c.p);
}

// Rows 388 to 459 over the full width. Clearing and marking share this rectangle, so that what was
// erased is also what gets redrawn.
constexpr GfxRect kBand{0, 388, 640, 72};

Error mark_band(BrennCall& c) {
  return c.run(brenn_request(brenn_req::RectDirty, BrennRectArgs{0, kBand, 0}));
}

Error overlay(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 0:
      c.d.menu.message_on_overlay = 1;
      return mark_band(c);
    case 1:
    // Both empty the band, drop the flag that the update step's overlay query reads, and switch
    // the overlay off; 3 also marks the band for redrawing.
    case 3: {
      BrennSurfaceFillArgs a;
      a.overlay = 0;
      a.rect = kBand;
      a.site = 16;
      KZ3_TRY(c.run(brenn_request(brenn_req::SurfaceFill, a)));
      c.d.menu.message_on_overlay = 0;
      KZ3_TRY(c.run(brenn_request(brenn_req::OverlayOff, uint32_t{0})));
      return sub == 3 ? mark_band(c) : Error::None;
    }
    default: return brenn_warn(c.d, 52, sub);
  }
}

// Runs the same shared routine as System 13, but with the far-call flag set around it and the
// result preset to 0.
Error strlen_call(BrennCall& c) {
  VmMemory& m = c.mem();
  KZ3_TRY(vm_flag_set(m, kFlagFarCall));
  KZ3_TRY(c.result32(0));
  KZ3_TRY(sys_common(c.t, 23, c.p));
  return vm_flag_clear(m, kFlagFarCall);
}

Error menu(BrennCall& c, bool save) {
  KZ3_TRY_READ(sub, c.sub());
  BrennMenuContext& m = c.d.menu;
  uint8_t& enabled = save ? m.save_allowed : m.load_allowed;
  uint8_t& opened = save ? m.save_requested : m.load_requested;
  switch (sub) {
    // Only raises the request flag; no menu runs inside the call. When the menu is not allowed the
    // flag stays as it was, and the script gets no error for that.
    case 0:
      if (enabled) {
        if (m.sound == 1) KZ3_TRY(brenn_play_builtin_se(c.d, "winopn.wav"));
        opened = 1;
        return Error::None;
      }
      return m.sound == 1 ? brenn_play_builtin_se(c.d, "error.wav") : Error::None;
    case 1: {
      KZ3_TRY_READ(v, c.num(1));
      enabled = uint8_t(v);
      return Error::None;
    }
    case 2: opened = 0; return Error::None;
    case 3: return c.result16(opened);
    default: {
      const std::string_view label = save ? "SaveMenu" : "LoadMenu";
      GameDiagnostic g;
      g.payload.put_text(0, label.data(), label.size());
      g.payload.put_u32(16, sub);
      g.kind = 164;
      const Error e = c.run(brenn_request(brenn_req::Diagnostic, g));
      // An unknown sub-function is fatal here: even if the diagnostic returns without an error,
      // the call still fails.
      return e == Error::None ? Error::FatalCallbackReturned : e;
    }
  }
}

Error message(BrennCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub == 0) {
    c.d.menu.hide_available = 1;
    return Error::None;
  }
  if (sub != 1) return brenn_warn(c.d, 53, sub);
  KZ3_TRY_READ(ctrl, brenn_held(c.t, kInputCtrl));
  if (ctrl) {
    // A set engine_b must point to a uint32_t, which is taken as the sleep in milliseconds;
    // without it the sleep is 16.
    const uint32_t delay = c.t.engine_b ? *static_cast<const uint32_t*>(c.t.engine_b) : 16;
    KZ3_TRY(frame_then_sleep(c, delay));
  }
  c.d.menu.hide_available = 0;
  return Error::None;
}

std::string_view report_name(uint32_t n) {
  switch (n) {
    case 2: return "brenn_cursor";
    case 3: return "brenn_anim";
    case 4: return "brenn_savedata";
    case 5: return "brenn_audio";
    case 6: return "brenn_voice";
    case 9: return "brenn_display";
    case 10: return "brenn_graphics";
    case 20: return "brenn_dungeon";
    case 22: return "brenn_item_window";
    case 23: return "brenn_overlay";
    case 25:
    case 26: return "brenn_menu";
    case 27: return "brenn_message";
    default: return "brenn_system";
  }
}

}  // namespace

Error brenn_system_call(BrennDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  BrennCall c{d, *t, p, report_name(n)};
  switch (n) {
    // Script numbers and shared routine numbers differ, so each pair must be kept as written:
    // System 0 runs routine 2 and System 16 runs routine 28.
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return sys_common(*t, 6, p);
    case 8: return sys_common(*t, 7, p);
    case 9: return display(c);
    case 10: return graphics(c);
    case 11: return wait(c);
    case 12: return sys_common(*t, 22, p);
    case 13: return sys_common(*t, 23, p);
    case 14: return sys_common(*t, 24, p);
    case 15: return sys_common(*t, 25, p);
    case 16: return sys_common(*t, 28, p);
    case 18: return sys_common(*t, 26, p);
    case 20: return brenn_dungeon(c);
    case 22: return brenn_item_window(c);
    case 23: return overlay(c);
    case 24: return strlen_call(c);
    case 25: return menu(c, true);
    case 26: return menu(c, false);
    case 27: return message(c);
    // Reached by 17, 19, 21 and everything above 27.
    default: return Error::UnimplementedSystemCall;
  }
}

Error brenn_system(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return brenn_system_call(*static_cast<BrennDriver*>(payload), n, p);
}

}  // namespace kz3
