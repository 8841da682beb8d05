// games/glimt2/glimt2_system.cpp: glimt2's System handler: the cursor,
// animation, save-data, audio, voice, palette, graphics, map and backlog
// families, the key wait, and the shared System operations it hands on.
#include <SDL_surface.h>

#include <cstring>

#include "games/glimt2/glimt2_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

using namespace glimt2_detail;

// --- Cursor, animation ------------------------------------------------------------

Error cursor(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::ShowCursor);
    case 1: return c.send(EngineCommandKind::HideCursor);
    case 3: return sys_common(c.t, 4, c.p);
    case 4: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.send(EngineCommandKind::WarpPointer, CmdPair{x, y});
    }
    case 5: {
      KZ3_TRY_READ(n, c.num(1));
      return c.send(EngineCommandKind::LoadCursor, CmdPair{n * 2, 2});
    }
    // report never answers None, so an unknown sub-command fails the call even when the host let
    // the diagnostic pass.
    default: return report(c, kCursorKind, sub);
  }
}

Error anim(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(slot, c.num(1));
      return c.send(EngineCommandKind::StartStream, CmdPair{slot, slot});
    }
    case 1:
    case 2:
    case 3: {
      static constexpr EngineCommandKind kOps[] = {EngineCommandKind::StartSlot,
                                                   EngineCommandKind::StopSlotAtHalt,
                                                   EngineCommandKind::StopSlot};
      KZ3_TRY_READ(slot, c.num(1));
      return c.send(kOps[sub - 1], CmdValue{slot});
    }
    case 4: {
      KZ3_TRY_READ(slot, c.num(1));
      // This call blocks: the executor runs frames until the slot has stopped, where the stop
      // cases above just send a command.
      Glimt2Command g = command(Glimt2Tag::RunSlotToEnd);
      g.slot = slot;
      return c.exec(g);
    }
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    case 7: return c.exec(command(Glimt2Tag::RestartAnimations));
    default: return report(c, kAnimKind, sub);
  }
}

// --- Save data -----------------------------------------------------------------------

Error savedata(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // Checked before the backend and the number, so an unknown sub-command is reported as such even
  // without a save backend.
  if (sub > 2) return report(c, kSaveDataKind, sub);
  if (!c.d.saves)
    return sys_missing_route(c.t, "glimt2's save backend is not wired", Error::UnboundOperation);
  SaveBackend& b = *c.d.saves;
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  // At least two digits: number 5 gives FLAG05 and 12 gives FLAG12.
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  VmMemory& m = c.mem();
  const uint32_t n = m.layout->save_length;
  switch (sub) {
    case 0: return savedata_load_slot(b, name);
    case 1:
      if (!vm_mem_fits(m, 0, n)) return Error::OutOfBounds;
      return savedata_write(b, name, {m.image, static_cast<size_t>(n)}, 0, n).error;
    default:
      // Bytes 128 on, whole or not at all: a short file leaves VM memory
      // as it was.
      if (n < 128) return Error::OutOfBounds;
      // n is at least 128 by now, so n - 128 cannot wrap; with a length of 128 it is 0.
      KZ3_TRY(savedata_read_span(b, name, 128, n - 128));
      return vm_memory_setup(m);
  }
}

// --- Audio, voice --------------------------------------------------------------------

Error audio(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
    }
    case 1:
    case 2:
      return c.send(EngineCommandKind::ChannelVolumeChange,
                    CmdVolumeChange{0, -5000, sub == 1 ? 1000u : 250u, 0, 1, 0});
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), 0});
    }
    case 4: {
      Glimt2Command g = command(Glimt2Tag::SeFade);
      g.level = -5000;
      g.duration = 250;
      // Channel 0 here is the command's own count; the executor adds 1 and fades audio channel 1.
      g.channel = 0;
      g.stop = 1;
      return c.exec(g);
    }
    default: return report(c, kAudioKind, sub);
  }
}

Error voice(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0:
    case 2: {
      KZ3_TRY_READ(name, c.str(1));
      // The command's channel stays at its default. The loop below watches channel 4, which is
      // where the executor puts voice channel 0.
      Glimt2Command g = command(Glimt2Tag::VoicePlay);
      g.text = name;
      KZ3_TRY(c.exec(g));
      if (sub == 0) return Error::None;
      // Tested after the voice was sent, so without this service sub 2 fails with the voice
      // already requested.
      if (!c.t.channel_active)
        return sys_missing_route(c.t, "the channel-activity service is not wired",
                                 Error::UnboundOperation);
      uint32_t mark = 0;
      while (true) {
        // Asked before the wait, so a voice that did not start, or has ended, returns without
        // spending a frame.
        KZ3_TRY_READ(active, c.t.channel_active(c.t.context, 4));
        if (!active) return Error::None;
        KZ3_TRY(sys_wait_frame(c.t, &mark));
      }
    }
    case 1: return c.exec(command(Glimt2Tag::VoiceStop));
    default: return report(c, kVoiceKind, sub);
  }
}

// --- Palette -------------------------------------------------------------------------

Error read_display_palette(Call& c, uint8_t* vm) {
  if (!c.d.state || !c.d.state->gfx)
    return sys_missing_route(c.t, "the graphics context is not wired", Error::UnboundOperation);
  const auto* rgb = reinterpret_cast<const uint8_t*>(c.d.state->gfx->palette.entries);
  // Covers all 256 display entries, beyond the 236 that a fade of the default range moves, so the
  // whole VM palette follows what is shown.
  return sys_hook_palette_read({rgb, kPaletteBytes}, {vm, kPaletteBytes}, 0, 256);
}

Error fade(Call& c, const uint8_t* vm, uint32_t first, uint32_t count, uint32_t ms) {
  return c.send(EngineCommandKind::FadePalette, CmdFadePalette{vm, first, count, ms});
}

Error palette_sub(Call& c, uint8_t* vm, uint32_t sub) {
  switch (sub) {
    case 1:
      if (c.has(1)) {
        KZ3_TRY_READ(v, c.num(1));
        // The low byte of the parameter fills all four bytes of entries 0 to 235, so colours
        // become a grey: 0 is black and 255 white. Entries 236 to 255 are left alone.
        std::memset(vm, static_cast<uint8_t>(v), kShown * 4);
      }
      return fade(c, vm, 0, kShown, 400);
    case 2: {
      KZ3_TRY_READ(first, c.num(1));
      KZ3_TRY_READ(count, c.num(2));
      return fade(c, vm, first, count, 400);
    }
    case 5: {
      KZ3_TRY_READ(first_u, c.num(1));
      KZ3_TRY_READ(count_u, c.num(2));
      // Read as signed so that a negative number is refused, and summed in 64 bits so that the sum
      // cannot overflow. First 250 with count 6 reaches 256 and passes; count 7 does not.
      const int64_t first = static_cast<int32_t>(first_u), count = static_cast<int32_t>(count_u);
      if (first < 0 || count < 0 || first + count > 256) return Error::InvalidPaletteRange;
      Glimt2Command set = command(Glimt2Tag::PaletteSet);
      set.data = vm + 4 * first;
      set.data_length = static_cast<uint64_t>(count) * 4;
      set.first = static_cast<uint32_t>(first);
      set.count = static_cast<uint32_t>(count);
      KZ3_TRY(c.exec(set));
      Glimt2Command show = command(Glimt2Tag::PaletteApply);
      show.first = set.first;
      show.count = set.count;
      return c.exec(show);
    }
    case 6: {
      Glimt2UpdateState& u = c.d.update;
      for (uint32_t i = 0; i < kShown; ++i) {
        // Bytes 0 and 2 change places, as the VM keeps blue first and the target keeps red first.
        u.target[i][0] = vm[4 * i + 2];
        u.target[i][1] = vm[4 * i + 1];
        u.target[i][2] = vm[4 * i];
        u.target[i][3] = vm[4 * i + 3];
      }
      if (!c.t.ticks)
        return sys_missing_route(c.t, "the clock service is not wired", Error::UnboundOperation);
      KZ3_TRY_READ(now, c.t.ticks(c.t.context));
      u.fade_ms = now;
      // Switched on last, once target and start time are in place. A missing or failing clock
      // returns earlier, with the new target stored but this flag unchanged.
      u.fade_active = 1;
      return Error::None;
    }
    case 7: {
      KZ3_TRY_READ(p1, c.num(1));
      // 255 chooses the fade that moves one unit a round; other values give a length of p1 times
      // 50, so 8 gives 400.
      if (p1 == 255) {
        EffectVariant v = glimt2_effect_variant(c.d);
        return palette_fade_to_vm(v);
      }
      return fade(c, vm, 0, kShown, static_cast<uint32_t>(uint64_t{p1} * 50));
    }
    default: return report(c, kPaletteKind, sub);
  }
}

Error palette(Call& c) {
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kVmPaletteOffset, 2 * kPaletteBytes)) return Error::OutOfBounds;
  uint8_t* vm = m.image + kVmPaletteOffset;
  uint8_t* backup = m.image + kVmSavedPaletteOffset;
  KZ3_TRY_READ(save, vm_flag_test(m, kFlagPaletteBackup));
  // Saved before the sub-command is read, so the copy holds the palette as it was before this call
  // changed it.
  if (save) std::memcpy(backup, vm, kPaletteBytes);
  KZ3_TRY_READ(sub, c.num(0));
  KZ3_TRY(palette_sub(c, vm, sub));
  // After these three fades the VM palette is read back from the display; subs 5 and 6 leave the
  // VM palette as it is.
  if (sub == 1 || sub == 2 || sub == 7) KZ3_TRY(read_display_palette(c, vm));
  // Reached when the sub-command succeeded; an earlier error returns with the VM palette not
  // restored. With both flags set, the call shows its colours and leaves the VM palette as it
  // found it.
  KZ3_TRY_READ(restore, vm_flag_test(m, kFlagPaletteLoad));
  if (restore) std::memcpy(vm, backup, kPaletteBytes);
  return Error::None;
}

// --- Graphics ------------------------------------------------------------------------

Error pixel_crossfade(Call& c) {
  uint32_t v[8];
  for (uint32_t i = 0; i < 8; ++i) {
    // Call parameters 1 to 8 in order: left, top, right, bottom, source slot, target x, target y,
    // target slot. A failed read returns before anything is drawn.
    KZ3_TRY_READ(n, c.num_as(i + 1, "glimt2_pixel_crossfade"));
    v[i] = n;
  }
  const auto s = [](uint32_t n) { return static_cast<int32_t>(n); };
  // The inclusive size in 64 bits: one that leaves the 32-bit range is refused.
  const int64_t w = int64_t{s(v[2])} - s(v[0]) + 1, h = int64_t{s(v[3])} - s(v[1]) + 1;
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
    return Error::CoordinateOverflow;
  Glimt2Command g = command(Glimt2Tag::ProgressiveCopy);
  // Edges are inclusive, so left 0 and right 639 give a width of 640.
  g.rect = {s(v[0]), s(v[1]), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  g.src = v[4];
  g.point = {s(v[5]), s(v[6])};
  g.dst = v[7];
  g.param_a = 255;
  g.param_b = 10;
  return c.exec(g);
}

Error graphics(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return sys_common(c.t, 8, c.p);
    case 1: return sys_common(c.t, 9, c.p);
    case 2: return sys_common(c.t, 11, c.p);
    case 4: return sys_common(c.t, 13, c.p);
    case 5: return pixel_crossfade(c);
    case 6: return sys_common(c.t, 14, c.p);
    default: return report(c, kGraphicsKind, sub);
  }
}

// --- Map -----------------------------------------------------------------------------

// The status panel's requests are game commands in their 48-byte form;
// only the map command (tag 11 at byte 40: p1, p2, p3, kind) is sent.
Error panel_request(void* user, const uint8_t* q, size_t size) {
  const Call& c = *static_cast<const Call*>(user);
  // Byte 40 must exist before the tag is read, and that length also covers the 13 bytes read
  // below.
  if (size < 41 || q[40] != static_cast<uint8_t>(Glimt2Tag::Map)) return Error::InvalidArgument;
  uint32_t v[3];
  std::memcpy(v, q, sizeof v);
  return c.map(q[12], v[0], v[1], v[2]);
}

Error status_redraw(Call& c) {
  Glimt2MapRecord rec{&c.t, &c, panel_request};
  return glimt2_map_status_panel(rec);
}

Error top_copy(Call& c) {
  return c.send(engine_command(EngineCommandKind::Copy, CmdCopy{{0, 0, 640, 80}, 4, {0, 8}, 0}));
}

// One sub-command of the System call: kind is the executor's map sub-command and numbers is how
// many call parameters it takes. Row 5, {4, 2}, sends parameters 1 and 2 as p1 and p2 of kind 4,
// which sets a sprite script.
struct MapRow {
  uint8_t kind;
  uint8_t numbers;
};
// By sub-command 0..22; kind 0xFF: handled apart or not implemented.
constexpr MapRow kMapRows[] = {
    {0, 0}, {1, 3}, {2, 0}, {0xFF, 0}, {3, 0}, {4, 2}, {5, 0}, {6, 2}, {0xFF, 0}, {7, 0},
    {0xFF, 0}, {0xFF, 0}, {9, 1}, {10, 0}, {11, 2}, {12, 3}, {13, 0}, {14, 0}, {0xFF, 0},
    {0xFF, 0}, {15, 2}, {16, 0}, {17, 2},
};

Error map(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 8: {
      // In this order the executor ticks the map, loads the tiles and places the sprites; the copy
      // and the status panel follow once all three have succeeded.
      for (uint8_t k : {7, 2, 5}) KZ3_TRY(c.map(k));
      KZ3_TRY(top_copy(c));
      KZ3_TRY(status_redraw(c));
      KZ3_TRY_READ(v, vm_mem_read16(c.mem(), vm_var16_offset(c.mem(), kSysResultVar)));
      if (v == 0xFFFE) return c.send(EngineCommandKind::WaitRelease, CmdValue{1});
      return Error::None;
    }
    case 10: return status_redraw(c);
    case 11:
      KZ3_TRY(top_copy(c));
      return status_redraw(c);
  }
  if (sub >= std::size(kMapRows) || kMapRows[sub].kind == 0xFF) return report(c, kMapKind, sub);
  const MapRow row = kMapRows[sub];
  // Parameters a row does not read stay 0. Sub 21 reads none, so kind 16 acts on sprite 0.
  uint32_t args[3] = {};
  for (uint32_t i = 0; i < row.numbers; ++i) {
    KZ3_TRY_READ(v, c.num(i + 1));
    args[i] = v;
  }
  // A script is not given to a sprite while a path walk runs.
  if (sub == 5 && c.d.state && glimt2_path_walk_active(*c.d.state)) return Error::None;
  return c.map(row.kind, args[0], args[1], args[2]);
}

// --- Backlog, key wait ---------------------------------------------------------------

Error backlog(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 4) return report(c, kBacklogKind, sub);
  if (!c.d.state)
    return sys_missing_route(c.t, "glimt2's backlog is not wired", Error::UnboundOperation);
  uint32_t index = 0;
  if (sub == 4) {
    KZ3_TRY_READ(n, c.num(1));
    index = n;
  }
  const Glimt2Answer a = glimt2_backlog(*c.d.state, sub, index);
  if (a.error != Error::None) return a.error;
  // One less than the answer is stored, so a 5 becomes 4; sub 4 stores its answer unchanged as 32
  // bits.
  if (sub == 3) return c.result16(a.value - 1);
  if (sub == 4) return c.result32(a.value);
  return Error::None;
}

Result<bool> either_down(Call& c) {
  KZ3_TRY_READ(activate, c.t.input_state(c.t.context, 0));
  if (activate) return true;
  KZ3_TRY_READ(cancel, c.t.input_state(c.t.context, 1));
  return cancel != 0;
}

Error key_wait(Call& c) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input service is not wired", Error::UnboundOperation);
  uint32_t mark = 0;
  // Waits for a press; a key already held at entry ends this loop at once, without a frame.
  while (true) {
    KZ3_TRY_READ(down, either_down(c));
    if (down) break;
    KZ3_TRY(sys_wait_frame(c.t, &mark));
  }
  // Waits until both inputs are up, so the press that ended the first loop is not still held when
  // the script goes on.
  while (true) {
    KZ3_TRY_READ(down, either_down(c));
    if (!down) return Error::None;
    KZ3_TRY(sys_wait_frame(c.t, &mark));
  }
}

// The slot names of System 0..20, which are the report names.
constexpr std::string_view kNames[] = {
    "sys_set_font_size", "sys_display_number", "glimt2_cursor", "glimt2_anim",
    "glimt2_savedata", "glimt2_audio", "glimt2_voice", "sys_load_file", "sys_load_image",
    "glimt2_palette", "glimt2_graphics", "sys_wait", "sys_set_text_colors_indexed_with_sysvar",
    "sys_farcall", "sys_get_cursor_segment", "sys_menu_get_no", "sys_get_time", "glimt2_map",
    "glimt2_backlog", "", "glimt2_sys_20"};

}  // namespace

void glimt2_driver_init(Glimt2Driver& d, EngineServiceTable* services, Glimt2State* state,
                        SaveBackend* saves) {
  d.services = services;
  d.state = state;
  d.saves = saves;
  d.exec = glimt2_exec_command;
  d.link.vm = services ? services->vm : nullptr;
  // link and vm_link point into the driver itself, so d must stay at its address after this call;
  // a copied or moved driver would still point at the old one.
  d.link.glimt2 = &d.update;
  d.vm_link = &d.link;
}

Error glimt2_system_call(Glimt2Driver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  // Keeps the index inside kNames, which has 21 entries. Number 19 passes this test but has no
  // case, so it ends in the same error at the bottom.
  if (n >= std::size(kNames)) return Error::UnimplementedSystemCall;
  Call c{d, t, p, kNames[n]};
  switch (n) {
    case 0: return sys_common(t, 2, p);
    case 1: return sys_common(t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return sys_common(t, 6, p);
    case 8: return sys_common(t, 7, p);
    case 9: return palette(c);
    case 10: return graphics(c);
    case 11: return sys_common(t, 19, p);
    case 12: return sys_common(t, 21, p);
    case 13: return sys_common(t, 23, p);
    case 14: return sys_common(t, 24, p);
    case 15: return sys_common(t, 25, p);
    case 16: return sys_common(t, 28, p);
    case 17: return map(c);
    case 18: return backlog(c);
    case 20: return key_wait(c);
  }
  return Error::UnimplementedSystemCall;
}

Error glimt2_system_slot(void* payload, uint32_t n, VmParams& p) {
  // payload has to be a Glimt2Driver: the cast below cannot check it, and null is the one bad
  // value caught here.
  if (!payload) return Error::IncompatibleDriverState;
  return glimt2_system_call(*static_cast<Glimt2Driver*>(payload), n, p);
}

}  // namespace kz3
