// games/ivra/ivra_util.cpp: ivra's Util calls: most are commands of the
// hook extension; the Shift-JIS substring copy, the remembered name, the
// name-entry tables, the time mark and its wait and two settings reads are
// served here.
#include <cstring>

#include "games/ivra/ivra.h"
#include "games/ivra/ivra_private.h"
#include "games/name_entry/name_entry.h"
#include "system/sys.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// The extension sub-command of each Util number; 0xFF: served here.
constexpr uint8_t kInline = 0xFF;
// Indexed by Util number: 0 maps to sub-command 3, and 6 and 7 both map to 14. The kInline places
// are 4, 8, 9, 10, 15, 16, 19 and 23, and they must agree with the switch in ivra_util_call, where
// an entry without its own case would land in the default branch and set the time mark.
constexpr uint8_t kSubOf[kIvraUtilCount] = {3,  10, 11, 12, kInline, 13, 14, 14, kInline, kInline,
                                            kInline, 18, 29, 19, 21, kInline, kInline, 22, 23,
                                            kInline, 26, 24, 25, kInline, 20, 27, 28};
constexpr size_t kRow = 18;

// The Shift-JIS lead bytes accepted here; a byte from 0xF0 to 0xF9 is copied as a single
// character.
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC); }

Error substring(IvraState& s, VmParams& p) {
  uint32_t a[5];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  // The source is a base plus a byte offset, summed in 64 bits so that a wrap shows up as a value
  // above UINT32_MAX.
  const uint64_t src = uint64_t{a[1]} + a[4], dst = a[2], limit = a[3];
  if (src > UINT32_MAX || limit + 3 > UINT32_MAX) return Error::StringRangeOutOfBounds;
  VmMemory& m = *s.memory;
  // Covers the worst case: one byte past the limit from a split pair, plus two NULs.
  if (!vm_mem_fits(m, dst, limit + 3)) return Error::OutOfBounds;
  uint64_t n = 0;
  bool past = false;
  while (n < limit) {
    if (!vm_mem_fits(m, src + n, 1)) return Error::OutOfBounds;
    const uint8_t b = m.image[src + n];
    if (b == 0) break;
    if (lead_byte(b)) {
      if (!vm_mem_fits(m, src + n + 1, 1)) return Error::OutOfBounds;
      m.image[dst + n] = b;
      m.image[dst + n + 1] = m.image[src + n + 1];
      n += 2;
      // Set when a pair straddles the limit. With a limit of 3 and two double-byte characters, n
      // goes 2, then 4; four bytes stay in memory with NULs at 4 and 5, and the answer is 2, the
      // length of the characters that fit whole.
      past = n > limit;
      continue;
    }
    m.image[dst + n++] = b;
  }
  // The destination was checked for limit + 3 bytes: a trailing double-byte
  // character passes the limit by one at most.
  m.image[dst + n] = 0;
  m.image[dst + n + 1] = 0;
  return ivra_result16(s, past ? uint32_t(limit - 1) : uint32_t(n));
}

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

// Compares the name with the remembered one, ignoring ASCII case, answers 0 for equal and 1 for
// different, and then remembers the new name.
Error remembered(IvraState& s, VmParams& p) {
  const Result<std::string_view> str = vm_string_param(p, 1);
  if (!str.ok()) return str.error;
  const std::string_view name = str.value;
  const size_t len = strnlen(s.remembered_name, sizeof s.remembered_name);
  bool equal = name.size() == len;
  for (size_t i = 0; equal && i < len; ++i)
    equal = fold(uint8_t(name[i])) == fold(uint8_t(s.remembered_name[i]));
  // The answer is written before the length test, so a name that is too long still gets one, while
  // the old name stays remembered.
  if (const Error e = ivra_result16(s, equal ? 0 : 1); e != Error::None) return e;
  if (name.size() > 127) return Error::StringStorageOverflow;
  std::memset(s.remembered_name, 0, sizeof s.remembered_name);
  std::memcpy(s.remembered_name, name.data(), name.size());
  return Error::None;
}

Error cast_name(IvraState& s, uint32_t address) {
  VmMemory& m = *s.memory;
  if (!vm_mem_fits(m, address, 1)) return Error::OutOfBounds;
  const uint64_t limit = std::min<uint64_t>(m.size, kVmMemorySize);
  const void* nul = std::memchr(m.image + address, 0, limit - address);
  if (!nul) return Error::UnterminatedString;
  const std::string_view text(reinterpret_cast<const char*>(m.image + address),
                              size_t(static_cast<const uint8_t*>(nul) - (m.image + address)));
  // Matches byte for byte, without the case folding that remembered() applies.
  for (std::string_view w : s.cast_names)
    if (w == text) return ivra_result16(s, 1);
  return ivra_result16(s, 0);
}

// Operation 5: a 16-bit string laid over another, position by position.
// Every position read or written lies in VM memory, else nothing is written.
Error overlay16(IvraState& s, VmParams& p, const uint32_t (&a)[6]) {
  if (p.count < 6) return Error::None;
  // first and end are positions of two bytes each in the destination; the source is read from its
  // own start, so its position 0 lands on first.
  const uint64_t src = a[2], dst = a[3], first = a[4], end = a[5];
  if (first >= end) return Error::None;
  VmMemory& m = *s.memory;
  // The two extra bytes are for the destination's terminator, which can move one position past the
  // last one written.
  if (!vm_mem_fits(m, dst + 2 * first, 2 * (end - first) + 2) ||
      !vm_mem_fits(m, src, 2 * (end - first)))
    return Error::OutOfBounds;
  for (uint64_t i = first; i < end; ++i) {
    uint8_t* d = m.image + dst + 2 * i;
    // Writing over the destination's terminator would leave the string open, so it is first moved
    // on by one. Laying a character at position 2 of a two-character string puts the zero at
    // position 3.
    if (d[0] == 0 && d[1] == 0) d[2] = d[3] = 0;
    const uint8_t* from = m.image + src + 2 * (i - first);
    // The source's terminator ends the work uncopied, so destination text beyond it is kept.
    if (from[0] == 0 && from[1] == 0) break;
    d[0] = from[0];
    d[1] = from[1];
  }
  return Error::None;
}

Error tables(IvraState& s, VmParams& p) {
  uint32_t a[6];
  if (const Error e = ivra_args(s, p, a); e != Error::None) return e;
  const uint32_t op = a[1];
  if (op > 6) return Error::UnimplementedCharacterTableOperation;
  // Operations 5 and 6 give parameter 2 another meaning, so they leave before it is checked as a
  // table number.
  if (op == 5) return overlay16(s, p, a);
  if (op == 6) return cast_name(s, a[2]);
  if (a[2] > 2) return Error::CharacterTableOutOfBounds;
  const std::span<const uint16_t> t = name_entry_table(a[2]);
  const uint64_t index = a[3];
  // Entries from 0xFF00 up are not characters; operations 2 to 4 tell them apart to count pages
  // and characters separately.
  auto marker = [](uint16_t e) { return e >= 0xFF00; };
  switch (op) {
    case 0: {
      if (index >= t.size()) return Error::CharacterTableOutOfBounds;
      if (t[index] == 0) return ivra_result16(s, 0);
      const uint64_t count = a[4], dst = a[5];
      if (index + count > t.size()) return Error::CharacterTableOutOfBounds;
      if (!vm_mem_fits(*s.memory, dst, 2 * count + 2)) return Error::OutOfBounds;
      // Runs once more than count: the extra round writes the zero terminator. Values are stored
      // low byte first.
      for (uint64_t i = 0; i <= count; ++i) {
        const uint16_t v = i < count ? t[index + i] : 0;
        s.memory->image[dst + 2 * i] = uint8_t(v);
        s.memory->image[dst + 2 * i + 1] = uint8_t(v >> 8);
      }
      return ivra_result16(s, 1);
    }
    case 1:
      if (index >= t.size()) return Error::CharacterTableOutOfBounds;
      return ivra_result16(s, t[index]);
    case 2: {
      uint32_t markers = 0, chars = 0;
      // Walks until a[4] characters have passed, counting the markers on the way. Marker,
      // character, marker, character with a[4] = 2 gives two markers; a[4] = 0 reads nothing and
      // gives zero for both.
      for (uint64_t i = index; chars < a[4]; ++i) {
        if (i >= t.size()) return Error::CharacterTableOutOfBounds;
        if (marker(t[i])) ++markers;
        else ++chars;
      }
      if (const Error e = ivra_result16(s, markers); e != Error::None) return e;
      return ivra_result32(s, chars);
    }
    case 3: {
      if (a[3] == 0xFFFFFFFF) return ivra_result16(s, 0);
      uint64_t pages = 0, rows = 0;
      for (uint64_t i = 0;;) {
        if (i >= t.size()) return Error::CharacterTableOutOfBounds;
        if (marker(t[i])) {
          // Stops at marker number a[3] + 1, so the rows of the pages before it are summed. For a
          // marker, 36 entries and another marker, a[3] = 1 gives 2 rows and a[3] = 0 gives 0.
          if (++pages > a[3]) break;
          ++i;
        } else {
          // Jumps a whole row, testing just its first entry, so a marker is noticed only where it
          // stands at a row boundary.
          i += kRow;
          rows += kRow;
        }
      }
      return ivra_result16(s, uint32_t(rows / kRow));
    }
    // Operation 4: counts the markers ahead of the character with zero-based index a[3].
    default: {
      uint64_t chars = 0, markers = 0;
      for (uint64_t i = 0;; ++i) {
        if (i >= t.size()) return Error::CharacterTableOutOfBounds;
        if (marker(t[i])) {
          ++markers;
        } else if (++chars > a[3]) {
          break;
        }
      }
      return ivra_result16(s, uint32_t(markers));
    }
  }
}

Error paced_wait(IvraState& s, VmParams& p) {
  if (!s.services) return Error::UnboundOperation;
  EngineServiceTable& t = *s.services;
  if (!t.ticks) return Error::UnboundOperation;
  const Result<uint32_t> now = t.ticks(t.context);
  if (!now.ok()) return now.error;
  if (p.count < 2) return Error::None;
  const Result<uint32_t> ms = ivra_arg(s, p, 1);
  if (!ms.ok()) return ms.error;
  // Unsigned subtraction stays right when the tick counter wraps: a mark of 0xFFFFFFF0 and a
  // reading of 0x10 give 32.
  const uint32_t elapsed = now.value - s.time_mark;
  if (elapsed >= ms.value) return Error::None;
  const Result<uint32_t> again = t.ticks(t.context);
  if (!again.ok()) return again.error;
  uint32_t mark = again.value;
  // Waits for the remainder, counted from a fresh reading: 30 elapsed of 100 leaves 70. The local
  // copy is passed, so the stored time mark does not move.
  return sys_wait_until_tick(t, &mark, ms.value - elapsed);
}

}  // namespace

Error ivra_util_call(IvraState& s, uint32_t n, VmParams& p) {
  if (n >= kIvraUtilCount) return Error::UnimplementedUtility;
  if (kSubOf[n] != kInline) return ivra_hook_dispatch(s, kSubOf[n], p);
  // The handlers below dereference the memory pointer without testing it, so this check has to
  // stay ahead of the switch.
  if (!s.memory) return Error::UnboundOperation;
  switch (n) {
    case 4: return substring(s, p);
    case 8: return remembered(s, p);
    case 9: std::memset(s.remembered_name, 0, sizeof s.remembered_name); return Error::None;
    case 10: return tables(s, p);
    case 15: return ivra_result16(s, uint32_t(ivra_ini_key(s, "CONFIG", "bVOICEMES", 1)));
    case 16: return ivra_result16(s, uint32_t(ivra_ini_key(s, "CONFIG", "bMAPMOVIE", 1)));
    case 19: return paced_wait(s, p);
    default: {
      if (!s.services || !s.services->ticks) return Error::UnboundOperation;
      const Result<uint32_t> now = s.services->ticks(s.services->context);
      if (!now.ok()) return now.error;
      // The mark from which paced_wait, Util 19, measures the elapsed time.
      s.time_mark = now.value;
      return Error::None;
    }
  }
}

}  // namespace kz3
