// assets/arc/name_table.cpp: the name table of an opened archive: the long
// names' hash, the table built from the slots the index's entries made, and
// the lookup of an upper-cased name.
#include <cstring>

#include "assets/arc/arc_private.h"

namespace kz3 {
namespace {

constexpr uint64_t kHashK2 = 0x8ebc6af09c88c6e3ull;
constexpr uint64_t kNameBits = (uint64_t{1} << 40) - 1;  // all of hi but the index
static_assert(kArchiveMaxEntries < (1u << 24), "an entry's index and one fit 24 bits");

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint64_t slot_kind(const ArchiveNameSlot& s) { return s.hi >> 32 & 0xFF; }

// Where a made slot's probing starts (before the mask).
inline uint64_t slot_hash(const ArchiveNameSlot& s) {
  return slot_kind(s) == kArcLongName ? s.lo
                                      : arc_mum(s.lo ^ kArcHashK0, (s.hi & kNameBits) ^ kArcHashK1);
}

// Two made slots hold equal names. Stored names hold no NUL.
inline bool same_name(const ArchiveNameSlot& w, const ArchiveNameSlot& v, const char* names) {
  if (w.lo != v.lo || slot_kind(w) != slot_kind(v)) return false;
  if (slot_kind(w) != kArcLongName) return ((w.hi ^ v.hi) & 0xFFFFFFFFu) == 0;
  return std::strcmp(names + (w.hi & 0xFFFFFFFFu), names + (v.hi & 0xFFFFFFFFu)) == 0;
}

}  // namespace

uint64_t arc_long_hash(const char* p, size_t n) {
  uint64_t seed = kHashK2 ^ n;
  size_t i = 0;
  for (; n - i > 16; i += 16) seed = arc_mum(load64(p + i) ^ kArcHashK0, load64(p + i + 8) ^ seed);
  const char* last = i == 0 ? p : p + n - 16;
  return arc_mum(load64(last) ^ kArcHashK0, load64(p + n - 8) ^ kArcHashK1 ^ seed);
}

Error arc_build_name_map(const ArchiveIo& io, ArchiveHandle& a, const ArchiveNameSlot* made) {
  // Filled to four fifths at most: a hit takes about three probes, most in
  // one cache line, and the table stays small enough to be cached.
  uint64_t cap = 16;
  while (cap * 4 < a.count * 5) cap <<= 1;
  Result<OwnedArray<ArchiveNameSlot>> table = OwnedArray<ArchiveNameSlot>::make(a.allocator, cap);
  if (!table.ok()) return table.error;
  a.name_map = std::move(table.value);
  a.name_map_mask = cap - 1;
  ArchiveNameSlot* map = a.name_map.data();
  const uint64_t mask = a.name_map_mask;
  const char* names = reinterpret_cast<const char*>(a.names.data());
  // The slots are far apart: fetch a few entries ahead.
  constexpr uint64_t kAhead = 16;
  const uint64_t count = a.count;
  for (uint64_t i = 0; i < count; ++i) {
    const ArchiveNameSlot v = made[i];
    if (i + kAhead < count) {
      const ArchiveNameSlot& ahead = made[i + kAhead];
      __builtin_prefetch(&map[slot_hash(ahead) & mask], 1);
    }
    uint64_t slot = slot_hash(v) & mask;
    bool duplicate = false;
    for (; map[slot].hi != 0; slot = (slot + 1) & mask) {
      if (same_name(map[slot], v, names)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) {
      arc_report_message(io, 0, {});
      continue;
    }
    map[slot] = v;
  }
  return Error::None;
}

bool archive_find_index(const ArchiveHandle& a, std::string_view name,
                        uint64_t* index) {
  if (!a.name_map) return false;
  const ArchiveNameSlot* map = a.name_map.data();
  const uint64_t mask = a.name_map_mask;
  const char* p = name.data();
  const size_t n = name.size();
  if (n <= kArcInlineName) {
    // A name with a NUL inside differs from every stored one by its bytes.
    const ArcNameKey k = arc_inline_key(p, n);
    for (uint64_t slot = k.hash & mask;; slot = (slot + 1) & mask) {
      const ArchiveNameSlot& s = map[slot];
      if (s.hi == 0) return false;
      if (s.lo == k.lo && (s.hi & kNameBits) == k.hi) {
        *index = (s.hi >> 40) - 1;
        return true;
      }
    }
  }
  // Stored names hold no NUL; without one, the compare stops at the
  // stored name's end.
  if (std::memchr(p, 0, n)) return false;
  const uint64_t h = arc_long_hash(p, n);
  const char* names = reinterpret_cast<const char*>(a.names.data());
  for (uint64_t slot = h & mask;; slot = (slot + 1) & mask) {
    const ArchiveNameSlot& s = map[slot];
    if (s.hi == 0) return false;
    if (s.lo != h || slot_kind(s) != kArcLongName) continue;
    const char* stored = names + (s.hi & 0xFFFFFFFFu);
    if (std::strncmp(stored, p, n) == 0 && stored[n] == 0) {
      *index = (s.hi >> 40) - 1;
      return true;
    }
  }
}

}  // namespace kz3
