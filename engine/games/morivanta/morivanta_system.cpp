// games/morivanta/morivanta_system.cpp: morivanta's System handler: the cursor,
// animation, audio, voice, image, palette, graphics, map and backlog slots
// and the shared System operations it hands on.
#include "games/morivanta/morivanta_private.h"

#include <cstdint>

namespace kz3 {
namespace {

// The game catalogue's "not implemented" kinds of the slots.
constexpr uint16_t kCursorKind = 183, kAnimKind = 184, kAudioKind = 186, kVoiceKind = 187,
                   kPaletteKind = 188, kGraphicsKind = 189, kMapKind = 190, kBacklogKind = 191;

// 236 entries of four bytes are 944 bytes: the part of the 256-entry palette that the fills, fades
// and uploads below cover.
constexpr uint32_t kShownEntries = 236;

Error cursor(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::ShowCursor);
    case 1: return c.send(EngineCommandKind::HideCursor);
    case 3: {
      // The service is tested before either variable is written, so a call that can't be served
      // leaves both unchanged.
      if (!c.t.mouse_position)
        return sys_missing_route(c.t, "the pointer-position service is not wired",
                                 Error::UnboundOperation);
      int32_t x = 0, y = 0;
      KZ3_TRY(c.t.mouse_position(c.t.context, &x, &y));
      // The variables hold 16 bits, so a negative position wraps: -1 is stored as 65535.
      KZ3_TRY(vm_sysvar_write(c.mem(), SysVar::CursorX, static_cast<uint16_t>(x)));
      return vm_sysvar_write(c.mem(), SysVar::CursorY, static_cast<uint16_t>(y));
    }
    case 4: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.send(EngineCommandKind::WarpPointer, CmdPair{x, y});
    }
    case 5: {
      KZ3_TRY_READ(n, c.num(1));
      // The number is doubled on its way out: 3 sends the pair 6 and 2.
      return c.send(EngineCommandKind::LoadCursor, CmdPair{n * 2, 2});
    }
    default: return morivanta_report(c, kCursorKind, sub);
  }
}

Error anim(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  MorivantaRequest r;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(slot, c.num(1));
      // One parameter fills both halves of the pair, so the stream and the slot share a number.
      return c.send(EngineCommandKind::StartStream, CmdPair{slot, slot});
    }
    case 1:
    case 2:
    case 3: {
      // Indexed by sub - 1, so the order of the entries must follow sub-functions 1, 2 and 3.
      static constexpr EngineCommandKind kOps[] = {EngineCommandKind::StartSlot,
                                                   EngineCommandKind::StopSlotAtHalt,
                                                   EngineCommandKind::StopSlot};
      KZ3_TRY_READ(slot, c.num(1));
      return c.send(kOps[sub - 1], CmdValue{slot});
    }
    case 4: {
      KZ3_TRY_READ(slot, c.num(1));
      // The waits go through the executor because they have to run frames until the slot stops;
      // the plain starts and stops are only sent as engine commands.
      r.type = MorivantaReq::WaitSlot;
      r.slot = slot;
      return c.exec(r);
    }
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    case 7: r.type = MorivantaReq::RestartSlots; return c.exec(r);
    case 8: r.type = MorivantaReq::WaitAll; return c.exec(r);
    default: return morivanta_report(c, kAnimKind, sub);
  }
}

Error audio(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
    }
    case 1:
    case 2:
      // A fade of the channel's own stream (selector 0), stopping at the end.
      return c.send(EngineCommandKind::ChannelVolumeChange,
                    CmdVolumeChange{0, -5000, sub == 1 ? 250u : 3000u, 0, 1, 0});
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(n, c.num(2));
      return c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), n});
    }
    case 4:
    case 5: {
      KZ3_TRY_READ(n, c.num(1));
      MorivantaRequest r;
      // Sub-functions 4 and 5 share the channel number. The executor checks its range for the
      // fade, where channel 2 ends up as audio channel 3.
      r.channel = n;
      if (sub == 5) {
        r.type = MorivantaReq::SeStop;
      } else {
        r.type = MorivantaReq::SeFade;
        r.level = -5000;
        r.duration = 3000;
        r.flag_a = 1;
      }
      return c.exec(r);
    }
    default: return morivanta_report(c, kAudioKind, sub);
  }
}

// A flag mask of VM memory passes: 0xFFFF, or a bit shared with `flags`.
Result<bool> mask_passes(const VmMemory& m, uint32_t mask) {
  // Tested before the flags are read, so an undefined mask passes without touching the system
  // variable.
  if (mask == kFlagUndefined) return true;
  KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
  // One shared bit is enough: mask 6 with flags 2 passes, mask 4 with flags 2 does not. A mask of
  // 0 never passes.
  return (mask & flags) != 0;
}

Error voice(MvCall& c) {
  // Without a mask table voice counts as enabled, since kFlagUndefined always passes.
  const uint32_t mask = c.mem().masks ? c.mem().masks->voice_enable : kFlagUndefined;
  KZ3_TRY_READ(passes, mask_passes(c.mem(), mask));
  // A masked-out voice call succeeds without reading its parameters; sub-function 2 then leaves
  // the result variable as it was.
  if (!passes) return Error::None;
  KZ3_TRY_READ(sub, c.num(0));
  MorivantaRequest r;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      r.type = MorivantaReq::VoicePlay;
      r.name = name;
      return c.exec(r);
    }
    case 1: r.type = MorivantaReq::VoiceStop; return c.exec(r);
    // 4 is the audio channel to which the executor maps voice channel 0.
    case 2: return morivanta_result_playing(c, 4);
    default: return morivanta_report(c, kVoiceKind, sub);
  }
}

Error load_image(MvCall& c) {
  KZ3_TRY_READ(name, c.str(0));
  KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
  // The image goes onto an existing slot or nowhere.
  if (slot >= kGfxSlotCount) return Error::InvalidSurface;
  // All three services are checked before StopAll is sent, so a call that can't load leaves the
  // animations running.
  if (!c.t.asset_load || !c.t.cg_load || !c.t.asset_release)
    return sys_missing_route(c.t, "the engine's image loader is not wired",
                             Error::UnboundOperation);
  // Loading onto slot 0 or 1 stops the animations first, and a failure to do so cancels the load;
  // higher slots leave them running.
  if (slot <= 1) KZ3_TRY(c.send(EngineCommandKind::StopAll));
  return _sys_load_image(c.t, name, slot, 1);
}

// The palette read back from the screen into `dest` (entries [first, end)).
Error read_screen_palette(MvCall& c, uint8_t* dest, uint32_t first, uint32_t end) {
  if (!c.d.exec || !c.d.exec->gfx)
    return sys_missing_route(c.t, "the graphics context is not wired", Error::UnboundOperation);
  // The entries are handed on as raw bytes, so this depends on GfxColor being tightly packed.
  const auto* rgb = reinterpret_cast<const uint8_t*>(c.d.exec->gfx->palette.entries);
  return sys_hook_palette_read({rgb, kMorivantaPaletteBytes},
                               {dest, size_t{end - first} * 4}, first, end);
}

// The fade must go first, because the read-back then stores the screen's palette over the VM's
// copy. The fade covers 236 entries but all 256 are read back, so the last 20 are refreshed as
// well.
Error fade_to_vm_palette(MvCall& c, uint8_t* vm, uint32_t duration) {
  KZ3_TRY(c.send(EngineCommandKind::FadePalette, CmdFadePalette{vm, 0, kShownEntries, duration}));
  return read_screen_palette(c, vm, 0, 256);
}

Error palette_sub(MvCall& c, uint8_t* vm, uint32_t sub) {
  switch (sub) {
    case 1:
    case 7: {
      // Sub-function 7 has its duration in parameter 1, which moves the optional fill value to
      // parameter 2.
      const uint32_t fill_at = sub == 1 ? 1 : 2;
      uint32_t duration = 1000;
      if (sub == 7) {
        KZ3_TRY_READ(p1, c.num(1));
        // The units are 50 each: a parameter of 20 gives 1000, the fixed duration of sub-function
        // 1. The product is cut to 32 bits.
        duration = static_cast<uint32_t>(uint64_t{p1} * 50);
      }
      // One value goes into each byte of the first 236 entries, so 255 sets all 944 bytes to 255.
      // Without the parameter the fade goes to the palette already in VM memory.
      if (c.has(fill_at)) {
        KZ3_TRY_READ(v, c.num(fill_at));
        std::memset(vm, static_cast<uint8_t>(v), kShownEntries * 4);
      }
      return fade_to_vm_palette(c, vm, duration);
    }
    case 5: {
      KZ3_TRY_READ(first, c.num(1));
      KZ3_TRY_READ(count, c.num(2));
      // Refused past the palette's end before anything is uploaded.
      if (uint64_t{first} + count > 256) return Error::PaletteStorageBounds;
      // The upload takes all 236 entries whatever range was asked for; `first` and `count` only
      // limit the update that follows.
      MorivantaRequest r;
      r.type = MorivantaReq::PaletteSet;
      r.colours = vm;
      r.colours_length = kShownEntries * 4;
      r.first = 0;
      r.count = kShownEntries;
      KZ3_TRY(c.exec(r));
      // Sent only once the upload has succeeded. The executor also marks the screen dirty as part
      // of this request.
      MorivantaRequest u;
      u.type = MorivantaReq::PaletteUpdate;
      u.first = first;
      u.count = count;
      return c.exec(u);
    }
    default: return morivanta_report(c, kPaletteKind, sub);
  }
}

// Wraps the sub-function in an optional backup before and restore after, each under its own VM
// flag. The backup lives in the driver between calls, so a restore without a backup in the same
// call brings back an earlier one.
Error palette(MvCall& c) {
  KZ3_TRY_READ(vm, c.vm_palette());
  VmMemory& m = c.mem();
  KZ3_TRY_READ(save, vm_flag_test(m, kFlagPaletteBackup));
  // Must run before palette_sub, which may overwrite the VM palette with a fill or with the
  // screen's colours.
  if (save) std::memcpy(c.d.palette_save, vm, kMorivantaPaletteBytes);
  KZ3_TRY_READ(sub, c.num(0));
  // An error returns from here, so the restore below happens only after a sub-function that
  // succeeded.
  KZ3_TRY(palette_sub(c, vm, sub));
  KZ3_TRY_READ(restore, vm_flag_test(m, kFlagPaletteLoad));
  if (restore) std::memcpy(vm, c.d.palette_save, kMorivantaPaletteBytes);
  return Error::None;
}

Error pixel_crossfade(MvCall& c, bool masked) {
  // Parameters 1 to 8 in order: the left, top, right and bottom edges, the source slot, the
  // destination x and y, and the destination slot.
  uint32_t v[8];
  for (uint32_t i = 0; i < 8; ++i) {
    KZ3_TRY_READ(n, c.num_as(i + 1, "morivanta_pixel_crossfade"));
    v[i] = n;
  }
  MorivantaRequest r;
  r.type = MorivantaReq::ProgressiveCopy;
  // The parameters arrive as unsigned words and are read as signed coordinates: 4294967295 becomes
  // -1.
  const auto s = [](uint32_t n) { return static_cast<int32_t>(n); };
  // The inclusive size in 64 bits: one that leaves the 32-bit range is refused.
  const int64_t w = int64_t{s(v[2])} - s(v[0]) + 1, h = int64_t{s(v[3])} - s(v[1]) + 1;
  // Edges 16 and 135 give 135 - 16 + 1 = 120. Edges at the two ends of the signed range give a
  // size that no longer fits, and this test catches it before the narrowing casts.
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
    return Error::CoordinateOverflow;
  r.rect = {s(v[0]), s(v[1]), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  r.src = v[4];
  r.point = {s(v[5]), s(v[6])};
  r.dst = v[7];
  r.step = masked ? 30 : 0;
  r.masked = masked ? 1 : 0;
  return c.exec(r);
}

Error graphics(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    // The shared operations receive the untouched parameter list, with this handler's sub-function
    // number still as its first entry.
    case 0: return sys_common(c.t, 8, c.p);
    case 1: return sys_common(c.t, 9, c.p);
    case 2: return sys_common(c.t, 11, c.p);
    case 5: return pixel_crossfade(c, false);
    case 7: return pixel_crossfade(c, true);
    default: return morivanta_report(c, kGraphicsKind, sub);
  }
}

// --- Map -------------------------------------------------------------------------------

// The four panel copies between the screen and slot 8.
Error map_panels(MvCall& c) {
  // For each of the two panels the screen area is copied into slot 8 before the masked copy is
  // sent, so the order of the sends matters. The first failed send ends the sequence.
  KZ3_TRY(c.send(morivanta_copy({16, 16, 120, 128}, 0, {0, 0}, 8)));
  KZ3_TRY(c.send(EngineCommandKind::MaskedCopy,
                CmdMaskedCopy{{0, 256, 120, 128}, 8, {16, 16}, 0, 0}));
  KZ3_TRY(c.send(morivanta_copy({504, 16, 120, 128}, 0, {0, 120}, 8)));
  return c.send(EngineCommandKind::MaskedCopy,
                CmdMaskedCopy{{120, 256, 120, 128}, 8, {504, 16}, 0, 0});
}

// The values are the script's sub-function numbers and are also passed unchanged to the map
// module, so they can't be renumbered here alone.
enum MapSub : uint32_t {
  kLoadTiles = 2, kPlaceSprites = 6, kTickAndRedraw = 8, kTick = 9, kDrawTiles = 10,
  kDrawTiles2 = 11, kSpriteCommand = 21,
};

Error map_op(MvCall& c, uint32_t n, const uint32_t args[3]) {
  const MorivantaMapOps& m = c.d.map;
  if (!m.call) return sys_missing_route(c.t, "the map module is not built", Error::Unimplemented);
  return m.call(m.ctx, n, args);
}

Error map(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // Accepts 0 to 2, 4 to 17, 20 and 21. The gaps 3, 18 and 19 and anything above 21 are reported
  // as not implemented, even when no map module is present.
  const bool known = sub <= 2 || (sub >= 4 && sub <= 17) || sub == 20 || sub == 21;
  if (!known) return morivanta_report(c, kMapKind, sub);
  const MorivantaMapOps& m = c.d.map;
  if (!m.call || !m.numbers)
    return sys_missing_route(c.t, "the map module is not built", Error::Unimplemented);
  // Starts as zeros, so the module sees 0 for each argument that the sub-function does not read.
  uint32_t args[3] = {};
  // 21 is the slot's own: it reads the sprite.
  const uint32_t count = sub == kSpriteCommand ? 1 : m.numbers(sub);
  // The module says how many numbers it wants; the second condition keeps a larger answer inside
  // `args`.
  for (uint32_t i = 0; i < count && i < 3; ++i) {
    KZ3_TRY_READ(v, c.num(i + 1));
    args[i] = v;
  }
  switch (sub) {
    case kTickAndRedraw: {
      // The steps run as 9, 2, 6, 10, all with the same arguments. Drawing comes last because it
      // follows the tile load and the sprite placement, and the panels are copied only after all
      // four succeed.
      static constexpr uint32_t kSteps[] = {kTick, kLoadTiles, kPlaceSprites, kDrawTiles};
      for (uint32_t step : kSteps) KZ3_TRY(map_op(c, step, args));
      return map_panels(c);
    }
    case kDrawTiles:
    case kDrawTiles2:
      KZ3_TRY(map_op(c, sub, args));
      // The panels are laid over freshly drawn tiles, so this must follow the draw.
      return map_panels(c);
    case kSpriteCommand:
      if (!m.sprite_command)
        return sys_missing_route(c.t, "the map module is not built", Error::Unimplemented);
      return m.sprite_command(m.ctx, args[0], 15);
    default: return map_op(c, sub, args);
  }
}

Error backlog(MvCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (!c.d.exec)
    return sys_missing_route(c.t, "morivanta's request executor is not wired",
                             Error::UnboundOperation);
  switch (sub) {
    case 0:
    case 1:
    // These three take no argument, and only their error is passed back; the value is dropped.
    case 2: return morivanta_backlog(*c.d.exec, sub, 0).error;
    case 3: {
      const MorivantaBacklogAnswer a = morivanta_backlog(*c.d.exec, 3, 0);
      if (a.error != Error::None) return a.error;
      // The script gets one less than the ring's answer: a value of 5 is stored as 4.
      return c.result16(a.value - 1);
    }
    case 4: {
      KZ3_TRY_READ(n, c.num(1));
      const MorivantaBacklogAnswer a = morivanta_backlog(*c.d.exec, 4, n);
      if (a.error != Error::None) return a.error;
      // This answer goes to the 32-bit result, unlike the 16-bit one of sub-function 3.
      return c.result32(a.value);
    }
    default: return morivanta_report(c, kBacklogKind, sub);
  }
}

Error wait(MvCall& c) {
  // p0 of 0 waits as 1.
  if (c.p.count > 0 && c.p.entries[0].kind == kParamNumber) {
    // Only a plain number is adjusted; another kind of parameter, or an empty list, goes to
    // sys_wait unchanged.
    uint32_t v = 0;
    std::memcpy(&v, c.p.entries[0].value, 4);
    if (v == 0) {
      v = 1;
      // Written back into the caller's parameter list, because sys_wait reads the value from
      // there.
      std::memcpy(c.p.entries[0].value, &v, 4);
    }
  }
  return sys_wait(c.t, c.p);
}

// The slot names of System 0..18, which are the report names.
constexpr std::string_view kNames[] = {
    "sys_set_font_size", "sys_display_number", "morivanta_cursor", "morivanta_anim",
    "morivanta_savedata", "morivanta_audio", "morivanta_voice", "sys_load_file",
    "morivanta_load_image", "morivanta_palette", "morivanta_graphics", "morivanta_wait",
    "sys_set_text_colors_indexed_with_sysvar", "sys_farcall", "sys_get_cursor_segment",
    "sys_menu_get_no", "sys_get_time", "morivanta_map", "morivanta_backlog"};

}  // namespace

Error morivanta_system_call(MorivantaDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  // Must come before kNames[n] is read. The table has 19 names, so 0 to 18 pass and 19 is refused.
  if (n >= std::size(kNames)) return Error::UnimplementedSystemCall;
  // The name picked here is the one reports use, so the order of kNames must match the cases
  // below.
  MvCall c{d, *t, p, kNames[n]};
  switch (n) {
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return morivanta_savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return sys_common(*t, 6, p);
    case 8: return load_image(c);
    case 9: return palette(c);
    case 10: return graphics(c);
    case 11: return wait(c);
    case 12: return sys_common(*t, 21, p);
    case 13: return sys_common(*t, 23, p);
    case 14: return sys_common(*t, 24, p);
    case 15: return sys_common(*t, 25, p);
    case 16: return sys_common(*t, 28, p);
    case 17: return map(c);
    case 18: return backlog(c);
  }
  return Error::UnimplementedSystemCall;
}

// Adapts the untyped driver pointer to morivanta_system_call. Null is refused, but the cast can't
// check the type, so `payload` must point to a MorivantaDriver.
Error morivanta_system_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return morivanta_system_call(*static_cast<MorivantaDriver*>(payload), n, p);
}

}  // namespace kz3
