// assets/arc/arc_private.h: what the files that open a game archive share:
// the header's size, the diagnostics of the index, the metadata probe, the
// entry names' decoding into the name block, and the name table's slots:
// their keys, made as each entry is decoded, and the table built from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/arc/archive.h"
#include "core/buffer.h"

namespace kz3 {

// An archive header as far as it is read (a probed layout reads all of it).
inline constexpr size_t kArcHeaderBytes = 796;

// Reports message `sub_kind` (tag 2); a message never changes the
// operation's answer.
void arc_report_message(const ArchiveIo& io, uint8_t sub_kind, ArchiveDiagnostic d);

// --- Metadata ---------------------------------------------------------------

Error archive_read_metadata(const ArchiveIo& io, ArchiveKind kind,
                            ArcIndexLayout layout, const uint8_t* hdr,
                            uint64_t file_size, uint16_t awd_type,
                            ArchiveMetadata* out);

// --- Names ----------------------------------------------------------------

// Appends the raw name as UTF-8, upper-cased, with its NUL; *len is its
// length up to its first NUL (a decoded byte may be one).
Error arc_append_name(Allocator al, ByteBuffer& names, const uint8_t* raw, size_t n, size_t* len);
// The XOR layouts' names when they are plain ASCII, decoded straight into
// the name block (width + 16 bytes reserved past its end).
bool arc_append_xor_ascii_name(ByteBuffer& names, const uint8_t* np, size_t width, uint8_t key,
                               size_t* len, uint64_t words[2]);

// --- The name table -----------------------------------------------------------
// One flat open-addressing table, probed linearly, at most half full. A
// slot of up to 12 bytes of name holds the name itself, so that a lookup
// of such a name (8.3 names are) reads one slot and nothing else:
//   lo: name bytes 0-7, zero after the name;
//   hi: bits 0-31 name bytes 8-11, bits 32-39 the length.
// A longer name's slot holds its 64-bit hash in lo, and in hi bits 0-31
// the name's offset in the name block and bits 32-39 kArcLongName. In both,
// bits 40-63 of hi are the entry's index plus one; 0 marks a free slot.
inline constexpr uint64_t kArcHashK0 = 0xa0761d6478bd642full;
inline constexpr uint64_t kArcHashK1 = 0xe7037ed1a0b428dbull;
inline constexpr size_t kArcInlineName = 12;
inline constexpr uint64_t kArcLongName = 0xFF;

// One 64x64 to 128-bit multiply, folded: the hash's only mixing step.
inline uint64_t arc_mum(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// A name's slot contents without the index, and the hash that places it.
// Only bytes inside the name are read.
struct ArcNameKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  uint64_t hash = 0;
};

// lo: bytes 0-7; hi: bytes 8-11; both zero past the name.
inline ArcNameKey arc_inline_key_of(uint64_t lo, uint64_t hi, size_t n) {
  ArcNameKey k;
  k.lo = lo;
  k.hi = hi | uint64_t{n} << 32;
  k.hash = arc_mum(k.lo ^ kArcHashK0, k.hi ^ kArcHashK1);
  return k;
}

// Byte by byte: callers upper-case the name into a buffer just before the
// lookup, and a wider load of bytes stored one at a time waits until those
// stores are done, which would hold each lookup's table read back until the
// lookup before it has finished. Each case is its own block, so that the
// byte loads are not merged into wide ones.
inline ArcNameKey arc_inline_key(const char* p, size_t n) {
  uint64_t lo = 0, hi = 0;
  const auto at = [p](size_t i) { return uint64_t{static_cast<uint8_t>(p[i])}; };
  switch (n) {
    case 12: hi |= at(11) << 24; [[fallthrough]];
    case 11: hi |= at(10) << 16; [[fallthrough]];
    case 10: hi |= at(9) << 8; [[fallthrough]];
    case 9: hi |= at(8); [[fallthrough]];
    case 8: lo |= at(7) << 56; [[fallthrough]];
    case 7: lo |= at(6) << 48; [[fallthrough]];
    case 6: lo |= at(5) << 40; [[fallthrough]];
    case 5: lo |= at(4) << 32; [[fallthrough]];
    case 4: lo |= at(3) << 24; [[fallthrough]];
    case 3: lo |= at(2) << 16; [[fallthrough]];
    case 2: lo |= at(1) << 8; [[fallthrough]];
    case 1: lo |= at(0); [[fallthrough]];
    default: break;
  }
  return arc_inline_key_of(lo, hi, n);
}

// n > 12: 16 bytes a step, then the last 16 (or, under 17, the first and
// the last 8).
uint64_t arc_long_hash(const char* p, size_t n);

// The key of a stored name at `offset` in the name block (n > 12 names
// are found through it).
inline ArcNameKey arc_name_key(const char* p, size_t n, uint64_t offset) {
  if (n <= kArcInlineName) return arc_inline_key(p, n);
  ArcNameKey k;
  k.hash = arc_long_hash(p, n);
  k.lo = k.hash;
  k.hi = offset | kArcLongName << 32;
  return k;
}

// The slots were made as the names were read; inserting them in entry
// order keeps the first of equal names.
Error arc_build_name_map(const ArchiveIo& io, ArchiveHandle& a, const ArchiveNameSlot* made);

}  // namespace kz3
