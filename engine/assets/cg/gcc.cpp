// assets/cg/gcc.cpp: the GCC format ("G24n", "G24m", "R24n", "R24m"): 24-bit
// pixels either LZSS-packed or packed in blocks that are run-length coded
// or move-to-front coded over a Burrows-Wheeler transform, with an optional
// run-length coded alpha mask.
#include <cstring>

#include "core/byte_order.h"
#include "assets/cg/cg.h"
#include "core/lzss.h"

namespace kz3 {
namespace {

// Decodes four signatures into RGBA, with colour coming either from one LZSS stream or from blocks
// of at most 65,535 bytes. Block data is read from two places at once: GccBitReader takes control
// bits at one position while whole value bytes come from another, and both positions carry on from
// block to block. transform_block rebuilds a block through two move-to-front tables and an inverse
// transform, and Output collects the bytes. The optional mask uses the same reader with its own
// two positions and is laid over the alpha bytes last.
constexpr size_t kBlockMax = 0xFFFF;
// Room for a two-byte index and a full block: 2 + 65,535.
constexpr size_t kWorkBytes = 65537;

// Bits from the least significant end of each byte; value bytes come from
// a separate position in the same file.
struct GccBitReader {
  const uint8_t* data;
  uint64_t len;
  uint64_t pos;
  uint8_t cur = 0;
  // 0x80 means that the current byte is used up, so the first call of bit() loads one.
  uint8_t mask = 0x80;

  Error bit(uint32_t* out) {
    if (mask == 0x80) {
      if (pos >= len) return Error::TruncatedInput;
      cur = data[pos++];
      mask = 1;
    } else {
      mask = static_cast<uint8_t>(mask << 1);
    }
    *out = (cur & mask) != 0;
    return Error::None;
  }

  // Counts k zeros up to a 1, then appends k bits to a leading 1: the bits 0 0 1 0 1 give k = 2
  // and the value 5. The result is at least 1.
  Error gamma(uint32_t* out) {
    uint32_t k = 0, b;
    for (;;) {
      if (Error e = bit(&b); e != Error::None) return e;
      if (b) break;
      // At most 30 further bits keep the value below 2^31, so the doubling cannot overflow.
      if (++k > 30) return Error::InvalidCount;
    }
    uint32_t v = 1;
    for (uint32_t i = 0; i < k; ++i) {
      if (Error e = bit(&b); e != Error::None) return e;
      v = 2 * v + b;
    }
    *out = v;
    return Error::None;
  }

  // A single 0 bit stands for a run of 1; after a 1 bit the length follows as a gamma code.
  Error run_length(uint32_t* out) {
    uint32_t b;
    if (Error e = bit(&b); e != Error::None) return e;
    if (!b) {
      *out = 1;
      return Error::None;
    }
    return gamma(out);
  }

  Error value_byte(uint64_t* v, uint8_t* out) {
    if (*v >= len) return Error::TruncatedInput;
    *out = data[(*v)++];
    return Error::None;
  }

  // A 0 bit takes a whole value byte; a 1 bit codes a distance from the prediction and a sign. The
  // sum wraps at 256: prediction 2, distance 5 and sign 1 give 253.
  Error delta_byte(uint64_t* v, uint8_t prediction, uint8_t* out) {
    uint32_t b;
    if (Error e = bit(&b); e != Error::None) return e;
    if (!b) return value_byte(v, out);
    uint32_t d, sign;
    if (Error e = gamma(&d); e != Error::None) return e;
    if (Error e = bit(&sign); e != Error::None) return e;
    *out = static_cast<uint8_t>(sign ? prediction - d : prediction + d);
    return Error::None;
  }
};

struct MtfTable {
  uint8_t t[16];
  void reset() {
    for (int i = 0; i < 16; ++i) t[i] = static_cast<uint8_t>(i);
  }
  // Position 0 is compared by the callers themselves.
  int find(uint8_t b) const {
    // Entry 15 needs no test: a byte found there and a byte found nowhere both answer 15, and
    // push() then treats them alike.
    for (int i = 1; i < 15; ++i)
      if (t[i] == b) return i;
    return 15;
  }
  // Entries 0..i-1 move back one; b becomes entry 0 (entry 15 is lost when
  // i is 15).
  void push(int i, uint8_t b) {
    std::memmove(t + 1, t, static_cast<size_t>(i));
    t[0] = b;
  }
};

// The unpacked colour data: T bytes are kept; length counts what the
// stream produced, which may run past T.
struct Output {
  uint8_t* p;
  uint64_t cap;
  uint64_t length = 0;
  void put(uint8_t b) {
    if (length < cap) p[length] = b;
    ++length;
  }
  void append_repeat(const uint8_t c[3], uint64_t times) {
    const uint64_t bytes = times * 3;
    // Only the copy stops at cap; length still grows by the full run, which lets unpack_blocks
    // notice the excess.
    for (uint64_t i = 0; i < bytes && length + i < cap; ++i) p[length + i] = c[i % 3];
    length += bytes;
  }
};

// Fills w with at least L + 2 bytes, a 16-bit index and then the transformed block, and inverts
// the transform into out. t1 remembers the bytes of runs and t2 the bytes of runs and single
// codes. Both start afresh with each block, as do prev and run_byte.
Error transform_block(GccBitReader& br, uint64_t* v, size_t L, uint8_t* w,
                      uint16_t* links, Output& out) {
  MtfTable t1, t2;
  t1.reset();
  t2.reset();
  uint8_t prev = 255, run_byte = 0;
  size_t p = 0;
  while (p < L + 2) {
    uint32_t a;
    if (Error e = br.bit(&a); e != Error::None) return e;
    uint8_t byte;
    if (a) {
      uint32_t n, b;
      if (Error e = br.gamma(&n); e != Error::None) return e;
      if (Error e = br.bit(&b); e != Error::None) return e;
      // run_byte equals t1.t[0] throughout, so this bit repeats the byte of the last run without
      // touching t1.
      if (b) {
        byte = run_byte;
      } else {
        uint32_t c;
        if (Error e = br.bit(&c); e != Error::None) return e;
        if (c) {
          uint32_t j;
          if (Error e = br.gamma(&j); e != Error::None) return e;
          // The gamma code has no 0, so entry 0 is reached through a multiple of 16: 16 & 15 is 0.
          // The mask also keeps the index inside the table.
          j &= 15;
          byte = t1.t[j];
          if (j > 0) t1.push(static_cast<int>(j), byte);
          run_byte = byte;
        } else {
          uint8_t val;
          if (Error e = br.delta_byte(v, prev, &val); e != Error::None) return e;
          if (val != run_byte) {
            t1.push(t1.find(val), val);
            run_byte = val;
          }
          byte = val;
        }
      }
      // p is below L + 2 here, so the subtraction cannot wrap. A run may pass L + 2 as long as it
      // fits the work buffer; the bytes beyond are ignored.
      if (n > kWorkBytes - p) return Error::OversizedRun;
      std::memset(w + p, byte, n);
      p += n;
      // After each code the front of t2 is the byte just written, so the single codes below can
      // refer to runs as well.
      if (byte != t2.t[0]) t2.push(t2.find(byte), byte);
      prev = byte;
    } else {
      uint32_t b;
      if (Error e = br.bit(&b); e != Error::None) return e;
      if (b) {
        uint32_t i;
        if (Error e = br.gamma(&i); e != Error::None) return e;
        i &= 15;
        byte = t2.t[i];
        if (i > 0) t2.push(static_cast<int>(i), byte);
      } else {
        uint8_t val;
        if (Error e = br.delta_byte(v, prev, &val); e != Error::None) return e;
        if (val != t2.t[0]) t2.push(t2.find(val), val);
        byte = val;
      }
      w[p++] = byte;
      prev = byte;
    }
  }
  // Inverse Burrows-Wheeler transform over the L bytes after the index.
  const size_t primary = load_le16(w);
  // Only the first L links are filled in below, so a larger index would start the walk on an entry
  // this block never set.
  if (primary >= L) return Error::InvalidPrimaryIndex;
  const uint8_t* d = w + 2;
  uint32_t count[256] = {};
  for (size_t i = 0; i < L; ++i) ++count[d[i]];
  uint32_t first[256];
  uint32_t sum = 0;
  // first[c] becomes the place of the first c in the sorted block: the number of bytes smaller
  // than c.
  for (int c = 0; c < 256; ++c) {
    first[c] = sum;
    sum += count[c];
  }
  // A stable counting sort: links[k] is the position in d of the k-th smallest byte, and equal
  // bytes keep their order, which the walk relies on. For d = "bca" the links are 2, 0, 1; with
  // primary 0 the walk puts out "acb".
  for (size_t i = 0; i < L; ++i) links[first[d[i]]++] = static_cast<uint16_t>(i);
  size_t j = links[primary];
  for (size_t i = 0; i < L; ++i) {
    out.put(d[j]);
    j = links[j];
  }
  return Error::None;
}

// h is the file offset of the control bits and b their length, so value bytes start at h + b. The
// finished buffer holds exactly total bytes, while *length may report more.
Error unpack_blocks(CgBytes file, size_t h, uint64_t b, uint64_t total,
                    Allocator a, OwnedBytes* result, uint64_t* length,
                    uint64_t* mismatched, const CgDiagHook& hook) {
  Result<OwnedBytes> buf = OwnedBytes::make(a, total);
  if (!buf.ok()) return buf.error;
  Result<OwnedBytes> work = OwnedBytes::make(a, kWorkBytes);
  if (!work.ok()) return work.error;
  Result<OwnedBytes> links = OwnedBytes::make(a, kBlockMax * sizeof(uint16_t));
  if (!links.ok()) return links.error;
  GccBitReader br{file.data(), file.size(), h};
  uint64_t v = h + b;
  Output out{buf.value.data(), total};
  uint64_t produced = 0;
  while (produced < total) {
    const uint64_t left = total - produced;
    // A total of 100,000 bytes gives blocks of 65,535 and 34,465. A full block holds 21,845 whole
    // pixels.
    const size_t L = static_cast<size_t>(left < kBlockMax ? left : kBlockMax);
    uint32_t kind;
    if (Error e = br.bit(&kind); e != Error::None) return e;
    if (kind == 0) {
      uint64_t appended = 0;
      // The last run may carry appended past L; it is not cut at the block's end.
      while (appended < L) {
        uint32_t n;
        if (Error e = br.run_length(&n); e != Error::None) return e;
        uint8_t c[3];
        for (int i = 0; i < 3; ++i) {
          if (Error e = br.value_byte(&v, &c[i]); e != Error::None) return e;
        }
        out.append_repeat(c, n);
        appended += uint64_t{n} * 3;
      }
    } else {
      if (Error e = transform_block(br, &v, L, work.value.data(),
                                    reinterpret_cast<uint16_t*>(links.value.data()),
                                    out);
          e != Error::None)
        return e;
    }
    produced += L;
    // Both counts run over the whole image and a block never yields fewer than L bytes. One run
    // that is too long therefore makes each later block count as mismatched too.
    if (out.length != produced) {
      ++*mismatched;
      CgDiagnostic d;
      d.kind = CgDiagKind::GccBlockMismatch;
      cg_diag_emit(hook, d);
    }
  }
  *length = out.length;
  *result = std::move(buf.value);
  return Error::None;
}

}  // namespace

Result<CgDecodeResult> gcc_decode(Allocator a, CgBytes data,
                                  const CgDiagHook& hook) {
  if (data.size() < 12) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  bool lz, masked;
  if (std::memcmp(f, "G24n", 4) == 0) {
    lz = true, masked = false;
  } else if (std::memcmp(f, "G24m", 4) == 0) {
    lz = true, masked = true;
  } else if (std::memcmp(f, "R24n", 4) == 0) {
    lz = false, masked = false;
  } else if (std::memcmp(f, "R24m", 4) == 0) {
    lz = false, masked = true;
  } else {
    CgDiagnostic d;
    d.kind = CgDiagKind::GccUnsupportedType;
    cg_diag_emit(hook, d);
    return Error::InvalidSignature;
  }
  // The masked variants have twelve more header bytes, which hold the mask's size and the length
  // of its control bits.
  const size_t header = masked ? 32 : 20;
  if (data.size() < header) return Error::TruncatedInput;
  const uint32_t x = load_le16(f + 4), y = load_le16(f + 6);
  const uint32_t w = load_le16(f + 8), h = load_le16(f + 10);
  if (uint64_t{w} * h >= kCgMaxPixels) return Error::DimensionOverflow;
  const uint64_t total = uint64_t{w} * h * 3;

  CgStreamDetails det;
  det.expected = total;
  OwnedBytes color;
  if (lz) {
    Result<OwnedBytes> u = lzss_decompress_sized(a, data.subspan(header), total, nullptr);
    if (!u.ok()) return u.error;
    det.actual = u.value.size();
    if (u.value.size() != total) {
      CgDiagnostic d;
      d.kind = CgDiagKind::GccUnpackedSize;
      d.expected = total;
      d.actual = static_cast<uint32_t>(u.value.size());
      cg_diag_emit(hook, d);
      det.size_mismatch = true;
      // Longer data is only noted in the details, but shorter data would let the row loop read
      // past the buffer.
      if (u.value.size() < total) return Error::IndeterminateColorData;
    }
    color = std::move(u.value);
  } else {
    if (Error e = unpack_blocks(data, header, load_le32(f + 16), total, a, &color,
                                &det.actual, &det.mismatched_blocks, hook);
        e != Error::None)
      return e;
  }

  OwnedBytes mask;
  uint32_t mw = 0, mh = 0;
  if (masked) {
    mw = load_le16(f + 24);
    mh = load_le16(f + 26);
    const uint64_t mask_len = uint64_t{mw} * mh;
    // The mask is a claim of the file: capped like an image.
    if (mask_len >= kCgMaxPixels) return Error::DimensionOverflow;
    // A mask without area is not read; for an image that has area, the size checks below then find
    // it too small.
    if (mask_len) {
      Result<OwnedBytes> mb = OwnedBytes::make(a, mask_len);
      if (!mb.ok()) return mb.error;
      mask = std::move(mb.value);
      const uint64_t c = load_le32(f + 12), m = load_le32(f + 28);
      // The mask follows the c bytes of colour data: its control bits start at 32 + c and its
      // value bytes m bytes later. The sums are 64-bit and cannot wrap, and the reader checks each
      // position against the file's size.
      GccBitReader br{data.data(), data.size(), 32 + c};
      uint64_t v = 32 + c + m;
      uint64_t filled = 0;
      while (filled < mask_len) {
        uint32_t n;
        if (Error e = br.run_length(&n); e != Error::None) return e;
        if (n > mask_len - filled) return Error::OversizedRun;
        uint8_t val;
        if (Error e = br.value_byte(&v, &val); e != Error::None) return e;
        std::memset(mask.data() + filled, val, n);
        filled += n;
      }
    }
  }

  Result<CgImage*> r =
      cg_alloc_from_header(a, {x, y, w, h, masked ? 32u : 24u, masked}, false, false);
  if (!r.ok()) return r.error;
  CgRef img = CgRef::adopt(r.value);
  const size_t stride = size_t{w} * 3;
  for (uint32_t row = 0; row < h; ++row) {
    cg_bgr_row_to_rgba(color.data() + size_t{h - 1 - row} * stride,
                       img->pixels + size_t{row} * w * 4, w);
  }
  if (masked) {
    // The mask has its own width, and the image covers columns x to x + w - 1 of it: x = 10 and w
    // = 100 need a mask at least 110 wide. A mask that is too small is only reported, and the
    // image is still returned with the alpha of the row conversion.
    if (uint64_t{x} + w > mw) {
      CgDiagnostic d;
      d.kind = CgDiagKind::GccAlphaWidth;
      cg_diag_emit(hook, d);
      det.alpha_width_small = true;
    } else if (uint64_t{y} + h > mh) {
      CgDiagnostic d;
      d.kind = CgDiagKind::GccAlphaHeight;
      cg_diag_emit(hook, d);
      det.alpha_height_small = true;
    } else {
      for (uint32_t r2 = 0; r2 < h; ++r2) {
        uint8_t* d = img->pixels + size_t{h - 1 - r2} * w * 4;
        const uint8_t* mrow = mask.data() + x + size_t{r2} * mw;
        for (uint32_t c = 0; c < w; ++c) d[c * 4 + 3] = mrow[c];
      }
    }
  }
  CgDecodeResult out;
  out.image = img.release();
  out.details.stream = det;
  return out;
}

}  // namespace kz3
