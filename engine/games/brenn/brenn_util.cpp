// games/brenn/brenn_util.cpp: brenn's Util calls (0..13): the display
// offset, the item cursor, FLAG08's 100-byte heap, the sideways scroll,
// delays, the crossfade, the bad-end pictures, the built-in sound switch
// and the credits roll.
#include <SDL_surface.h>

#include <cstdio>

#include "games/brenn/brenn_private.h"

#include "saves/savedata.h"

namespace kz3 {

// Runs the Util calls: brenn_util checks the payload, then brenn_util_call picks a report name and
// a handler. The animated calls (6, 7, 8, 10 and 13) block the script and loop over work, an
// engine frame and brenn_pace, which carries a time mark from step to step. Call 9 has to come
// before 10, because it decodes the pictures that 10 draws and releases. A number without an entry
// in this table is reported under the general name.
const UtilNames kUtilNamesBrenn = [] {
  UtilNames n{};
  n[0] = "util_offset_screen";
  n[2] = "util_item_cursor";
  n[3] = "util_load_heap";
  n[4] = "util_save_heap";
  n[6] = "util_scroll_left";
  n[7] = "util_delay";
  n[8] = "util_crossfade";
  n[9] = "util_bad_end_prepare";
  n[10] = "util_bad_end_play";
  n[11] = "util_enable_builtin_se";
  n[12] = "util_disable_builtin_se";
  n[13] = "util_credits_scroll";
  return n;
}();

namespace {

constexpr uint32_t kHeapAt = 3132, kHeapBytes = 100;
constexpr std::string_view kHeapFile = "FLAG08";
constexpr uint32_t kInputCancel = 1, kInputShift = 6, kInputCtrl = 7;
constexpr GfxRect kScreen{0, 0, 640, 480};

Error offset_screen(BrennCall& c) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(p2, c.num(2));
  // Only the low 16 bits count, read as signed: 0xFFF6 means -10.
  const int32_t x = int16_t(p1 & 0xFFFF), y = int16_t(p2 & 0xFFFF);
  BrennUtilState& u = c.d.util;
  // Every call starts again from the default view, so offsets replace each other and do not add
  // up: 10 followed by 10 is still 10, and 0, 0 restores the default.
  GfxRect view = u.default_offset;
  if (x == 0 && y == 0) {
    u.offset_x = u.offset_y = 0;
    u.offset_active = 0;
  } else {
    u.offset_x = x, u.offset_y = y;
    u.offset_active = 1;
    view.x = int32_t(int64_t(view.x) + x);
    view.y = int32_t(int64_t(view.y) + y);
  }
  if (c.d.exec) c.d.exec->mirror.view.current = view;
  return c.run(brenn_request(brenn_req::ScreenDirty));
}

Error load_heap(BrennCall& c) {
  if (!c.d.save)
    return sys_missing_route(c.t, "the brenn save backend is not wired", Error::UnboundOperation);
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kHeapAt, kHeapBytes)) return Error::OutOfBounds;
  // The buffer spans the file from byte 0 to the heap's end so that offsets match the image; only
  // its last 100 bytes are read and copied.
  uint8_t staging[kHeapAt + kHeapBytes];
  const SaveIo io = savedata_read(*c.d.save, kHeapFile, staging, kHeapAt, kHeapBytes);
  KZ3_TRY(io.error);
  if (!io.found) return Error::None;
  // A partial read fails before the copy, so the heap in the image is either replaced whole or
  // left alone.
  if (io.failed || io.count != kHeapBytes) return Error::IndeterminateSaveData;
  std::memcpy(m.image + kHeapAt, staging + kHeapAt, kHeapBytes);
  return Error::None;
}

Error save_heap(BrennCall& c) {
  if (!c.d.save)
    return sys_missing_route(c.t, "the brenn save backend is not wired", Error::UnboundOperation);
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, kHeapAt, kHeapBytes)) return Error::OutOfBounds;
  return savedata_write(*c.d.save, kHeapFile, {m.image, kHeapAt + kHeapBytes}, kHeapAt,
                        kHeapBytes)
      .error;
}

Error scroll_left(BrennCall& c) {
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  uint32_t mark = t0;
  // Makes 64 steps from 0 to 252, about one second at 16 ms each. The 640-wide source window
  // slides right over surface 1, reaching column 891 in the last step.
  for (int32_t x = 0; x <= 252; x += 4) {
    KZ3_TRY(c.command(game_copy_command(bcmd::Copy, {x, 0, 640, 480}, 1, {0, 0}, 0)));
    KZ3_TRY(c.frame());
    KZ3_TRY(brenn_pace(c.t, &mark, 16));
  }
  return Error::None;
}

Error delay(BrennCall& c) {
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  KZ3_TRY_READ(p1, c.num(1));
  // The parameter counts units of 16 ms, so 60 waits 960 ms. The end is held in 64 bits, so it
  // does not wrap when the 32-bit tick counter is near its limit.
  const uint64_t end = uint64_t{t0} + uint64_t{p1} * 16;
  // The result is set to 0 in advance; it stays 0 when the time runs out or Shift ends the wait,
  // and becomes 1 only through the cancel input.
  KZ3_TRY(c.result32(0));
  uint32_t mark = t0;
  uint64_t now = t0;
  while (now < end) {
    KZ3_TRY_READ(shift, brenn_held(c.t, kInputShift));
    if (shift) return Error::None;
    KZ3_TRY_READ(cancel, brenn_held(c.t, kInputCancel));
    if (cancel) return c.result32(1);
    KZ3_TRY(c.frame());
    KZ3_TRY(brenn_pace(c.t, &mark, 16));
    // Adds the 32-bit difference to the 64-bit time, which carries it over a tick wrap: from
    // 0xFFFFFFF8 to 8 the difference is 16, and now goes past the 32-bit range.
    now += uint32_t(mark - uint32_t(now));
  }
  return Error::None;
}

Error crossfade(BrennCall& c) {
  KZ3_TRY_READ(p12, c.num(12));
  KZ3_TRY_READ(p13, c.num(13));
  uint64_t a = uint64_t{p12} * 8;
  // Parameters 12 and 13 are step numbers of 8 alpha each, so a fade can be split: 0 to 16 shows
  // alpha 0 to 120 and stops there, then 16 to 32 goes on from 128 to 248. There 256 is cut to
  // 255, which brings the final full copy.
  const uint64_t end = uint64_t{p13} * 8 < 255 ? uint64_t{p13} * 8 : 255;
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  uint32_t mark = t0;
  for (; a < end; a += 8) {
    // The screen is filled again before every blend; without that the blends would build on one
    // another.
    KZ3_TRY(c.run(brenn_request(brenn_req::Fill, BrennRectArgs{0, kScreen, 0})));
    KZ3_TRY(c.command(game_copy_command(bcmd::Blend, kScreen, 3, {0, 0}, 0, uint32_t(a))));
    KZ3_TRY(c.frame());
    KZ3_TRY(brenn_pace(c.t, &mark, 33));
  }
  if (end != 255) return Error::None;
  return c.command(game_copy_command(bcmd::Copy, kScreen, 3, {0, 0}, 0));
}

// The pointer is cleared in every case, so a slot can be passed here again without a second
// release.
void release_image(EngineServiceTable& t, CgImage*& img) {
  if (img && t.asset_release) (void)t.asset_release(t.context, img);
  img = nullptr;
}

Error bad_end_prepare(BrennCall& c) {
  BrennUtilState& u = c.d.util;
  GameVmState& vm = *c.t.vm;
  if (!c.t.asset_load || !c.t.cg_load) return Error::UnboundOperation;
  for (uint32_t i = 1; i <= kBrennBadEnds; ++i) {
    char name[20];
    const int n = std::snprintf(name, sizeof name, "A30_%u.G16", i);
    if (n < 0 || size_t(n) >= sizeof name) return Error::NoSpaceLeft;
    const std::string_view file(name, size_t(n));
    CgImage*& slot = u.bad_end[i - 1];
    // Drops what an earlier preparation left in the slot before loading, and the shown mark goes
    // with it. Files count from 1, slots from 0.
    release_image(c.t, slot);
    u.bad_end_shown[i - 1] = 0;
    LoadedFile f;
    KZ3_TRY(c.t.asset_load(c.t.context, file, &f));
    CgImage* image = nullptr;
    if (f.found) {
      const Error decoded = c.t.cg_load(c.t.context, f, &image);
      // The file is given back before the decoding result is looked at, so a picture that fails to
      // decode does not keep its file.
      if (vm.services.release_file) KZ3_TRY(vm.services.release_file(vm.service_context, f));
      if (decoded != Error::None) image = nullptr;
    }
    slot = image;
    // A missing or undecodable picture leaves an empty slot and a diagnostic; preparation goes on
    // unless the diagnostic itself returns an error.
    if (!image) {
      GameDiagnostic g;
      g.payload.put_text(0, file.data(), file.size());
      g.kind = 54;
      KZ3_TRY(c.run(brenn_request(brenn_req::Diagnostic, g)));
    }
  }
  return Error::None;
}

Error bad_end_play(BrennCall& c) {
  BrennUtilState& u = c.d.util;
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  uint32_t mark = t0;
  for (uint32_t i = 0; i < kBrennBadEnds; ++i) {
    // A shown picture was released: its slot is spent until the next
    // preparation.
    if (u.bad_end_shown[i]) return Error::ConsumedBadEndImage;
    // An empty slot draws nothing but still takes its frame and 50 ms, so the sequence keeps its
    // length when a picture is missing.
    if (CgImage*& img = u.bad_end[i]) {
      KZ3_TRY(c.command(GameCommand(bcmd::DrawCg).word(0, reinterpret_cast<uintptr_t>(img))
                            .f(2, 0).c));
      release_image(c.t, img);
      u.bad_end_shown[i] = 1;
    }
    KZ3_TRY(c.frame());
    KZ3_TRY(brenn_pace(c.t, &mark, 50));
  }
  return Error::None;
}

// Fades the top and bottom 32 rows of the credits window of overlay 0.
void fade_edges(const PixelView& v) {
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t rows[2] = {160 + k, 288 + k};
    // The top edge rises from 0 at row 160 to 248 at row 191; the bottom one falls from 248 at row
    // 288 to 0 at row 319.
    const uint8_t alpha[2] = {uint8_t(8 * k), uint8_t(248 - 8 * k)};
    for (int e = 0; e < 2; ++e) {
      uint8_t* row = v.pixels + uint64_t{rows[e]} * uint64_t(v.pitch);
      for (uint64_t x = 140; x < 500; ++x) {
        uint8_t& a = row[4 * x + 3];
        // Pixels that are already transparent stay so; writing the ramp to them would make the
        // empty background visible.
        if (a != 0) a = alpha[e];
      }
    }
  }
}

Error credits(BrennCall& c) {
  BrennDriver& d = c.d;
  if (!d.exec) return Error::UnboundOperation;
  BrennExecutor& x = *d.exec;
  // Surface 1 is selected only to find out whether it is usable, before any state is changed.
  PixelViewResult sheet = brenn_surface_select(x, false, 1, nullptr, nullptr);
  if (sheet.error != Error::None) return sheet.error;
  SDL_Surface* ov = nullptr;
  bool must_lock = false;
  PixelViewResult win = brenn_surface_select(x, true, 0, &ov, &must_lock);
  if (win.error != Error::None) return win.error;
  const PixelView v = win.view;
  // fade_edges writes up to column 499 and row 319 at four bytes a pixel, so anything smaller must
  // be refused here.
  if (v.width < 500 || v.height < 320 || v.bpp != 4) return Error::InvalidCreditsSurface;
  KZ3_TRY_READ(mask, vm_sysvar_read(c.mem(), SysVar::MaskColor));
  // Each five-bit part of the mask colour is widened by a shift of 3, lowest bits first: a mask of
  // 31 gives 248, 0, 0.
  BrennColourKeyArgs key{1, 17, 1, {uint8_t((mask & 31) << 3), uint8_t(((mask >> 5) & 31) << 3),
                                     uint8_t(((mask >> 10) & 31) << 3)}};
  KZ3_TRY(c.run(brenn_request(brenn_req::ColourKey, key)));
  KZ3_TRY(c.run(brenn_request(brenn_req::OverlayOn, uint32_t{0})));
  KZ3_TRY_READ(t0, brenn_ticks(c.t));
  uint32_t mark = t0;
  const GfxRect window{140, 160, 360, 160};
  for (int32_t k = 1; k <= 1919; ++k) {
    // The text first rises, then scrolls: at k = 100 the sheet's first 100 rows go to row 220, and
    // at k = 400 rows 80 to 399 go to row 0.
    const int32_t top = 320 - k > 0 ? 320 - k : 0;
    const int32_t offset = k - 320 > 0 ? k - 320 : 0;
    const int32_t h = 320 - top;
    BrennOverlayBlitArgs blit{1, 0, {140, offset, 360, h}, {140, top, 360, h}, 18};
    KZ3_TRY(c.run(brenn_request(brenn_req::OverlayBlit, blit)));
    // fade_edges writes the pixels directly, so a surface that needs locking is held just for
    // that, between the blit and the frame.
    if (must_lock) KZ3_TRY(c.run(brenn_request(brenn_req::Lock, ov)));
    fade_edges(v);
    if (must_lock) KZ3_TRY(c.run(brenn_request(brenn_req::Unlock, ov)));
    KZ3_TRY(c.run(brenn_request(brenn_req::RectDirty, BrennRectArgs{0, window, 0})));
    KZ3_TRY(c.frame());
    KZ3_TRY_READ(ctrl, brenn_held(c.t, kInputCtrl));
    // Holding Ctrl speeds the roll up without ending it: 1919 steps take about 96 seconds at 50 ms
    // and about 31 at 16 ms.
    KZ3_TRY(brenn_pace(c.t, &mark, ctrl ? 16 : 50));
    BrennSurfaceFillArgs clear;
    clear.overlay = 0;
    clear.rect = window;
    clear.site = 20;
    // Empties the window after it was shown, so that the next blit does not land on the previous
    // step's faded rows.
    KZ3_TRY(c.run(brenn_request(brenn_req::SurfaceFill, clear)));
  }
  KZ3_TRY(c.run(brenn_request(brenn_req::OverlayOff, uint32_t{0})));
  key.enable = 0;
  key.site = 21;
  return c.run(brenn_request(brenn_req::ColourKey, key));
}

}  // namespace

Error brenn_util_call(BrennDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  const std::string_view name = n < kUtilNamesBrenn.size() && !kUtilNamesBrenn[n].empty()
                                    ? kUtilNamesBrenn[n]
                                    : std::string_view("brenn_util");
  BrennCall c{d, *t, p, name};
  switch (n) {
    case 0: return offset_screen(c);
    case 2: {
      KZ3_TRY_READ(p1, c.num(1));
      // Script numbers start at 100: 105 loads cursor 5.
      return c.command(GameCommand(bcmd::LoadCursor).f(0, p1 - 100).f(1, 1).c);
    }
    case 3: return load_heap(c);
    case 4: return save_heap(c);
    case 6: return scroll_left(c);
    case 7: return delay(c);
    case 8: return crossfade(c);
    case 9: return bad_end_prepare(c);
    case 10: return bad_end_play(c);
    // System 25 and 26 test this switch before playing their built-in sounds.
    case 11: d.menu.sound = 1; return Error::None;
    case 12: d.menu.sound = 0; return Error::None;
    case 13: return credits(c);
    default: return Error::UnimplementedUtility;
  }
}

Error brenn_util(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return brenn_util_call(*static_cast<BrennDriver*>(payload), n, p);
}

}  // namespace kz3
