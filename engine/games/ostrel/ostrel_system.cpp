// games/ostrel/ostrel_system.cpp: ostrel's System handler: the cursor,
// animation, save-data, audio, graphics and backlog families, the voice,
// display and overlay slots, and the shared System operations it hands on.
#include <cstring>

#include "games/ostrel/ostrel_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

using namespace ostrel_detail;

// The game catalogue's kinds.
constexpr uint16_t kHeapLoadKind = 16, kHeapSaveKind = 17, kSeChannelKind = 18,
                   kOverlayKind = 19;
// From 108 up, each kind belongs to one handler and carries the refused sub-operation, except 109,
// which carries the group and member of a missing animation parameter. All but 109 go through
// report(), which fails the call even when the host answers None.
constexpr uint16_t kCursorKind = 108, kAnimParamKind = 109, kAnimKind = 110,
                   kSaveDataKind = 111, kAudioKind = 112, kVoiceKind = 113, kDisplayKind = 114,
                   kGraphicsKind = 115, kBacklogKind = 116;

// Flag bytes of the audio family and the load.
constexpr uint32_t kMusicFaded = 4020, kEffectFaded = 4021, kStopWaitA = 2019, kStopWaitB = 2020,
                   kLoaded = 2015;
constexpr uint32_t kInputActivate = 0, kInputCtrl = 7;

// --- Cursor, animation ------------------------------------------------------------

Error cursor(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::ShowCursor);
    case 1: return c.send(EngineCommandKind::HideCursor);
    // The whole parameter list is handed on, so the shared operation sees the sub-operation number
    // at position 0 as well.
    case 2: return sys_common(c.t, 4, c.p);
    case 3: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.send(EngineCommandKind::WarpPointer, CmdPair{x, y});
    }
    // Answers a fixed 0 and sends nothing to the engine.
    case 9: return c.result32(0);
    default: return report(c, kCursorKind, sub);
  }
}

// Callback for vm_anim_slot_param. The context is the Call that anim_number passes in, and going
// through warn() lets an answer of None carry the call on.
Error anim_param_report(void* ctx, uint32_t group, uint32_t member) {
  return warn(*static_cast<const Call*>(ctx), kAnimParamKind, {group, member});
}

Result<uint32_t> anim_number(Call& c) {
  return vm_anim_slot_param(c.t, c.p, anim_param_report, &c);
}

Result<AnimContext*> anim_context(const Call& c) {
  if (!c.d.state || !c.d.state->anim)
    return sys_missing_route(c.t, "ostrel's animation context is not wired", Error::UnboundOperation);
  return c.d.state->anim;
}

// Neither number is checked here: start_slot in the executor raises an animation diagnostic for a
// slot at or above the limit or a stream outside the file's entries.
Error start_on_stream(Call& c, uint32_t slot, uint32_t stream, uint32_t offset) {
  OstrelCommand g = command(OstrelTag::StartSlot);
  g.slot = slot;
  g.stream = stream;
  g.offset = offset;
  return c.exec(g);
}

Error anim(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      // 0, 9 and 10 read the number for the slot and again for the stream:
      // a missing parameter is reported each time.
      KZ3_TRY_READ(slot, anim_number(c));
      KZ3_TRY_READ(stream, anim_number(c));
      return c.send(EngineCommandKind::StartStream, CmdPair{slot, stream});
    }
    case 1:
    case 2:
    case 3: {
      // Indexed by sub - 1, so the order must follow the case labels: 1 starts a slot, 2 stops it
      // at its next halt, 3 stops it at once.
      static constexpr EngineCommandKind kOps[] = {EngineCommandKind::StartSlot,
                                                   EngineCommandKind::StopSlotAtHalt,
                                                   EngineCommandKind::StopSlot};
      KZ3_TRY_READ(n, anim_number(c));
      return c.send(kOps[sub - 1], CmdValue{n});
    }
    case 4: {
      KZ3_TRY_READ(n, anim_number(c));
      OstrelCommand g = command(OstrelTag::RunSlotToEnd);
      g.slot = n;
      return c.exec(g);
    }
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    case 7: return c.exec(command(OstrelTag::RepointSlots));
    case 8: return c.exec(command(OstrelTag::ResumeHalted));
    case 9: {
      KZ3_TRY_READ(slot, anim_number(c));
      KZ3_TRY_READ(stream, anim_number(c));
      // Sub-operation 9 takes the file offset from 32-bit variable 2, while 10 takes it from
      // parameter 3; the two are otherwise the same.
      KZ3_TRY_READ(base, vm_mem_read32(c.mem(), vm_var32_offset(c.mem(), 2)));
      return start_on_stream(c, slot, stream, base);
    }
    case 10: {
      KZ3_TRY_READ(slot, anim_number(c));
      KZ3_TRY_READ(stream, anim_number(c));
      KZ3_TRY_READ(base, c.num(3));
      return start_on_stream(c, slot, stream, base);
    }
    case 12: {
      KZ3_TRY_READ(n, anim_number(c));
      KZ3_TRY_READ(a, anim_context(c));
      KZ3_TRY_READ(running, sys_hook_flag_read(*a, c.mem(), n));
      // The script asks whether the slot has finished.
      return c.result16(running ? 0 : 1);
    }
    case 13: {
      KZ3_TRY_READ(a, anim_context(c));
      // The sense is the reverse of sub-operation 12: here 1 means a flag was found set, there 1
      // means the slot is no longer running.
      KZ3_TRY_READ(any, sys_hook_first_flag(*a, c.mem()));
      return c.result16(any ? 1 : 0);
    }
    // 11 has no case and is reported just like a number above 13.
    default: return report(c, kAnimKind, sub);
  }
}

// --- Save data -----------------------------------------------------------------------

// FLAG00's ranges that a load keeps: {first VM offset, bytes, the bytes
// read from offset 128 that the range needs}.
struct KeptRange {
  // `needs` is at + length - 128. For the first range that is 328 + 800 - 128 = 1000, and for the
  // last 2228 + 1900 - 128 = 4000. A changed range needs its third number worked out again.
  uint32_t at, length, needs;
};
// The gaps between the ranges, such as bytes 1128 to 1327, keep what the slot file brought. With
// the flag area at 128, flag 2015 (kLoaded) sits at 2143, between the second and third ranges.
constexpr KeptRange kKept[] = {
    {328, 800, 1000}, {1328, 800, 2000}, {2158, 12, 2042}, {2228, 1900, 4000}};

// Loads slot `name` with FLAG00's global flags kept. Both files are read
// first; VM memory changes only when both reads are whole. A missing slot
// file reads nothing and keeps VM memory's own bytes: FLAG00's ranges, the
// loaded flag, the set-up and the restart still apply.
Error load_game(Call& c, SaveBackend& b, std::string_view name) {
  VmMemory& m = c.mem();
  const uint32_t length = m.layout->save_length;
  const uint32_t flags_at = m.layout->flag_area_offset, flags_size = m.layout->flag_area_size;
  // Also bounds the later copies: the flag area ends inside the save image, and the save image
  // fits in VM memory.
  if (!vm_mem_fits(m, 0, length) || uint64_t{flags_at} + flags_size > length)
    return Error::OutOfBounds;
  auto slot = OwnedBytes::make(b.allocator, length);
  if (!slot.ok()) return slot.error;
  std::memset(slot.value.data(), 0, length);
  const SaveIo io = savedata_read(b, name, slot.value.bytes(), 0, length);
  if (io.error != Error::None) return io.error;
  // A file that exists but is short or failed to read ends the load here, before VM memory has
  // been touched. A file that was not found passes on.
  if (io.found && (io.failed || io.count != length)) return Error::IndeterminateSaveData;

  // FLAG00 lands at its own offsets of an image laid out like VM memory.
  constexpr std::string_view kFlagsFile = "FLAG00";
  auto shared = OwnedBytes::make(b.allocator, uint64_t{flags_at} + flags_size);
  if (!shared.ok()) return shared.error;
  std::memset(shared.value.data(), 0, uint64_t{flags_at} + flags_size);
  const SaveIo f = savedata_read(b, kFlagsFile, shared.value.bytes(), flags_at, flags_size);
  if (f.error != Error::None) return f.error;
  // A missing or failed FLAG00 counts as zero bytes, so the first range already refuses the load,
  // even when the slot file itself was whole. A partial FLAG00 is accepted from 4000 bytes up, the
  // largest need in the table.
  const uint64_t got = f.found && !f.failed ? f.count : 0;
  for (const KeptRange& k : kKept) {
    // All ranges are checked in this loop before the copying loop starts, so a refusal cannot
    // leave some ranges replaced and others not.
    if (got < k.needs) return Error::IndeterminateSavedFlags;
    if (uint64_t{k.at} + k.length > uint64_t{flags_at} + flags_size) return Error::OutOfBounds;
  }

  // The slot image goes in first and the kept ranges over it. The other way round, the slot's
  // older global flags would replace those from FLAG00.
  if (io.found) std::memcpy(m.image, slot.value.data(), length);
  for (const KeptRange& k : kKept) std::memcpy(m.image + k.at, shared.value.data() + k.at, k.length);
  // Set after both copies, since the slot image covers this byte too and would overwrite it. From
  // this point an error is returned with VM memory already replaced.
  KZ3_TRY(c.flag(kLoaded, 1));
  // Has to follow the copies, because it works on the image just loaded; the script name is read
  // after it and handed to the save backend's hook.
  KZ3_TRY(vm_memory_setup(m));
  KZ3_TRY_READ(mes, vm_script_name(m));
  if (!b.set_mes) return Error::UnboundOperation;
  KZ3_TRY(b.set_mes(b.diag_context, b.mes_hook, mes));
  return vm_flag_set(m, kFlagInterrupt);
}

// Heap transfers: start and count signed, inside the heap's part of the
// save image.
Error heap(Call& c, SaveBackend& b, std::string_view name, bool load) {
  KZ3_TRY_READ(start_u, c.num(2));
  KZ3_TRY_READ(count_u, c.num(3));
  // The script's words are taken as signed and widened to 64 bits: 0xFFFFFFFF becomes -1 and is
  // refused below, and start + count cannot wrap.
  const int64_t start = static_cast<int32_t>(start_u), count = static_cast<int32_t>(count_u);
  VmMemory& m = c.mem();
  const uint32_t base = m.layout->heap_initial;
  const int64_t room = int64_t{m.layout->save_length} - base;
  // With a heap at 100 and a save image of 300 bytes the room is 200: start 150 with count 50
  // passes, count 51 does not. A refusal moves no data, and the script goes on if the warning
  // answers None.
  if (count <= 0 || start < 0 || start + count > room)
    return warn(c, load ? kHeapLoadKind : kHeapSaveKind, {start_u, count_u});
  const uint32_t at = base + static_cast<uint32_t>(start);
  if (load) return savedata_read_span(b, name, at, static_cast<uint64_t>(count));
  if (!vm_mem_fits(m, at, static_cast<uint64_t>(count))) return Error::OutOfBounds;
  return savedata_write(b, name, {m.image, static_cast<size_t>(m.size)}, at,
                        static_cast<uint64_t>(count))
      .error;
}

Error savedata(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  VmMemory& m = c.mem();
  // Clearing the flags needs no file, so it comes before the backend check and before the slot
  // number is read.
  if (sub == 6) {
    const uint32_t at = m.layout->flag_area_offset, size = m.layout->flag_area_size;
    if (!vm_mem_fits(m, at, size)) return Error::OutOfBounds;
    std::memset(m.image + at, 0, size);
    return Error::None;
  }
  // Refusing numbers above 8 here, before the name is built, is what lets the default label at the
  // end stand for 8 alone.
  if (sub > 8) return report(c, kSaveDataKind, sub);
  if (!c.d.saves)
    return sys_missing_route(c.t, "ostrel's save backend is not wired", Error::UnboundOperation);
  SaveBackend& b = *c.d.saves;
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  // Number 3 gives FLAG03. Number 0 gives FLAG00, the file load_game takes the global flags from.
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  // The 32-bit system pointers 11 to 60.
  const uint32_t pointers = m.layout->sysptr32_base + 44, pointer_bytes = 200;
  switch (sub) {
    case 0: return load_game(c, b, name);
    case 1: {
      const uint32_t n = m.layout->save_length;
      if (!vm_mem_fits(m, 0, n)) return Error::OutOfBounds;
      return savedata_write(b, name, {m.image, static_cast<size_t>(n)}, 0, n).error;
    }
    case 2:
      // The set-up runs only after a successful read; a failed one returns straight away with its
      // error.
      KZ3_TRY(savedata_read_span(b, name, m.layout->flag_area_offset, m.layout->flag_area_size));
      return vm_memory_setup(m);
    case 3: return savedata_save_union_var4(b, name);
    // Pointer 11 begins 11 x 4 = 44 bytes into the table, and the 50 pointers up to 60 take 50 x 4
    // = 200 bytes. Sub-operation 5 writes the same span.
    case 4: return savedata_read_span(b, name, pointers, pointer_bytes);
    case 5:
      if (!vm_mem_fits(m, pointers, pointer_bytes)) return Error::OutOfBounds;
      return savedata_write(b, name, {m.image, static_cast<size_t>(m.size)}, pointers,
                            pointer_bytes)
          .error;
    case 7: return heap(c, b, name, true);
    default: return heap(c, b, name, false);
  }
}

// --- Audio ---------------------------------------------------------------------------

Result<bool> active(const Call& c, uint32_t channel) {
  if (!c.t.channel_active)
    return sys_missing_route(c.t, "the channel-activity service is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(v, c.t.channel_active(c.t.context, channel));
  return v != 0;
}

// ACTIVATE or CTRL down; the query pumps the event queue, and a stop it
// reports ends the wait with its error.
Result<bool> interrupted(const Call& c) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input service is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(activate, c.t.input_state(c.t.context, kInputActivate));
  // With ACTIVATE down the answer is settled and CTRL is not asked for.
  if (activate) return true;
  KZ3_TRY_READ(ctrl, c.t.input_state(c.t.context, kInputCtrl));
  return ctrl != 0;
}

Error music_fade(const Call& c) {
  // Channel 0 is music; the level -5000 and duration 3000 match those of the effect fade in
  // sub-operation 6.
  return c.send(EngineCommandKind::ChannelVolumeChange, CmdVolumeChange{0, -5000, 3000, 0, 1, 0});
}

// Starts the fade, then polls until the channel falls silent, a stop flag is 1 or a key is down.
// Each of these ends in StopChannel, so a key press cuts the fade short. An error from a query
// leaves at once without that stop.
Error music_fade_wait(Call& c) {
  KZ3_TRY(music_fade(c));
  while (true) {
    KZ3_TRY_READ(playing, active(c, 0));
    bool done = !playing;
    if (!done) {
      KZ3_TRY_READ(a, c.flag_of(kStopWaitA));
      KZ3_TRY_READ(b, c.flag_of(kStopWaitB));
      // Just the value 1 ends the wait; other nonzero values do not. Both flags are read again on
      // every round.
      done = a == 1 || b == 1;
    }
    if (!done) {
      KZ3_TRY_READ(down, interrupted(c));
      done = down;
    }
    if (done) return c.send(EngineCommandKind::StopChannel, CmdValue{0});
  }
}

Error effect_wait(Call& c) {
  KZ3_TRY_READ(n, c.num(1));
  // Effects 0 to 2 are the valid ones. Any other number is warned about and nothing is waited for.
  if (n > 2) return warn(c, kSeChannelKind, {n});
  while (true) {
    // Effect n plays on channel n + 1, because channel 0 is the music: effect 2 is channel 3.
    KZ3_TRY_READ(playing, active(c, n + 1));
    if (!playing) return Error::None;
    KZ3_TRY_READ(down, interrupted(c));
    // A key ends the wait but leaves the effect playing, unlike music_fade_wait, which stops its
    // channel.
    if (down) return Error::None;
  }
}

Error audio(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      // The flag changes before the name is read, so a call that fails on its name has still
      // cleared it. The other play, stop and fade cases keep the same order.
      KZ3_TRY(c.flag(kMusicFaded, 0));
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
    }
    case 1:
      KZ3_TRY(c.flag(kMusicFaded, 0));
      return c.send(EngineCommandKind::StopChannel, CmdValue{0});
    case 2:
      KZ3_TRY(c.flag(kMusicFaded, 1));
      return music_fade(c);
    case 3: return music_fade_wait(c);
    case 4: {
      KZ3_TRY(c.flag(kEffectFaded, 0));
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(n, c.num(2));
      return c.send(EngineCommandKind::PlaySound,
                    CmdText{name.data(), name.size(), n});
    }
    case 5: {
      KZ3_TRY(c.flag(kEffectFaded, 0));
      KZ3_TRY_READ(n, c.num(1));
      OstrelCommand g = command(OstrelTag::SeStop);
      g.channel = n;
      return c.exec(g);
    }
    case 6: {
      KZ3_TRY(c.flag(kEffectFaded, 1));
      KZ3_TRY_READ(n, c.num(1));
      OstrelCommand g = command(OstrelTag::SeFade);
      // -5000 hundredths is -50 dB, reached over 3000 ms. `wait` stays zero from the command's
      // defaults.
      g.level = -5000;
      g.duration = 3000;
      g.channel = n;
      g.stop = 1;
      return c.exec(g);
    }
    case 7: return effect_wait(c);
    case 8: {
      // The value has no use, but the read still matters: if it fails, so does the call.
      KZ3_TRY_READ(unused, c.num(1));
      (void)unused;
      // 0 is the level that Call::volume gives for its top step, 4 x 1000 - 4000.
      return c.send(EngineCommandKind::ChannelVolume, CmdVolume{0, 0});
    }
    case 9: {
      if (!c.d.state)
        return sys_missing_route(c.t, "ostrel's volume record is not wired", Error::UnboundOperation);
      // Reads the mirrored music volume. Seen as signed, a stored 0xFFFFFFFF is -1 and is clamped
      // to 0.
      const int32_t v = static_cast<int32_t>(ostrel_volume(*c.d.state, kOstrelMusic));
      // Clamped to 0..4 before the conversion: 2 gives -2000, while 7 counts as 4 and gives 0.
      return c.volume(0, v < 0 ? 0 : v > 4 ? 4 : v);
    }
    case 10: {
      KZ3_TRY_READ(playing, active(c, 0));
      return c.result16(playing ? 1 : 0);
    }
    default: return report(c, kAudioKind, sub);
  }
}

// --- Graphics ------------------------------------------------------------------------

struct GraphicsParams {
  // v[i] holds parameter i + 1, since parameter 0 is the sub-operation. v[4] is the first image's
  // slot, v[5] to v[7] the second's point and slot, v[8] to v[10] the destination's.
  uint32_t v[11];
  GfxRect rect{};  // (p1, p2) to (p3, p4) inclusive
};

Result<GraphicsParams> graphics_params(Call& c, std::string_view name) {
  GraphicsParams g;
  KZ3_TRY(sys_graphics_read_params(g.v, c.t, c.p, name));
  const auto s = [](uint32_t n) { return int64_t{static_cast<int32_t>(n)}; };
  // The inclusive size in 64 bits: one that leaves the 32-bit range is refused.
  const int64_t w = s(g.v[2]) - s(g.v[0]) + 1, h = s(g.v[3]) - s(g.v[1]) + 1;
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
    return Error::CoordinateOverflow;
  g.rect = {static_cast<int32_t>(g.v[0]), static_cast<int32_t>(g.v[1]), static_cast<int32_t>(w),
            static_cast<int32_t>(h)};
  return g;
}

GfxPoint point(uint32_t x, uint32_t y) {
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

Error blend_masked(Call& c) {
  constexpr std::string_view kName = "ostrel_graphics_blend_masked";
  KZ3_TRY_READ(g, graphics_params(c, kName));
  // Parameter 12 is the VM offset of a mask block: a 16-bit width, a 16-bit height, then width x
  // height bytes. A 4 x 3 mask takes 4 + 12 = 16 bytes.
  KZ3_TRY_READ(at, c.num_as(12, kName));
  VmMemory& m = c.mem();
  KZ3_TRY_READ(w, vm_mem_read16(m, at));
  KZ3_TRY_READ(h, vm_mem_read16(m, uint64_t{at} + 2));
  // Widened before multiplying, as 65535 x 65535 does not fit a 32-bit int.
  const uint64_t bytes = uint64_t{w} * h;
  if (!vm_mem_fits(m, uint64_t{at} + 4, bytes)) return Error::OutOfBounds;
  OstrelCommand k = command(OstrelTag::MaskedBlend);
  // Points straight into VM memory with no copy, so the bounds check above must come first and the
  // image must stay in place until the executor returns.
  k.mask = m.image + at + 4;
  k.mask_length = bytes;
  k.rect = g.rect;
  // The command names the surfaces differently from the parameter order: P is the first image, Q
  // the second and R the destination.
  k.p_slot = g.v[4];
  k.q_point = point(g.v[5], g.v[6]);
  k.q_slot = g.v[7];
  k.r_point = point(g.v[8], g.v[9]);
  k.r_slot = g.v[10];
  k.mask_width = w;
  k.mask_height = h;
  return c.exec(k);
}

Result<uint32_t> now(const Call& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the clock service is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

// 32 frames of the first image with the second blended over it at rising
// weights, each at least 33 ms, then the second image whole.
Error crossfade(Call& c) {
  KZ3_TRY_READ(g, graphics_params(c, "ostrel_graphics_crossfade"));
  const GfxPoint to = point(g.v[8], g.v[9]);
  // Takes its size from the first rectangle; the parameters give just a starting point for the
  // second image.
  const GfxRect second{static_cast<int32_t>(g.v[5]), static_cast<int32_t>(g.v[6]), g.rect.w,
                       g.rect.h};
  KZ3_TRY_READ(start, now(c));
  uint32_t t = start;
  // The weights are 0, 8 and so on up to 248, which makes 256 / 8 = 32 rounds. Full weight is not
  // reached here, hence the plain copy after the loop.
  for (uint32_t weight = 0; weight < 256; weight += 8) {
    // The first image is laid down afresh each round, so every blend starts from it and not from
    // the previous mix.
    KZ3_TRY(c.send(EngineCommandKind::Copy, CmdCopy{g.rect, g.v[4], to, g.v[10]}));
    KZ3_TRY(c.send(EngineCommandKind::Blend, CmdBlend{second, g.v[7], to, g.v[10], weight}));
    KZ3_TRY(sys_engine_frame(*c.t.vm));
    KZ3_TRY_READ(n, now(c));
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32.
    const uint32_t spent = n - t;
    if (spent <= 32) {
      KZ3_TRY(c.send(EngineCommandKind::Sleep, CmdValue{33 - spent}));
      // t becomes the planned end of the sleep without asking the clock again: with 20 ms spent
      // the sleep is 13 and t moves on by exactly 33. The test against 32 keeps the sleep at 1 or
      // more.
      t = n + 33 - spent;
    } else {
      // A frame that took 33 ms or more gets no sleep, and the next one is timed from now, so lost
      // time is not made up.
      t = n;
    }
  }
  return c.send(EngineCommandKind::Copy, CmdCopy{second, g.v[7], to, g.v[10]});
}

Error graphics(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // Position is the script's sub-operation, value the sys_common number: 4 runs 13, 5 runs 18 and
  // 6 runs 14. Sub-operations 7 to 9 lie past the table and have no case, so they are reported.
  static constexpr uint8_t kShared[] = {8, 9, 11, 12, 13, 18, 14};
  if (sub < std::size(kShared)) return sys_common(c.t, kShared[sub], c.p);
  switch (sub) {
    case 10: return blend_masked(c);
    case 11: return crossfade(c);
    default: return report(c, kGraphicsKind, sub);
  }
}

// --- Backlog -------------------------------------------------------------------------

Error backlog(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // Must come before ostrel_backlog, which looks at the low 3 bits alone: 8 would otherwise arrive
  // there as 0 and clear the backlog.
  if (sub > 5) return report(c, kBacklogKind, sub);
  if (!c.d.state)
    return sys_missing_route(c.t, "ostrel's backlog is not wired", Error::UnboundOperation);
  uint32_t index = 0;
  // Entry address and voice flag are the two operations that take an index; the others do not ask
  // for parameter 1.
  if (sub >= 4) {
    KZ3_TRY_READ(n, c.num(1));
    index = n;
  }
  const OstrelAnswer a = ostrel_backlog(*c.d.state, sub, index);
  if (a.error != Error::None) return a.error;
  // The count and the entry address are stored as 32 bits and the voice flag as 16. Clear, begin
  // and end leave the result variables alone.
  if (sub == 3 || sub == 4) return c.result32(a.value);
  if (sub == 5) return c.result16(a.value);
  return Error::None;
}

// The slot names of System 0..22, which are the report names.
constexpr std::string_view kNames[] = {
    "sys_set_font_size", "sys_display_number", "ostrel_cursor", "ostrel_anim",
    "ostrel_savedata", "ostrel_audio", "ostrel_voice", "sys_load_file", "sys_load_image",
    "ostrel_display", "ostrel_graphics", "sys_wait", "sys_set_text_colors_direct",
    "sys_farcall", "sys_get_cursor_segment", "sys_menu_get_no", "sys_get_time", "util_noop",
    "sys_check_input", "ostrel_backlog", "util_noop", "sys_strlen", "ostrel_overlay"};

// The shared operation of each slot (sys_common's number), or 0xFF.
constexpr uint8_t kCommon[] = {2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 6, 7, 0xFF, 0xFF, 19,
                               22, 23, 24, 25, 28, 1, 26, 0xFF, 1, 27, 0xFF};
// One slot number indexes both tables, so a slot added to one needs its row in the other.
static_assert(std::size(kNames) == std::size(kCommon));

}  // namespace

// Leaves `engine` and link.menu unset; construct() fills them in after this call.
void ostrel_driver_init(OstrelDriver& d, EngineServiceTable* services, OstrelState* state,
                        SaveBackend* saves) {
  d.services = services;
  d.state = state;
  d.saves = saves;
  d.exec = ostrel_exec_command;
  d.link.vm = services ? services->vm : nullptr;
  // Points into the record itself, so the record must stay at its address once this has run. A
  // copy would still refer to the first record's link.
  d.vm_link = &d.link;
}

Error ostrel_system_call(OstrelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  // Checked before either table is indexed; 23 and above have no entry.
  if (n >= std::size(kNames)) return Error::UnimplementedSystemCall;
  // Shared slots leave here without a Call being built, so the switch below sees ostrel's own nine
  // slots.
  if (kCommon[n] != 0xFF) return sys_common(t, kCommon[n], p);
  Call c{d, t, p, kNames[n]};
  switch (n) {
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 10: return graphics(c);
    case 19: return backlog(c);
  }
  // Slots 6, 9 and 22 are what remains. They have no operations of their own and just read the
  // sub-operation in order to report it.
  KZ3_TRY_READ(sub, c.num(0));
  // report() turns None into FatalCallbackReturned, so voice and display calls fail whatever the
  // host answers. The overlay slot uses warn(), so there the script can go on.
  if (n == 6) return report(c, kVoiceKind, sub);
  if (n == 9) return report(c, kDisplayKind, sub);
  return warn(c, kOverlayKind, {sub});
}

Error ostrel_system_slot(void* payload, uint32_t n, VmParams& p) {
  // The payload must be the OstrelDriver that construct() stored in driver_payload. The cast
  // cannot check its type, so null is the one mismatch caught here.
  if (!payload) return Error::IncompatibleDriverState;
  return ostrel_system_call(*static_cast<OstrelDriver*>(payload), n, p);
}

}  // namespace kz3
