// games/selvarinth/selvarinth_util.cpp: selvarinth's Util calls: var4 flag
// copies and the shared flag file, the player's name, input queries, the
// panel slides, the scroll and the two train animations, the input-method
// stubs and the timed wait the cancel action ends.
#include <cstring>
#include <iterator>

#include "games/selvarinth/selvarinth_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

using namespace selvarinth_detail;

// Both ranges are byte offsets that hold in FLAG00 and in the VM's memory image alike, which is
// why one index serves both sides below. The flags end at 128 + 4096 = 4224, below the name at
// 5280, so writing one range leaves the other alone.
constexpr uint32_t kVar4At = 128, kVar4Length = 4096;
constexpr uint32_t kNameAt = 5280, kNameLength = 20;
// Counted from the start of the flag area, not from the start of memory.
constexpr uint64_t kSkipFlag = 4047;
constexpr uint32_t kSlotLength = 8192;  // this game's whole-slot image

Result<uint32_t> clock(const Call& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the clock service is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

Result<bool> held(const Call& c, uint32_t action) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input service is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(v, c.t.input_state(c.t.context, action));
  return v != 0;
}

// A null return means the missing backend has already gone through sys_missing_route; callers only
// have to turn it into UnboundOperation.
SaveBackend* saves(const Call& c) {
  if (!c.d.saves)
    (void)sys_missing_route(c.t, "selvarinth's save backend is not wired", Error::UnboundOperation);
  return c.d.saves;
}

// The view points into the table's shared name buffer, so it has to be used before another save
// name is formatted.
Result<std::string_view> flag_file(const Call& c) {
  return _sys_save_name_fmt(c.t, "FLAG%02u", 0);
}

// --- Flags ----------------------------------------------------------------------------

Error copy_var4(Call& c) {
  VmMemory& m = c.mem();
  KZ3_TRY_READ(base, vm_mem_read16(m, vm_var16_offset(m, 2)));
  KZ3_TRY_READ(count, c.num(1));
  // The sum is taken in 64 bits so that a huge count cannot wrap past the check. Base 4000 with
  // count 95 gives 4095 and passes, count 96 fails. The test comes before the zero-count return,
  // so a base above 4095 fails even with nothing to copy.
  if (uint64_t{base} + count > 4095) return c.fail(kCopyWritePast, {base, count});
  if (count == 0) return Error::None;
  const uint64_t area = m.layout->flag_area_offset;
  // Flags are copied one by one in order, so a later source sees earlier writes: with base 10 and
  // sources 20, 10, flag 11 also ends up with flag 20's value. An error part way leaves the flags
  // already written in place.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    // Sources start at parameter 2. For each one the script left out, a report is made and, if
    // that succeeds, flag 0 is the source.
    if (uint64_t{i} + 2 >= c.p.count) {
      KZ3_TRY(c.report(kCopyParamsPast, {count + 2, c.p.count}));
    } else {
      KZ3_TRY_READ(v, c.num(i + 2));
      value = v;
    }
    // Only the low 16 bits name the source, so 0x10005 reads flag 5.
    const uint32_t source = value & 0xFFFF;
    if (source > 4095) return c.fail(kCopyReadPast, {source});
    KZ3_TRY_READ(flag, vm_mem_read8(m, area + source));
    KZ3_TRY(vm_mem_write8(m, area + base + i, flag));
  }
  return Error::None;
}

// Util 6: the slot and FLAG00's flags together or neither. Both files are
// checked before anything is applied.
Error resume_load_with_flags(Call& c) {
  SaveBackend* b = saves(c);
  if (!b) return Error::UnboundOperation;
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(slot_name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  // The name lives in the table's buffer, which the next format reuses.
  char slot[8] = {};
  // At most 7 characters are copied into the zeroed array, so its last byte stays 0 and strlen
  // stops inside it.
  std::memcpy(slot, slot_name.data(), slot_name.size() < 7 ? slot_name.size() : 7);
  const std::string_view name(slot, std::strlen(slot));
  VmMemory& m = c.mem();
  const uint32_t length = m.layout->save_length;
  // The slot's length comes from the layout, so it is held against the stage buffer and the VM's
  // memory before any byte is read.
  if (length > kSlotLength || !vm_mem_fits(m, 0, length)) return Error::OutOfBounds;
  {
    // This read is a trial: the stage is thrown away and savedata_load_slot reads the slot again
    // below. A slot that does not exist ends the call without error and with nothing changed,
    // while one shorter than save_length is an error.
    uint8_t stage[kSlotLength];
    const SaveIo io = savedata_read(*b, name, {stage, size_t{length}}, 0, length);
    if (io.error != Error::None) return io.error;
    if (!io.found) return Error::None;
    if (io.count < length) return Error::IndeterminateSaveData;
  }
  KZ3_TRY_READ(flags_name, flag_file(c));
  uint8_t flags[kVar4At + kVar4Length] = {};
  const SaveIo io = savedata_read(*b, flags_name, flags, kVar4At, kVar4Length);
  if (io.error != Error::None) return io.error;
  // A flag file that is absent passes this check; one that exists must yield at least 3500 bytes,
  // so 3499 stops the call while the VM's state is still untouched.
  if (io.found && io.count < 3500) return Error::IndeterminateSavedFlags;
  // By now both files have passed their checks. If loading the slot still fails, the flags are not
  // loaded.
  KZ3_TRY(savedata_load_slot(*b, name));
  return sys_load_flag_file(c.t, *b);
}

// Util 100: the var4 flags or-ed into FLAG00; six flags replace their
// byte, each with its own value, only when it is set.
Error save_var4(Call& c) {
  SaveBackend* b = saves(c);
  if (!b) return Error::UnboundOperation;
  KZ3_TRY_READ(name, flag_file(c));
  VmMemory& m = c.mem();
  // The merge loop indexes the image directly, without the checked accessors, so the whole range
  // has to fit first.
  if (!vm_mem_fits(m, 0, kVar4At + kVar4Length)) return Error::OutOfBounds;
  uint8_t buffer[kVar4At + kVar4Length] = {};
  const SaveIo io = savedata_read(*b, name, buffer, kVar4At, kVar4Length);
  if (io.error != Error::None) return io.error;
  // The merge needs the full 4096 flag bytes from the file. With fewer, the call fails before
  // writing, so a short file is left as it was.
  if (io.count < kVar4Length) return Error::IndeterminateSavedFlags;
  // Bytes 128 to 2027 are flags 0 to 1899. Or-ing means a bit set in the file stays set even if
  // the running game has it clear; flags from 1900 up go back as they were read.
  for (uint32_t i = kVar4At; i <= 2027; ++i) buffer[i] |= m.image[i];
  const uint64_t area = m.layout->flag_area_offset;
  // These six lie inside the or-ed range, so their bytes are already merged here. With 2 in the
  // file and 1 in memory the merge gives 3, and the replacement makes it 1. A zero in memory keeps
  // the file's value.
  for (uint32_t flag : {1834u, 1721u, 1789u, 1860u, 1863u, 1859u}) {
    KZ3_TRY_READ(v, vm_mem_read8(m, area + flag));
    if (v != 0 && kVar4At + flag < sizeof buffer) buffer[kVar4At + flag] = v;
  }
  return savedata_write(*b, name, buffer, kVar4At, kVar4Length).error;
}

// --- The player's name ---------------------------------------------------------------

Error multi_strcmp(Call& c) {
  VmMemory& m = c.mem();
  if (m.size <= kNameAt) return Error::OutOfBounds;
  const uint8_t* start = m.image + kNameAt;
  // The search for the terminator is bounded by the end of memory, not by the name's 20 bytes.
  // Without a zero byte the call fails instead of reading on.
  const void* end = std::memchr(start, 0, m.size - kNameAt);
  if (!end) return Error::UnterminatedString;
  const std::string_view player(reinterpret_cast<const char*>(start),
                                static_cast<const uint8_t*>(end) - start);
  // Parameter 0 is skipped. The comparison covers the full length and is case-sensitive, and the
  // first match ends the loop, leaving later parameters unread. With no strings given the result
  // is 0.
  for (uint32_t i = 1; i < c.p.count; ++i) {
    KZ3_TRY_READ(s, c.str(i));
    if (s == player) return c.result32(1);
  }
  return c.result32(0);
}

// With save set, the name goes from VM memory to FLAG00; otherwise it is read back from there.
Error name_transfer(Call& c, bool save) {
  SaveBackend* b = saves(c);
  if (!b) return Error::UnboundOperation;
  KZ3_TRY_READ(name, flag_file(c));
  if (!save) return savedata_read_span(*b, name, kNameAt, kNameLength);
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kNameAt, kNameLength)) return Error::OutOfBounds;
  // The whole image is passed because the offset indexes the buffer as well as the file; only the
  // 20 bytes from 5280 are written.
  return savedata_write(*b, name, {m.image, static_cast<size_t>(m.size)}, kNameAt, kNameLength)
      .error;
}

// --- Input ------------------------------------------------------------------------------

Error result_held(Call& c, uint32_t action, bool wide) {
  // The width matters to the script's result variable: Util 7 sets a 16-bit result, Util 69 a
  // 32-bit one.
  KZ3_TRY_READ(down, held(c, action));
  return wide ? c.result32(down ? 1 : 0) : c.result16(down ? 1 : 0);
}

// Util 70: 1 only on the first call after backspace goes down.
Error backspace_press(Call& c) {
  // Variable 4 is the latch between calls: 0 while the key is up, 0xFFFFFFFF once a press has been
  // answered. Variable 20 takes the answer. Calls that see down, down, up, down answer 1, 0, 0, 1,
  // because the release clears the latch.
  KZ3_TRY_READ(prev, c.read32(4));
  KZ3_TRY_READ(down, held(c, 10));
  if (prev == 0 && down) {
    KZ3_TRY(c.var32(20, 1));
    return c.var32(4, 0xFFFFFFFF);
  }
  KZ3_TRY(c.var32(20, 0));
  if (prev != 0 && !down) return c.var32(4, 0);
  return Error::None;
}

// Util 600: a wait of p1 ms, paced to 16 ms a pass. Each pass asks the
// session whether to stop and, with flag 4047 set, whether cancel is held.
Error end_wait(Call& c) {
  KZ3_TRY_READ(duration, c.num_as(1, "util_end_wait"));
  KZ3_TRY_READ(start, clock(c));
  // A zero wait returns before the session is asked whether to stop.
  if (duration == 0) return Error::None;
  VmMemory& m = c.mem();
  // The time waited adds up the clock's steps, so a wait near 2^32 ms ends
  // even when the 32-bit clock wraps.
  uint64_t waited = 0;
  uint32_t last = start, previous = start;
  while (true) {
    KZ3_TRY_READ(now, clock(c));
    // The unsigned 32-bit difference stays right across a wrap: from 0xFFFFFFF0 to 0x10 it is 32.
    waited += now - last;
    last = now;
    if (waited >= duration) return Error::None;
    KZ3_TRY(c.d.stop());
    // The flag is read again on each pass, so a change during the wait takes effect. Cancel ends
    // the wait as a success, while an error from stop() ends the call with that error.
    KZ3_TRY_READ(flag, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + kSkipFlag));
    if (flag != 0) {
      KZ3_TRY_READ(cancel, held(c, 1));
      if (cancel) return Error::None;
    }
    KZ3_TRY_READ(at, clock(c));
    const uint32_t elapsed = at - previous;
    previous = at;
    // A step of 5 since the previous reading sends a Sleep of 11; 16 or more sends none. The value
    // is not cut to the time left, so the wait can run slightly past its duration.
    if (elapsed <= 15)
      KZ3_TRY(c.send(EngineCommandKind::Sleep, CmdValue{16 - elapsed}));
  }
}

// --- Scroll and trains --------------------------------------------------------------------

Result<PixelView> slot_view(Call& c, uint32_t slot) {
  // The view borrows the surface's pixels and owns nothing, so it is good only as long as the slot
  // keeps its surface.
  if (!c.d.exec || !c.d.exec->gfx) return Error::UnboundOperation;
  const SysSurfaceView s = sys_hook_surface(*c.d.exec->gfx, slot);
  if (s.error != Error::None) return s.error;
  return PixelView{s.pixels, s.size, s.pitch, s.width, s.height, s.bytes_per_pixel};
}

Error scroll(Call& c) {
  // The motion below is fixed and does not use the parameters. They are only compared with these
  // values, and the first difference makes a single report before the scroll runs as usual.
  static constexpr uint32_t kExpected[] = {0, 480, 640, 960, 5};
  for (uint32_t i = 0; i < std::size(kExpected); ++i) {
    KZ3_TRY_READ(v, c.num(i + 1));
    if (v != kExpected[i]) {
      KZ3_TRY(c.report(kScrollParams, {}));
      break;
    }
  }
  KZ3_TRY_READ(start, clock(c));
  uint32_t mark = start;
  KZ3_TRY_READ(src, slot_view(c, 9));
  KZ3_TRY_READ(dst, slot_view(c, 0));
  EffectVariant v = selvarinth_effects(c);
  // The top edge moves from 480 to 0 in steps of 4, both ends included, which makes 121 frames.
  for (int32_t y = 480; y >= 0; y -= 4) {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::Blit);
    r.src_view = src;
    r.dst_view = dst;
    r.rect = {0, y, 640, 480};
    KZ3_TRY(c.exec(r));
    // The blit works on raw pixel views, so slot 0 is marked as changed by a request of its own
    // before the frame wait.
    SelvarinthRequest dirty;
    dirty.type = static_cast<uint8_t>(SelvReq::MarkSlot);
    dirty.slot = 0;
    KZ3_TRY(c.exec(dirty));
    // The mark is passed by address and kept across the loop, so each wait is paced from the one
    // before.
    KZ3_TRY(util_paced_frame_wait(v, 16, &mark));
  }
  return Error::None;
}

struct TrainStep {
  GfxRect from;
  GfxPoint to;
};

// Slot 2's picture is copied over slot 0 first, which wipes the train's previous position; the
// masked copy from slot 11 then draws the new one.
Error train_frame(Call& c, EffectVariant& v, uint32_t mask, TrainStep s, uint32_t* mark) {
  KZ3_TRY(c.send(EngineCommandKind::Copy, CmdCopy{{0, 0, 640, 480}, 2, {0, 0}, 0}));
  KZ3_TRY(c.send(EngineCommandKind::MaskedCopy, CmdMaskedCopy{s.from, 11, s.to, 0, mask}));
  return util_paced_frame_wait(v, 30, mark);
}

Error train(Call& c, bool in) {
  if (in) {
    if (!c.t.asset_load || !c.t.cg_load || !c.t.asset_release)
      return sys_missing_route(c.t, "the engine's image loader is not wired",
                               Error::UnboundOperation);
    // Only the way in loads slot 11. The way out draws from the same slot and relies on its
    // picture still being there.
    KZ3_TRY(_sys_load_image(c.t, "Y04BTR.G16", 11, 1));
  }
  KZ3_TRY_READ(mask, vm_sysvar_read(c.mem(), SysVar::MaskColor));
  KZ3_TRY_READ(start, clock(c));
  uint32_t mark = start;
  EffectVariant v = selvarinth_effects(c);
  if (in) {
    // The train's front enters at the right edge: at w = 8 its first 8 columns land at x = 632,
    // and after 80 frames, at w = 640, it fills the width.
    for (int32_t w = 8; w <= 640; w += 8)
      KZ3_TRY(train_frame(c, v, mask, {{0, 0, w, 480}, {640 - w, 0}}, &mark));
    // From here the window moves along the train picture instead, stopping at 2080. Util 201 goes
    // on from 2088, so the two ranges have to change together.
    for (int32_t x = 8; x <= 2080; x += 8)
      KZ3_TRY(train_frame(c, v, mask, {{x, 0, 640, 480}, {0, 0}}, &mark));
    return Error::None;
  }
  for (int32_t x = 2088; x <= 2664; x += 8)
    KZ3_TRY(train_frame(c, v, mask, {{x, 0, 640, 480}, {0, 0}}, &mark));
  // A last plain copy of slot 2 removes the train left by the final frame.
  return c.send(EngineCommandKind::Copy, CmdCopy{{0, 0, 640, 480}, 2, {0, 0}, 0});
}

Error run(Call& c, uint32_t n) {
  // A number gets here only if util_names gives it a name, so a new Util needs both a case here
  // and a row there.
  switch (n) {
    case 5: return copy_var4(c);
    case 6: return resume_load_with_flags(c);
    case 7: return result_held(c, 7, false);
    case 11:
    case 12: {
      // The variant keeps the address of this call, so it is built afresh for each use and not
      // stored.
      EffectVariant v = selvarinth_effects(c);
      return datebar_slide(v, n == 11 ? 1 : 0);
    }
    case 13:
    case 14: {
      EffectVariant v = selvarinth_effects(c);
      return cursor_description_slide(v, n == 13 ? 1 : 0);
    }
    case 16: return scroll(c);
    case 17: return multi_strcmp(c);
    case 18: return name_transfer(c, true);
    case 19: return c.report(kImeEnable, {});
    case 20: return c.report(kImeDisable, {});
    case 21:
    case 25: return c.result32(0);
    case 22:
    case 500: return Error::None;
    case 69: return result_held(c, 10, true);
    case 70: return backspace_press(c);
    case 100: return save_var4(c);
    case 200:
    case 201: return train(c, n == 200);
    case 300: return movie_load(c);
    case 301: return movie_play(c);
    case 350:
    case 351: return sys_common(c.t, 0, c.p);
    case 400: return name_transfer(c, false);
    case 501: return c.var32(25, 0);
    case 600: return end_wait(c);
  }
  return Error::UnimplementedUtil;
}

// Numbers without a row keep an empty name, which selvarinth_util_call takes as unimplemented.
// Each row's number must lie within the table, as the fill loop does not check it.
SelvUtilNames util_names() {
  SelvUtilNames t{};
  const std::pair<uint32_t, std::string_view> rows[] = {
      {5, "util_copy_var4"},
      {6, "util_resume_load_with_special_flags"},
      {7, "util_get_ctrl"},
      {11, "util_datebar_slide_up"},
      {12, "util_datebar_slide_down"},
      {13, "util_cursor_description_slide_up"},
      {14, "util_cursor_description_slide_down"},
      {16, "util_scroll"},
      {17, "util_multi_strcmp"},
      {18, "util_save_name"},
      {19, "util_IME_enable"},
      {20, "util_IME_disable"},
      {21, "util_IME_get_open"},
      {22, "util_IME_set_open"},
      {25, "util_IME_get_composition_started"},
      {69, "util_get_backspace"},
      {70, "util_get_backspace2"},
      {100, "util_save_var4"},
      {200, "util_orla_train_in"},
      {201, "util_orla_train_out"},
      {300, "util_movie_load"},
      {301, "util_movie_play"},
      {350, "util_warn_unimplemented"},
      {351, "util_warn_unimplemented"},
      {400, "util_load_name"},
      {500, "util_500"},
      {501, "util_501"},
      {600, "util_end_wait"},
  };
  for (const auto& [n, name] : rows) t[n] = name;
  return t;
}

}  // namespace

namespace selvarinth_detail {

// The context must be the Call that selvarinth_effects stored; the hooks are looked up through its
// driver each time.
static const SelvMovieHooks& hooks(void* ctx) { return static_cast<const Call*>(ctx)->d.movie_hooks; }

// The effects' view of this game: its requests for the marks and the
// reports, the movie archive and the movie hooks for the textures.
EffectVariant selvarinth_effects(Call& c) {
  EffectVariant v;
  v.services = &c.t;
  // The variant points at the caller's Call, so it must not outlive it.
  v.ctx = &c;
  // The lambdas capture nothing, so they convert to plain function pointers and get their state
  // through the context argument.
  v.report = [](void* ctx, const GameDiagnostic& g) {
    const Call& call = *static_cast<const Call*>(ctx);
    SelvarinthRequest q;
    q.type = static_cast<uint8_t>(SelvReq::Diagnostic);
    q.diag = g;
    return call.exec(q);
  };
  v.mark = [](void* ctx, uint32_t slot, GfxRect r) {
    const Call& call = *static_cast<const Call*>(ctx);
    SelvarinthRequest q;
    q.type = static_cast<uint8_t>(SelvReq::MarkRect);
    q.slot = slot;
    q.rect = r;
    return call.exec(q);
  };
  const SelvMovieHooks& h = c.d.movie_hooks;
  v.movie_archive = c.d.movie.archive;
  // A forwarder is set only where the driver has the hook, so a missing hook is not hidden behind
  // a function that would call a null pointer.
  if (h.archive_entry)
    v.movie_entry = [](void* ctx, ArchiveHandle& a, std::string_view name, LoadedFile* out) {
      return hooks(ctx).archive_entry(hooks(ctx).ctx, a, name, out);
    };
  if (h.release_entry)
    v.movie_release = [](void* ctx, LoadedFile& f) {
      return hooks(ctx).release_entry(hooks(ctx).ctx, f);
    };
  if (h.texture_create)
    v.texture_create = [](void* ctx, uint32_t w, uint32_t h) {
      return hooks(ctx).texture_create(hooks(ctx).ctx, w, h);
    };
  if (h.texture_setup)
    v.texture_setup = [](void* ctx, void* t) { return hooks(ctx).texture_setup(hooks(ctx).ctx, t); };
  if (h.texture_upload)
    v.texture_upload = [](void* ctx, void* t, const uint8_t* px, uint64_t bytes, uint32_t pitch) {
      return hooks(ctx).texture_upload(hooks(ctx).ctx, t, px, bytes, pitch);
    };
  if (h.texture_destroy)
    v.texture_destroy = [](void* ctx, void* t) { hooks(ctx).texture_destroy(hooks(ctx).ctx, t); };
  v.mode_bits = c.d.movie.support;
  return v;
}

}  // namespace selvarinth_detail

// A const at namespace scope is local to its file by default; extern makes the table visible to
// others.
extern const SelvUtilNames kUtilNamesSelvarinth = util_names();

Error selvarinth_util_call(SelvarinthDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  // The range test has to come first, since the name lookup indexes the table with n.
  if (n >= kUtilNamesSelvarinth.size() || kUtilNamesSelvarinth[n].empty())
    return Error::UnimplementedUtil;
  Call c{d, *t, p, kUtilNamesSelvarinth[n]};
  return run(c, n);
}

// The payload arrives untyped and is cast without a check beyond null, so this slot must be paired
// with a SelvarinthDriver.
Error selvarinth_util_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return selvarinth_util_call(*static_cast<SelvarinthDriver*>(payload), n, p);
}

}  // namespace kz3
