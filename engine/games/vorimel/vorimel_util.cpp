// games/vorimel/vorimel_util.cpp: the Util calls of vorimel, tesparole and
// sirenhal.
#include "games/vorimel/vorimel_private.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "saves/savedata.h"

namespace kz3 {
namespace {

// Runs the numbered utility calls that scripts of three games make. The three util_call functions
// near the end resolve the call services, wrap them with the driver, the parameters and a label in
// a VorimelCall, and hand over to a switch on the call number. Script parameters are read from
// index 1 up, the work is done largely on VM memory, and answers go back through result16 or
// result32. State that outlives a call, such as settings, the flag table and an armed crossfade,
// sits in the driver's tesparole state, so some numbers depend on others having run before.
bool is_marker(uint16_t e) { return e >= 0xFF00; }

// The picker of vorimel (Util 1) and sirenhal (Util 3): `tail` is 1 where
// the table keeps its final 0 entry.
Error picker(VorimelCall& c, bool sirenhal) {
  KZ3_TRY_READ(op, c.num(1));
  if (op > 5) return sirenhal ? c.result16(0) : Error::None;
  VmMemory& m = c.mem();
  if (op == 5) {
    if (sirenhal && c.p.count < 6) return Error::None;
    KZ3_TRY_READ(src, c.num(2));
    KZ3_TRY_READ(dst, c.num(3));
    KZ3_TRY_READ(first, c.num(4));
    KZ3_TRY_READ(end, c.num(5));
    // The source is walked from its start, but the destination is indexed by i itself: with first
    // 3 and end 5, src+0 goes to dst+6 and src+2 to dst+8. An end at or below first copies
    // nothing.
    for (uint64_t i = first; i < end; ++i) {
      // In 64 bits: addresses from a script never wrap into VM memory.
      const uint64_t from = uint64_t{src} + 2 * (i - first), to = uint64_t{dst} + 2 * i;
      auto v = vm_mem_read16(m, from);
      if (!v.ok()) {
        // sirenhal skips a cell it cannot read or write and goes on; vorimel ends the call at the
        // first failure, with the earlier cells already copied.
        if (sirenhal) continue;
        return v.error;
      }
      const Error e = vm_mem_write16(m, to, v.value);
      if (e != Error::None && !sirenhal) return e;
    }
    return Error::None;
  }
  KZ3_TRY_READ(table, c.num(2));
  std::span<const uint16_t> t = table <= 2 ? name_entry_table(table) : std::span<const uint16_t>{};
  // sirenhal works without the last entry, so no index reaches it and no count includes it. The
  // empty check keeps size() - 1 from wrapping.
  if (sirenhal && !t.empty()) t = t.first(t.size() - 1);
  const bool none = table > 2;
  KZ3_TRY_READ(index, c.num(3));
  switch (op) {
    case 0: {
      KZ3_TRY_READ(max, c.num(4));
      KZ3_TRY_READ(dst, c.num(5));
      if (none || index >= t.size() || t[index] == 0) return c.result16(0);
      const uint64_t count = std::min<uint64_t>(max, t.size() - index);
      // Room for the cells and their closing 0 is checked before the first write, so a short
      // buffer is left untouched. With 100 entries, index 95 and max 10, count is 5 and 12 bytes
      // must fit.
      if (!vm_mem_fits(m, dst, 2 * (count + 1))) return Error::OutOfBounds;
      for (uint64_t k = 0; k < count; ++k) KZ3_TRY(vm_mem_write16(m, dst + 2 * k, t[index + k]));
      KZ3_TRY(vm_mem_write16(m, dst + 2 * count, 0));
      return c.result16(1);
    }
    case 1: return c.result16(none || index >= t.size() ? 0 : t[index]);
    case 2: {
      KZ3_TRY_READ(want, c.num(4));
      if (none) return Error::None;
      uint32_t chars = 0, markers = 0;
      // Stops as soon as enough characters are counted, so a marker right after the last one is
      // left out. Over A, marker, B, marker with want 2 it gives 2 characters and 1 marker.
      for (uint64_t i = index; i < t.size() && chars < want; ++i) {
        if (is_marker(t[i])) ++markers;
        else ++chars;
      }
      KZ3_TRY(c.result16(markers));
      return c.result32(chars);
    }
    case 3: {
      if (none) return Error::None;
      uint64_t pages = 0, rows = 0;
      // A marker is noticed only where a stride of 18 lands on it, so the count relies on pages
      // being a multiple of 18 long. rows runs on across pages: with 36 cells, a marker, 18 cells
      // and a marker, index 0 gives 2 and index 1 gives 3.
      for (uint64_t i = 0; i < t.size();) {
        if (is_marker(t[i])) {
          if (++pages > index) break;
          ++i;
        } else {
          rows += 18;
          i += 18;
        }
      }
      return c.result16(static_cast<uint32_t>(rows / 18));
    }
    default: {
      if (none) return Error::None;
      uint64_t chars = 0, markers = 0;
      // Counts the markers ahead of character number index, so index plus the result is its
      // position in the table. For A, B, marker, C and index 2 the result is 1, and C sits at 3.
      for (uint64_t i = 0; i < t.size(); ++i) {
        if (is_marker(t[i])) {
          ++markers;
        } else if (++chars > index) {
          break;
        }
      }
      return c.result16(static_cast<uint32_t>(markers));
    }
  }
}

Error sleep_ms(VorimelCall& c, uint32_t ms) {
  return c.command(VorimelCommand(vcmd::Sleep).f(0, ms).c);
}

Result<uint32_t> ticks(VorimelCall& c) {
  if (!c.t.ticks)
    return sys_missing_route(c.t, "the millisecond clock is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

Error shift_screen(VorimelCall& c) {
  KZ3_TRY_READ(x, c.num(1));
  KZ3_TRY_READ(y, c.num(2));
  // The clock is read before the copy and again after the present, so the sleep fills only what is
  // left of 16 ms: 5 ms of work sleeps 11. The unsigned difference stays right when the clock
  // wraps.
  KZ3_TRY_READ(t0, ticks(c));
  VorimelRequest r;
  r.op = VorimelOp::ScreenTextureCopy;
  r.rect = {0, 0, 640, 480};
  r.dest_rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), 640, 480};
  KZ3_TRY(c.exec(r));
  VorimelRequest present;
  present.op = VorimelOp::Present;
  KZ3_TRY(c.exec(present));
  KZ3_TRY_READ(t1, ticks(c));
  const uint32_t elapsed = t1 - t0;
  if (elapsed < 16) return sleep_ms(c, 16 - elapsed);
  return Error::None;
}

Error strcpy_util(VorimelCall& c) {
  KZ3_TRY_READ(dst, c.num(1));
  KZ3_TRY_READ(src, c.num(2));
  VmMemory& m = c.mem();
  KZ3_TRY_READ(s, vorimel_vm_cstring(m, src));
  const uint64_t len = s.size();
  if (!vm_mem_fits(m, dst, len + 2)) return Error::OutOfBounds;
  // Source and destination may overlap.
  std::memmove(m.image + dst, m.image + src, static_cast<size_t>(len));
  // The zeros come after the move: with dst a little below src, dst + len lies inside the source,
  // and writing them first would damage the text.
  m.image[dst + len] = 0;
  m.image[dst + len + 1] = 0;
  return Error::None;
}

// vorimel's reserved names: the game's content, which this engine does not
// hold; every name passes.
constexpr std::span<const std::string_view> kReservedNames{};

Error name_check(VorimelCall& c) {
  KZ3_TRY_READ(at, c.num(1));
  KZ3_TRY_READ(s, vorimel_vm_cstring(c.mem(), at));
  return c.result16(vorimel_name_reserved(s, kReservedNames) ? 1 : 0);
}

// --- tesparole ---------------------------------------------------------------------

uint32_t channel_level(uint32_t level) {
  // Levels 0 to 32 scale to a byte: 31 gives 248, and 32 gives 256, which is pulled back to 255 to
  // stay within eight bits.
  const uint32_t v = level * 8;
  return v == 256 ? 255 : v;
}

// Codes not listed fall into 2. 200 shares class 1 with 250 and 255, so call 30 can rewrite those
// two to 200 without changing what later calls answer.
uint32_t category(uint8_t v) {
  switch (v) {
    case 200: case 250: case 255: return 1;
    case 103: case 104: case 105: case 111: case 112: return 3;
    case 100: case 106: case 109: return 4;
    case 101: case 102: case 108: case 110: return 5;
    case 107: return 6;
    default: return 2;
  }
}

Error write_bytes(VmMemory& m, uint64_t at, const uint8_t* bytes, size_t n) {
  if (!vm_mem_fits(m, at, n)) return Error::OutOfBounds;
  std::memcpy(m.image + at, bytes, n);
  return Error::None;
}

// n fields of `bits` bits each, the first the most significant, one to a
// byte: loaded from the bytes into `value`, or stored from it.
void exchange_fields(uint8_t* b, size_t n, unsigned bits, bool load, uint32_t& value) {
  // Needs bits below 32 and a total of at most 32. Six fields of 4 bits turn the bytes 1, 2, 3, 4,
  // 5, 6 into 0x123456 and back; a load drops the bits above the mask, so 0x1F counts as 0xF.
  const uint32_t mask = (1u << bits) - 1;
  if (load) {
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i) w = w << bits | (b[i] & mask);
    value = w;
    return;
  }
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>((value >> (bits * (n - 1 - i))) & mask);
}

// Settings exchange (205..207): p1 0 loads from VM memory, anything else
// (or none) stores into it.
Error exchange(VorimelCall& c, uint32_t n) {
  TesparoleUtilState& u = c.d.state.tesparole;
  uint32_t p1 = 1;
  if (c.has(1)) {
    KZ3_TRY_READ(v, c.num(1));
    p1 = v;
  }
  KZ3_TRY_READ(p2, c.opt(2));
  VmMemory& m = c.mem();
  const uint64_t at = 128 + uint64_t{p2};
  const size_t width = n == 205 ? 6 : 5;
  // A window that does not fit in VM memory is ignored without an error, and nothing is exchanged
  // in either direction.
  if (!vm_mem_fits(m, at, width)) return Error::None;
  uint8_t* b = m.image + at;
  const bool load = p1 == 0;
  switch (n) {
    case 205: exchange_fields(b, 6, 4, load, u.six_fields); return Error::None;
    case 206:
      exchange_fields(b, 4, 8, load, u.four_bytes);
      // Four bytes already fill the 32-bit value, so the fifth is kept in a field of its own.
      if (load) {
        u.four_extra = b[4];
      } else {
        b[4] = u.four_extra;
      }
      return Error::None;
    default: exchange_fields(b, 5, 4, load, u.five_fields); return Error::None;
  }
}

// Set or get (200..204, 208): p1 0 with p2 sets, p1 0 alone does nothing,
// anything else gets into var32[18].
Error set_or_get(VorimelCall& c, uint32_t n) {
  TesparoleUtilState& u = c.d.state.tesparole;
  if (c.has(1)) {
    KZ3_TRY_READ(p1, c.num(1));
    if (p1 == 0) {
      if (!c.has(2)) return Error::None;
      KZ3_TRY_READ(p2, c.num(2));
      if (n == 208) {
        u.plain = p2;
      } else {
        // Numbers 200 to 204 own four bits each of one word: 201 has shift 4, so p2 0x1A clears
        // bits 4 to 7 and puts 0xA there, leaving the neighbours alone.
        const uint32_t shift = 4 * (n - 200);
        u.nibbles = (u.nibbles & ~(0xFu << shift)) | (p2 & 0xF) << shift;
      }
      return Error::None;
    }
  }
  if (n == 208) return c.result32(u.plain);
  return c.result32((u.nibbles >> (4 * (n - 200))) & 0xF);
}

Error flag_record(VorimelCall& c, bool pack) {
  KZ3_TRY_READ(record, c.opt(1));
  if (record >= kTesparoleFlagRecords) return Error::None;
  VmMemory& m = c.mem();
  // Packing reads one array and unpacking writes the one right after it, as 1328 + 560 is 1888. At
  // eight VM bytes per record byte, 560 covers a record of 70 bytes.
  const uint32_t from = pack ? 1328 : 1888;
  if (!vm_mem_fits(m, from, 560)) return Error::OutOfBounds;
  uint8_t* rec = c.d.state.tesparole.flag_table + record * kTesparoleFlagRecordBytes;
  for (uint32_t k = 0; k < kTesparoleFlagRecordBytes; ++k) {
    for (uint32_t j = 0; j < 8; ++j) {
      uint8_t& vm = m.image[from + 8 * k + j];
      const uint8_t bit = static_cast<uint8_t>(0x80u >> j);
      if (pack) {
        // Packing only adds bits: a zero VM byte leaves the stored bit as it was, so a record
        // gathers flags over several calls. Unpacking rewrites each VM byte to 0 or 1.
        if (vm) rec[k] |= bit;
      } else {
        vm = (rec[k] & bit) ? 1 : 0;
      }
    }
  }
  return Error::None;
}

Error flagtxt(VorimelCall& c, bool save) {
  SaveBackend* b = c.d.save_backend;
  if (!b) return sys_missing_route(c.t, "the save backend of the vorimel family is not wired",
                                   Error::UnboundOperation);
  uint8_t* table = c.d.state.tesparole.flag_table;
  // Errors of the save backend are not the script's: its warning is the report.
  if (save) {
    (void)savedata_write(*b, "flagtxt", {table, kTesparoleFlagTable}, 0, kTesparoleFlagTable);
    return Error::None;
  }
  return vorimel_flagtxt_load(c.d);
}

// The eleven values of a composition.
struct Composition {
  int32_t x, y, w, h;
  uint32_t first;
  GfxPoint dest_point;
  uint32_t dest;
  GfxPoint second_point;
  uint32_t second;
};

Result<Composition> composition(VorimelCall& c) {
  uint32_t v[11];
  for (uint32_t i = 0; i < 11; ++i) {
    KZ3_TRY_READ(x, c.num(i + 1));
    v[i] = x;
  }
  // The script gives two inclusive corners, turned into a size here: 10 and 19 make a width of 10.
  // Unsigned arithmetic lets extreme corners wrap without signed overflow.
  return Composition{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                     static_cast<int32_t>(v[2] - v[0] + 1u), static_cast<int32_t>(v[3] - v[1] + 1u),
                     v[4], {static_cast<int32_t>(v[5]), static_cast<int32_t>(v[6])}, v[7],
                     {static_cast<int32_t>(v[8]), static_cast<int32_t>(v[9])}, v[10]};
}

// The size is passed apart from k because call 81 takes it from the script, while call 59 uses the
// one made from the corners.
void fill(VorimelRequest& r, const Composition& k, int32_t w, int32_t h) {
  r.rect = {k.x, k.y, w, h};
  r.src = k.first;
  r.point = k.dest_point;
  r.dst = k.dest;
  r.point2 = k.second_point;
  r.src2 = k.second;
}

Error tesparole_util(VorimelCall& c, uint32_t n) {
  VmMemory& m = c.mem();
  TesparoleUtilState& u = c.d.state.tesparole;
  switch (n) {
    case 4: {
      KZ3_TRY_READ(now, ticks(c));
      return c.result32(now);
    }
    case 5: {
      KZ3_TRY_READ(start, c.num(1));
      KZ3_TRY_READ(duration, c.num(2));
      for (;;) {
        KZ3_TRY_READ(now, ticks(c));
        // Elapsed time is unsigned, so the wait survives a clock wrap: start 0xFFFFFFF0 and now
        // 0x10 are 32 ms apart. A start slightly ahead of now gives a huge difference and ends the
        // wait at once.
        if (now - start >= duration) return Error::None;
        KZ3_TRY(sleep_ms(c, 8));
      }
    }
    case 17: {
      VorimelRequest r;
      r.op = VorimelOp::WindowClear;
      return c.exec(r);
    }
    case 19: {
      KZ3_TRY_READ(v, c.opt(1));
      return vm_mem_write8(m, 4130, static_cast<uint8_t>(v));
    }
    case 22:
    case 23: {
      uint32_t channel = 0;
      if (n == 23) {
        KZ3_TRY_READ(v, c.opt(1));
        if (v > 3) return Error::InvalidAudioChannel;
        channel = v + 2;
      }
      if (!c.t.channel_active)
        return sys_missing_route(c.t, "the channel-active query is not wired", Error::UnboundOperation);
      KZ3_TRY_READ(active, c.t.channel_active(c.t.context, channel));
      return c.result32(active ? 1 : 0);
    }
    case 28:
    case 36: {
      uint32_t level[4];
      if (n == 28) {
        // Call 206 loads the word with the first byte highest, so its VM bytes b0 to b3 arrive
        // here as level[3] to level[0]: b0 is blue, b1 green, b2 red and b3 the 16-bit cell.
        for (uint32_t i = 0; i < 4; ++i) level[i] = (u.four_bytes >> (8 * i)) & 0xFF;
        // Red, green, blue from bytes 1..3; the 16-bit cell from byte 0.
        const uint32_t cell = channel_level(level[1]) << 16 | channel_level(level[2]) << 8;
        KZ3_TRY(vm_mem_write32(m, 4336, cell + channel_level(level[3])));
        return vm_mem_write16(m, 4508, static_cast<uint16_t>(channel_level(level[0])));
      }
      for (uint32_t i = 0; i < 4; ++i) {
        KZ3_TRY_READ(v, c.opt(i + 1));
        level[i] = v;
      }
      const uint32_t cell = (channel_level(level[0]) << 16) + (channel_level(level[1]) << 8) +
                            channel_level(level[2]);
      KZ3_TRY(vm_mem_write32(m, 4336, cell));
      return vm_mem_write16(m, 4508, static_cast<uint16_t>(channel_level(level[3])));
    }
    case 29: return vm_mem_write8(m, 4163, 255);
    case 30: {
      KZ3_TRY_READ(v, vm_mem_read8(m, 4163));
      if (v == 250 || v == 255) KZ3_TRY(vm_mem_write8(m, 4163, 200));
      return c.result32(category(v));
    }
    case 38: {
      // Reading also clears the cell, so a 1 is answered with 0 once, and later calls give 1 until
      // the cell is set again.
      KZ3_TRY_READ(v, vm_mem_read8(m, 4199));
      KZ3_TRY(vm_mem_write8(m, 4199, 0));
      return c.result32(v == 1 ? 0 : 1);
    }
    case 40: {
      KZ3_TRY_READ(v, c.opt(1));
      if (v == 1) return vm_mem_write8(m, 4164, 0);
      return Error::None;
    }
    case 41: {
      if (c.p.count < 3) return Error::None;
      KZ3_TRY_READ(from, c.num(1));
      KZ3_TRY_READ(to, c.num(2));
      VorimelRequest r;
      r.op = VorimelOp::ScreenCopy;
      r.src = from;
      r.dst = to;
      return c.exec(r);
    }
    case 43: {
      KZ3_TRY_READ(v, c.opt(1));
      return vm_mem_write16(m, 4518, static_cast<uint16_t>(v));
    }
    case 52: return write_bytes(m, 4148, u.save_area, sizeof u.save_area);
    case 53:
      if (!vm_mem_fits(m, 4148, sizeof u.save_area)) return Error::OutOfBounds;
      std::memcpy(u.save_area, m.image + 4148, sizeof u.save_area);
      return Error::None;
    case 59: {
      if (c.p.count < 12) return Error::None;
      KZ3_TRY_READ(k, composition(c));
      KZ3_TRY_READ(key, vm_mem_read32(m, vm_sysptr32_raw_offset(m, 11)));
      VorimelRequest r;
      r.op = VorimelOp::CopyColorMask;
      fill(r, k, k.w, k.h);
      r.key = key;
      return c.exec(r);
    }
    case 70: return flag_record(c, true);
    case 71: return flag_record(c, false);
    case 72: return flagtxt(c, true);
    case 73: return flagtxt(c, false);
    case 80: {
      if (c.p.count < 12) return Error::None;
      KZ3_TRY_READ(k, composition(c));
      const int32_t v[11] = {k.x, k.y, k.w, k.h, static_cast<int32_t>(k.first),
                             k.dest_point.x, k.dest_point.y, static_cast<int32_t>(k.dest),
                             k.second_point.x, k.second_point.y, static_cast<int32_t>(k.second)};
      // The order must match the one call 81 unpacks. Nothing is drawn here, and another call 80
      // replaces the armed values.
      std::memcpy(u.armed_values, v, sizeof v);
      u.armed = 1;
      return Error::None;
    }
    case 81: {
      // armed is not cleared here, so one call 80 can be followed by several 81s, each with its
      // own size and level. Before the first 80, or with parameters missing, nothing happens.
      if (!u.armed || c.p.count < 4) return Error::None;
      KZ3_TRY_READ(w, c.num(1));
      KZ3_TRY_READ(h, c.num(2));
      KZ3_TRY_READ(level, c.num(3));
      const int32_t* a = u.armed_values;
      Composition k{a[0], a[1], a[2], a[3], static_cast<uint32_t>(a[4]), {a[5], a[6]},
                    static_cast<uint32_t>(a[7]), {a[8], a[9]}, static_cast<uint32_t>(a[10])};
      VorimelRequest r;
      r.op = VorimelOp::CrossfadePair;
      fill(r, k, static_cast<int32_t>(w), static_cast<int32_t>(h));
      // level is used as a distance in VM memory from the cell that calls 28 and 36 write, not as
      // a value.
      r.vm_offset = 4508 + uint64_t{level};
      return c.exec(r);
    }
    // Accepted without touching the result, whereas an unknown number answers 0.
    case 110: return Error::None;
    case 200: case 201: case 202: case 203: case 204: case 208: return set_or_get(c, n);
    case 205: case 206: case 207: return exchange(c, n);
    default: return c.result32(0);
  }
}

// --- sirenhal ----------------------------------------------------------------------

constexpr uint64_t kBitArray = 3032;

Error sirenhal_util(VorimelCall& c, uint32_t n) {
  VmMemory& m = c.mem();
  switch (n) {
    case 1: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      KZ3_TRY_READ(base, c.num(3));
      // The map holds one byte per pixel in rows of 640: x 10, y 2 reads base + 1290. A point off
      // the screen, or a byte outside VM memory, answers 255.
      if (x >= 640 || y >= 480) return c.result16(255);
      auto v = vm_mem_read8(m, uint64_t{base} + x + 640ull * y);
      return c.result16(v.ok() ? v.value : 255);
    }
    case 2: {
      VorimelRequest r;
      r.op = VorimelOp::ScreenRestore;
      return c.exec(r);
    }
    case 3: return picker(c, true);
    case 5: {
      VorimelRequest r;
      r.op = VorimelOp::ScreenDirty;
      return c.exec(r);
    }
    case 6:
    case 7: {
      KZ3_TRY_READ(bit, c.num(1));
      // Bits run from the top of each byte: bit 10 is byte 3033, mask 0x20. Beyond VM memory, call
      // 6 answers 0 and call 7 does nothing.
      const uint64_t at = kBitArray + bit / 8;
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
      auto v = vm_mem_read8(m, at);
      if (n == 6) return c.result16(v.ok() && (v.value & mask) ? 1 : 0);
      if (v.ok()) m.image[at] = v.value | mask;
      return Error::None;
    }
    case 8: {
      KZ3_TRY_READ(now, ticks(c));
      return c.result32(now);
    }
    case 9: {
      KZ3_TRY_READ(tick, c.num(1));
      for (;;) {
        KZ3_TRY_READ(now, ticks(c));
        // tick is a deadline, not a start. The signed difference keeps the comparison right across
        // a clock wrap while the two are less than 2^31 ms apart.
        if (static_cast<int32_t>(now - tick) >= 0) return Error::None;
        KZ3_TRY(sleep_ms(c, 8));
      }
    }
    case 10: {
      VmParams np;
      np.diag_context = c.p.diag_context;
      np.diag = c.p.diag;
      np.valid = c.p.valid;
      // Moves the parameters down by one for the common call: of three entries, 1 and 2 become 0
      // and 1, and count is 2.
      for (uint32_t i = 0; i < 2 && i + 1 < c.p.count && i + 1 < kVmParamCount; ++i) {
        np.entries[i] = c.p.entries[i + 1];
        np.count = i + 1;
      }
      return sys_common(c.t, 6, np);
    }
    default: return c.result16(0);
  }
}

}  // namespace

bool vorimel_name_reserved(std::string_view name, std::span<const std::string_view> reserved) {
  for (std::string_view r : reserved)
    if (r == name) return true;
  return false;
}

Error vorimel_flagtxt_load(VorimelDriver& d) {
  SaveBackend* b = d.save_backend;
  if (!b) return Error::UnboundOperation;
  // The file goes into a staging buffer first, so a read that fails midway cannot damage the live
  // table. A failed allocation is returned as an error, unlike an unreadable file.
  auto staged = OwnedBytes::make(b->allocator, kTesparoleFlagTable);
  if (!staged.ok()) return staged.error;
  const SaveIo io = savedata_read(*b, "flagtxt", staged.value.bytes(), 0, kTesparoleFlagTable);
  // A missing or unreadable file leaves the table as it was.
  if (io.error != Error::None || !io.found || io.failed) return Error::None;
  // A short file replaces only the first io.count bytes; the rest of the table keeps its values.
  std::memcpy(d.state.tesparole.flag_table, staged.value.data(),
              static_cast<size_t>(std::min<uint64_t>(io.count, kTesparoleFlagTable)));
  return Error::None;
}

Error vorimel_util_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  static constexpr std::string_view kLabels[7] = {
      "vorimel_shift_screen", "vorimel_util1", "vorimel_strcpy", "vorimel_movie_jinjya",
      "vorimel_movie_velune", "vorimel_util5", "vorimel_map_flag"};
  if (n > 6) return Error::UnimplementedUtility;
  VorimelCall c{d, *t, p, kLabels[n]};
  switch (n) {
    case 0: return shift_screen(c);
    case 1: return picker(c, false);
    case 2: return strcpy_util(c);
    case 3: return c.command(VorimelCommand(vcmd::StopChannel).f(0, 0).c);
    case 4: return Error::None;
    case 5: return name_check(c);
    default: return vm_mem_write8(c.mem(), 2149, 1);
  }
}

Error tesparole_util_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  char label[24];
  // Calls 200 to 204 share one label, while c still gets the true number. The label buffer is
  // local and c only views it, so c must not outlive this function.
  const uint32_t shown = n >= 200 && n <= 204 ? 200 : n;
  const int len = std::snprintf(label, sizeof label, "tesparole_util_%u", shown);
  VorimelCall c{d, *t, p, std::string_view(label, len > 0 ? static_cast<size_t>(len) : 0)};
  return tesparole_util(c, n);
}

Error sirenhal_util_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  char label[24];
  const int len = std::snprintf(label, sizeof label, "sirenhal_util_%u", n);
  VorimelCall c{d, *t, p, std::string_view(label, len > 0 ? static_cast<size_t>(len) : 0)};
  return sirenhal_util(c, n);
}

}  // namespace kz3

namespace kz3 {
namespace {

constexpr UtilNames vorimel_util_names() {
  UtilNames t{};
  constexpr std::string_view names[7] = {
      "vorimel_shift_screen", "vorimel_kana_picker", "vorimel_strcpy", "vorimel_movie_jinjya",
      "vorimel_movie_velune", "vorimel_check_name", "vorimel_map_flag"};
  // Numbers from 7 up keep the default entry; vorimel_util_call rejects them.
  for (size_t i = 0; i < 7; ++i) t[i] = names[i];
  return t;
}

// Every number 0..255 carries the one name: the number alone chooses.
constexpr UtilNames uniform_util_names(std::string_view name) {
  UtilNames t{};
  for (size_t i = 0; i < 256; ++i) t[i] = name;
  return t;
}

}  // namespace

// A const at namespace scope has internal linkage by default, so extern is spelled out to let
// other units link to these tables.
extern const UtilNames kUtilNamesVorimel = vorimel_util_names();
extern const UtilNames kUtilNamesTesparole = uniform_util_names("tesparole_util");
extern const UtilNames kUtilNamesSirenhal = uniform_util_names("sirenhal_util");

}  // namespace kz3
