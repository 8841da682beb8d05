// assets/arc/metadata.cpp: an archive's metadata from its header: the entry
// count, the index's place and each field's position in an entry, by kind
// and per-game layout, and the probe of the XOR layouts' name width and keys.
#include "assets/arc/arc_private.h"
#include "core/byte_order.h"

namespace kz3 {
namespace {

// Header bytes become an ArchiveMetadata that tells where the index starts, how long an entry is,
// where its fields lie and which XOR keys apply. Dat takes its keys from the header, Awd and Awf
// use set positions, and Arc has either a fixed layout or one found by trying name widths until
// the first three entries agree. The result is built in a local and copied out only on success.
constexpr uint32_t kProbeWidths[] = {12, 16, 20, 24, 30, 32, 256};

// Tests one name width by deriving the keys from what the plain values must be. The first entry's
// data must start right after the index, which gives the offset key, and end where the second's
// starts, which gives the size key. With 10 entries of width 16, f is 24 and r is 244; if the
// second offset decodes to 300, the first size must be 56.
bool probe_width(ArchiveMetadata& m, const uint8_t* hdr, uint32_t n,
                 uint64_t file_size) {
  const uint8_t* e0 = hdr + 4;
  // The last name byte is taken to be zero padding, so its stored value is the key itself.
  const uint8_t k = e0[n - 1];
  // A byte equal to the key decodes to NUL and ends the name; those before it must be printable
  // ASCII.
  for (uint32_t i = 0; i < n && e0[i] != k; ++i) {
    const uint8_t c = e0[i] ^ k;
    if (c < 0x20 || c > 0x7E) return false;
  }
  const uint32_t f = n + 8;
  const uint8_t* e1 = e0 + f;
  const uint8_t* e2 = e1 + f;
  const uint32_t r = m.count * f + 4;
  const uint64_t s = file_size;
  for (int order = 0; order < 2; ++order) {
    // order 0: size at n, offset at n + 4; order 1: the other way round.
    const uint32_t size_at = order == 0 ? n : n + 4;
    const uint32_t off_at = order == 0 ? n + 4 : n;
    const uint32_t okey = load_le32(e0 + off_at) ^ r;
    const uint32_t o1 = load_le32(e1 + off_at) ^ okey;
    if (!(r < o1 && o1 < s)) continue;
    const uint32_t skey = load_le32(e0 + size_at) ^ (o1 - r);
    const uint32_t e1end = o1 + (load_le32(e1 + size_at) ^ skey);
    if (!(e1end < s)) continue;
    // The third entry must start where the second ends. This is the real check, as neither key was
    // derived from it.
    if (e1end != (load_le32(e2 + off_at) ^ okey)) continue;
    if (!(e1end + (load_le32(e2 + size_at) ^ skey) < s)) continue;
    // m changes only after all tests pass, so a rejected width leaves nothing behind for the next.
    m.name_width = n;
    m.entry_size = f;
    m.name_key = k;
    m.offset_key = okey;
    m.size_key = skey;
    m.size_pos = size_at;
    m.offset_pos = off_at;
    m.name_pos = 0;
    return true;
  }
  return false;
}

}  // namespace

Error archive_read_metadata(const ArchiveIo& io, ArchiveKind kind,
                            ArcIndexLayout layout, const uint8_t* hdr,
                            uint64_t file_size, uint16_t awd_type,
                            ArchiveMetadata* out) {
  ArchiveMetadata m;
  m.file_size = file_size;
  m.kind = kind;
  m.index_start = 4;
  switch (kind) {
    case ArchiveKind::Dat: {
      const uint32_t a = load_le32(hdr), b = load_le32(hdr + 4);
      // The second word masks the count and is also the key for offsets and sizes: 0x105 and 0x100
      // give 5 entries and key 0x100.
      m.count = a ^ b;
      if (m.count > kArchiveMaxEntries) {
        ArchiveDiagnostic d;
        d.value = m.count;
        d.dat = true;
        arc_report_message(io, 3, d);
        return Error::InsaneFileCount;
      }
      m.index_start = 8;
      m.entry_size = 28;
      m.name_width = 20;
      m.size_pos = 0;
      m.offset_pos = 4;
      m.name_pos = 8;
      m.offset_key = m.size_key = b;
      // Byte 35 is the last name byte of the first entry: 8 + 8 + 20 - 1.
      m.name_key = hdr[35];
      break;
    }
    case ArchiveKind::Awd: {
      m.count = load_le32(hdr);
      // Later fields follow h, so an entry takes 40 bytes with its offset at 20, or 38 with it at
      // 18.
      const uint32_t h = awd_type == 0 ? 20 : 18;
      m.entry_size = h + 20;
      m.name_width = 16;
      m.type_pos = 16;
      m.offset_pos = h;
      m.size_pos = h + 4;
      m.extra1_pos = h + 8;
      m.extra2_pos = h + 12;
      break;
    }
    case ArchiveKind::Awf:
      m.count = load_le32(hdr);
      m.entry_size = 52;
      m.name_width = 32;
      m.offset_pos = 32;
      m.size_pos = 36;
      m.extra1_pos = 40;
      m.extra2_pos = 44;
      break;
    case ArchiveKind::Arc:
      m.count = load_le32(hdr);
      switch (layout) {
        case ArcIndexLayout::Shifted272:
          m.fixed_layout = 1;
          m.entry_size = 272;
          m.name_width = 260;
          break;
        case ArcIndexLayout::Substituted39:
          m.fixed_layout = 1;
          m.entry_size = 39;
          m.name_width = 31;
          break;
        case ArcIndexLayout::Permuted20:
          m.fixed_layout = 1;
          m.entry_size = 20;
          m.name_width = 12;
          break;
        case ArcIndexLayout::Probed:
          break;
      }
      if (m.fixed_layout) break;
      // The probe reads deep into the header, so shorter files are refused first.
      if (file_size < kArcHeaderBytes) return Error::InvalidMetadata;
      {
        bool found = false;
        // The first width that fits wins, so the order of the list matters.
        for (uint32_t n : kProbeWidths) {
          if (probe_width(m, hdr, n, file_size)) {
            found = true;
            break;
          }
        }
        if (!found) return Error::InvalidMetadata;
      }
      break;
  }
  *out = m;
  return Error::None;
}

}  // namespace kz3
