// games/nelvista/nelvista_util.cpp: the Util calls of nelvista (0 to 16): the screen
// shake, copies and string copies in VM memory, the location lookups and
// zooms, the text-line step, the backlog header, the scroll of a tall
// picture, the quit question and the fixed answers.
#include "games/nelvista/nelvista_private.h"

namespace kz3 {

// Call names by number: entries 0 to 16 are filled and the rest stay empty views. The explicit
// extern is needed because a const at namespace scope is otherwise private to its file.
extern const std::array<std::string_view, 601> kUtilNamesNelvista = [] {
  std::array<std::string_view, 601> n{};
  constexpr std::string_view names[] = {
      "util_shift_screen", "util_copy_to_surface_7", "util_strcpy", "util_strcpy2",
      "util_location_index", "util_location_zoom", "util_get_mess",
      "util_write_backlog_header", "util_line", "util_save_voice", "util_quit",
      "util_get_imode", "util_set_prepared_voice", "util_cgmode_zoom", "util_scroll",
      "util_15", "util_get_cut"};
  for (size_t i = 0; i < std::size(names); ++i) n[i] = names[i];
  return n;
}();

namespace {

// The location names, Shift-JIS. List 0's entries 1 and 3 (two family
// houses) come with the game data: empty here, they match nothing.
constexpr std::string_view kList0[] = {
    "\x8A\x77\x8D\x5A", "", "\x8E\x96\x96\xB1\x8F\x8A", ""};
constexpr std::string_view kList1[] = {
    "\x8A\x77\x8D\x5A\x82\xCC\x8A\x4F", "\x91\xCC\x88\xE7\x8F\x80\x94\xF5\x8E\xBA",
    "\x94\xFC\x8F\x70\x8F\x80\x94\xF5\x8E\xBA", "\x8D\x5A\x8E\xC9\x82\xCC\x89\xAE\x8F\xE3",
    "\x8B\xB3\x8E\xBA"};
// Zoom origins, indexed in step with kList0 and kList1. An entry added to a name list needs its
// point here and a new bound in location_zoom.
constexpr GfxPoint kZoom0[] = {{60, 8}, {129, 320}, {416, 312}, {368, 40}};
constexpr GfxPoint kZoom1[] = {{452, 336}, {20, 304}, {436, 32}, {8, 8}, {216, 204}};

// Tells whether a byte starts a two-byte Shift-JIS character. The gap from 0xA0 to 0xDF matters
// because the half-width katakana there are single bytes.
bool sjis_lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
}

uint64_t memory_limit(const VmMemory& m) { return m.size < kVmMemorySize ? m.size : kVmMemorySize; }

Result<uint32_t> ticks(NelvistaCall& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the millisecond clock is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

// Sleeps for what is left of a 16 ms frame: 5 ms elapsed gives 11. The caller must make sure
// elapsed isn't above 16, or the unsigned subtraction wraps to a huge sleep.
Error sleep_rest(NelvistaCall& c, uint32_t elapsed) {
  return c.command(NelvistaCommand(ncmd::Sleep).f(0, 16 - elapsed).c);
}

// Copies the whole 640 x 480 screen to an offset of dx, dy, presents it and fills the time up to
// 16 ms. The casts let scripts pass negative offsets as 32-bit words.
Error shift_screen(NelvistaCall& c) {
  KZ3_TRY_READ(dx, c.num(1));
  KZ3_TRY_READ(dy, c.num(2));
  KZ3_TRY_READ(t0, ticks(c));
  NelvistaRequest r = nelvista_request(nreq::ScreenCopy);
  r.rect = {0, 0, 640, 480};
  r.rect2 = {static_cast<int32_t>(dx), static_cast<int32_t>(dy), 640, 480};
  KZ3_TRY(c.exec(r));
  KZ3_TRY(c.exec(nelvista_request(nreq::Present)));
  KZ3_TRY_READ(t1, ticks(c));
  const uint32_t elapsed = t1 - t0;
  if (elapsed < 16) return sleep_rest(c, elapsed);
  return Error::None;
}

Error copy_to_7(NelvistaCall& c) {
  uint32_t v[4];
  // All four parameters are read before the command is built, so a bad one means no command is
  // sent.
  for (uint32_t i = 0; i < 4; ++i) {
    KZ3_TRY_READ(x, c.num(i + 1));
    v[i] = x;
  }
  return c.command(NelvistaCommand(ncmd::Copy)
                       .f(0, v[0]).f(1, v[1]).f(2, v[2]).f(3, v[3]).f(4, 0)
                       .f(5, 0).f(6, 0).f(7, 7)
                       .c);
}

Error strcpy_vm(NelvistaCall& c) {
  KZ3_TRY_READ(dst, c.num(1));
  KZ3_TRY_READ(src, c.num(2));
  VmMemory& m = c.mem();
  KZ3_TRY_READ(s, nelvista_vm_cstring(m, src));
  const uint64_t length = s.size();
  const uint64_t size = memory_limit(m);
  // Testing dst > size first keeps size - dst from wrapping. The >= leaves room for the NUL: with
  // 4 bytes left, a string of 3 fits and one of 4 fails.
  if (dst > size || length >= size - dst) return c.fail(nkind::StrcpyDest);
  // In 64 bits: [src, src + L + 1) against [dst, dst + L + 1).
  const uint64_t src_end = uint64_t{src} + length + 1, dst_end = uint64_t{dst} + length + 1;
  // memcpy needs separate ranges, so any shared byte is refused, including a copy of a string onto
  // itself.
  if (src_end > dst && dst_end > src) return Error::OverlappingStringCopy;
  std::memcpy(m.image + dst, m.image + src, static_cast<size_t>(length + 1));
  return Error::None;
}

// Copies up to n bytes from base + k without starting in the middle of a character. It stores two
// results: the length in 16 bits, and in 32 bits the k really used, which can be one more than was
// passed.
Error strcpy2_vm(NelvistaCall& c) {
  KZ3_TRY_READ(base, c.num(1));
  KZ3_TRY_READ(dst, c.num(2));
  KZ3_TRY_READ(n, c.num(3));
  KZ3_TRY_READ(k0, c.num(4));
  VmMemory& m = c.mem();
  const uint64_t size = memory_limit(m);
  uint64_t k = k0;
  uint64_t s = uint64_t{base} + k;
  if (s >= size || size - s < uint64_t{n} + 1) return c.fail(nkind::Strcpy2Source);
  // The destination needs n + 2 bytes because two NULs follow the text.
  const uint64_t room = uint64_t{n} + 2;
  if (room > 0xFFFFFFFFu) return Error::OutOfBounds;
  if (uint64_t{dst} > size || size - dst < room) return c.fail(nkind::Strcpy2Dest);
  // If the byte before an odd k of 3 or more is a lead byte, k points at the second half of a
  // character and moves on by one. With k = 5 and a lead byte at 4, copying starts at 6.
  if (k % 2 == 1 && k >= 2 && sjis_lead(m.image[s - 1])) {
    ++k;
    ++s;
  }
  uint64_t i = 0;
  while (i < n) {
    if (s + i >= size) return Error::OutOfBounds;
    const uint8_t b = m.image[s + i];
    if (b == 0) break;
    m.image[dst + i] = b;
    // The second byte of a pair is copied without a test for NUL or for n, so i can pass n by one.
    if (sjis_lead(b)) {
      ++i;
      if (s + i >= size || dst + i >= size) return Error::OutOfBounds;
      m.image[dst + i] = m.image[s + i];
    }
    ++i;
  }
  // Brings the length back to n when a pair ran over. With n = 3 and a pair starting at byte 2, i
  // ends at 4 and end is 3, so the NULs go to 3 and 4, inside the n + 2 bytes.
  const uint64_t end = i < n ? i : n;
  m.image[dst + end] = 0;
  m.image[dst + end + 1] = 0;
  KZ3_TRY(c.result16(static_cast<uint32_t>(end)));
  return c.result32(static_cast<uint32_t>(k));
}

Error location_index(NelvistaCall& c) {
  KZ3_TRY_READ(list, c.opt(1));
  uint64_t a = 1;
  if (c.has(2)) {
    KZ3_TRY_READ(p2, c.num(2));
    // The string starts one byte after the given offset. Adding in 64 bits keeps 0xFFFFFFFF from
    // wrapping to 0, so it fails the limit test instead.
    a = uint64_t{p2} + 1;
  }
  VmMemory& m = c.mem();
  if (a >= memory_limit(m)) return c.fail(nkind::LocationString);
  KZ3_TRY_READ(s, nelvista_vm_cstring(m, a));
  uint32_t found = 0xFF;
  for (uint32_t i = 0; i < 5; ++i) {
    const std::string_view name = nelvista_location_name(list == 0 ? 0 : 1, i);
    // Empty names are skipped, or an empty string would match one. This also covers index 4 of
    // list 0, which has only four entries. With no match the result stays 0xFF.
    if (!name.empty() && name == s) {
      found = i;
      break;
    }
  }
  return c.result16(found);
}

Error zoom_request(NelvistaCall& c, GfxPoint at, int32_t w, int32_t h, uint32_t src) {
  NelvistaRequest r = nelvista_request(nreq::Zoom);
  r.rect = {at.x, at.y, w, h};
  r.number = src;
  r.dest = 0;
  r.duration = 350;
  return c.exec(r);
}

Error location_zoom(NelvistaCall& c) {
  KZ3_TRY_READ(list, c.num(1));
  KZ3_TRY_READ(index, c.num(2));
  // List 0 has four points and every other list number uses the five of kZoom1, so the bounds
  // differ. This test is all that keeps the array reads below in range.
  if ((list == 0 && index >= 4) || index >= 5) return c.warn(nkind::LocationIndex, list, index);
  const GfxPoint at = list == 0 ? kZoom0[index] : kZoom1[index];
  return zoom_request(c, at, 180, 136, 2);
}

Error backlog_header(NelvistaCall& c) {
  NelvistaDriver& d = c.d;
  if (!d.backlog_ring)
    return sys_missing_route(c.t, "the nelvista backlog ring is not wired",
                             Error::UnboundOperation);
  // Each byte keeps the buffer NUL-terminated; a full buffer ends the call.
  for (uint8_t b : {0x10, 0x02, 0x08, 0xFF, 0x00})
    KZ3_TRY(backlog_push_byte_ring(*d.backlog_ring, b));
  return Error::None;
}

// Moves the text cursor to the start of the next line. The sum is cut to 16 bits, so 65,530 + 10
// would give 4.
Error line(NelvistaCall& c) {
  VmMemory& m = c.mem();
  KZ3_TRY_READ(y, vm_sysvar_read(m, SysVar::TextCursorY));
  KZ3_TRY_READ(space, vm_sysvar_read(m, SysVar::LineSpace));
  KZ3_TRY_READ(x, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY(vm_sysvar_write(m, SysVar::TextCursorY, static_cast<uint16_t>(y + space)));
  return vm_sysvar_write(m, SysVar::TextCursorX, x);
}

Error quit(NelvistaCall& c) {
  if (!c.d.state_query)
    return sys_missing_route(c.t, "the quit question is not wired", Error::UnboundOperation);
  if (!c.d.state_query(c.d.query_ctx)) return Error::None;
  return c.exec(nelvista_request(nreq::Quit));
}

// A 400 x 1,280 picture of slot 1 scrolls up through x = 120 of slot 0.
Error scroll(NelvistaCall& c) {
  KZ3_TRY_READ(raw, c.num(1));
  const auto p1 = static_cast<int32_t>(raw);
  if (p1 >= 1281) return c.warn(nkind::ScrollEnd, raw);
  // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
  if (p1 == INT32_MIN) return Error::ScrollRangeOverflow;
  // The top edge runs from 479 down to -p1, one pixel per frame: p1 = 800 means 1,280 frames.
  const int32_t end = -p1;
  KZ3_TRY_READ(t0, ticks(c));
  uint32_t t = t0;
  NelvistaDriver& d = c.d;
  if (!d.exec_context || !d.surface_get || !d.surface_blit)
    return sys_missing_route(c.t, "the nelvista surface hooks are not wired",
                             Error::UnboundOperation);
  NelvistaExecutor& x = *d.exec_context;
  const NelvistaSurfaceView picture = d.surface_get(x, d, 1, false);
  KZ3_TRY(picture.error);
  const NelvistaSurfaceView screen = d.surface_get(x, d, 0, false);
  KZ3_TRY(screen.error);
  // A p1 of -480 or less leaves no step to run. The surfaces have been fetched by now, so a
  // missing one is still reported as an error.
  if (end > 479) return c.result32(0);
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input query is not wired", Error::UnboundOperation);
  NelvistaRequest dirty = nelvista_request(nreq::SlotDirty);
  dirty.number = 0;
  for (int32_t y = 479; y >= end; --y) {
    GfxRect to{120, y, 400, 1280 - y};
    KZ3_TRY(d.surface_blit(x, d, picture, {0, 0, 400, 1280}, screen, &to));
    KZ3_TRY(c.exec(dirty));
    KZ3_TRY(sys_engine_frame(*c.t.vm));
    // Input 1 ends the scroll early with result 1; running to the end gives 0.
    KZ3_TRY_READ(cancel, c.t.input_state(c.t.context, 1));
    if (cancel) return c.result32(1);
    KZ3_TRY_READ(now, ticks(c));
    // Each frame is timed from the end of the one before, with the clock read again after the
    // sleep. A slow frame just moves the base to now, so later frames don't hurry to catch up.
    if (now - t <= 15) {
      KZ3_TRY(sleep_rest(c, now - t));
      KZ3_TRY_READ(after, ticks(c));
      t = after;
    } else {
      t = now;
    }
  }
  return c.result32(0);
}

}  // namespace

// An index past the end gives an empty view instead of an error, which lets location_index run the
// same five steps over both lists.
std::string_view nelvista_location_name(uint32_t list, uint32_t index) {
  if (list == 0) return index < std::size(kList0) ? kList0[index] : std::string_view();
  return index < std::size(kList1) ? kList1[index] : std::string_view();
}

Error nelvista_util_call(NelvistaDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  // n comes from the caller and may lie beyond the table, so it is tested before indexing; the
  // switch then rejects it.
  const std::string_view name = n < kUtilNamesNelvista.size() ? kUtilNamesNelvista[n] : "";
  NelvistaCall c{d, *t, p, name};
  switch (n) {
    case 0: return shift_screen(c);
    case 1: return copy_to_7(c);
    case 2: return strcpy_vm(c);
    case 3: return strcpy2_vm(c);
    case 4: return location_index(c);
    case 5: return location_zoom(c);
    case 6: return c.result32(0);
    case 7: return backlog_header(c);
    case 8: return line(c);
    case 9: return c.warn(nkind::SaveVoice);
    case 10: return quit(c);
    case 11: return c.result32(0);
    case 12: {
      KZ3_TRY_READ(v, c.num(1));
      // Any nonzero value is stored as 1.
      d.prepared_voice = v != 0 ? 1 : 0;
      return Error::None;
    }
    case 13: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return zoom_request(c, {static_cast<int32_t>(x), static_cast<int32_t>(y)}, 160, 120, 5);
    }
    case 14: return scroll(c);
    case 15: return c.warn(nkind::Util15);
    case 16: return c.result32(1);
    default: return Error::UnimplementedUtility;
  }
}

// Like nelvista_system, this takes an untyped payload that must be a NelvistaDriver and rejects
// only null.
Error nelvista_util(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return nelvista_util_call(*static_cast<NelvistaDriver*>(payload), n, p);
}

}  // namespace kz3
