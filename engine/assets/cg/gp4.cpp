// assets/cg/gp4.cpp: the bit-stream CG formats: GP4 (16-colour images coded in
// four-pixel columns with move-to-front literals and copies), and GPR and
// GPX, whose pixels come from the shared pixel-stream coder.
#include <cstring>

#include "core/byte_order.h"
#include "assets/cg/cg.h"

namespace kz3 {
namespace {

// --- GP4 -----------------------------------------------------------------

struct Gp4State {
  const uint8_t* data;
  size_t len;
  size_t bit = 40 * 8;  // next bit, counted from the start of the file
  const CgDiagHook* hook;
  CgImage* img;
  CgStreamDetails details{};
  // Out-of-image reads and writes together, including those past the print limit.
  uint64_t reported = 0;
  // The printed reads alone; gp4_decode works out the printed writes from it.
  uint64_t shown_reads = 0;
  // One move-to-front row for each value of the previous pixel, and row 16 for the start of a
  // column group, where there is none.
  uint8_t ctx[17][16] = {};

  // Bits after the end read as 0; the first such read is reported once.
  uint32_t read_bit() {
    const size_t byte = bit >> 3;
    // The position stays put past the end, so at_end() remains true from then on.
    if (byte >= len) {
      if (!details.read_past_end) {
        details.read_past_end = true;
        CgDiagnostic d;
        d.kind = CgDiagKind::Gp4ReadPastEnd;
        cg_diag_emit(*hook, d);
      }
      return 0;
    }
    // Bits come from the most significant end: a byte 0x80 reads as 1 and then seven zeros.
    const uint32_t v = (data[byte] >> (7 - (bit & 7))) & 1;
    ++bit;
    return v;
  }
  bool at_end() const { return (bit >> 3) >= len; }
  uint32_t read_bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | read_bit();
    return v;
  }

  void report_pixel(CgDiagKind kind, uint32_t x, uint32_t y) {
    if (++reported > kPixelReportLimit) return;
    if (kind == CgDiagKind::Gp4InvalidRead) ++shown_reads;
    CgDiagnostic d;
    d.kind = kind;
    d.x = x;
    d.y = y;
    cg_diag_emit(*hook, d);
  }

  uint8_t get_px(uint32_t x, uint32_t y) {
    // The coordinates are unsigned, so a negative one that wrapped is very large and fails the
    // same test.
    if (x < img->width && y < img->height)
      return img->pixels[size_t{y} * img->width + x];
    ++details.oob_reads;
    report_pixel(CgDiagKind::Gp4InvalidRead, x, y);
    return 0;
  }

  void write_px(uint32_t x, uint32_t y, uint8_t v) {
    if (x < img->width && y < img->height) {
      img->pixels[size_t{y} * img->width + x] = v;
      return;
    }
    ++details.oob_writes;
    report_pixel(CgDiagKind::Gp4InvalidWrite, x, y);
  }
};

// Counts 1 bits up to a 0 to get an index into the context row of prev, and moves the entry found
// to the front. In the fresh row 16 the bits 1 1 0 pick entry 2, value 2, and the row then starts
// 2, 0, 1, 3.
Error gp4_literal(Gp4State& s, uint8_t prev, uint8_t* out) {
  uint8_t* row = s.ctx[prev];
  uint32_t k = 0;
  while (s.read_bit()) {
    if (++k == 16) return Error::InvalidPaletteIndex;
  }
  const uint8_t v = row[k];
  std::memmove(row + 1, row, k);
  row[0] = v;
  *out = v;
  return Error::None;
}

// Works through groups of four columns from left to right, each from top to bottom. Each command
// is either one row of four literals or a copy of n rows from a place a groups and b rows away.
Error gp4_run(Gp4State& s) {
  const uint32_t w = s.img->width, h = s.img->height;
  for (uint32_t g = 0; g < w / 4; ++g) {
    const uint32_t x0 = 4 * g;
    // prev passes from one literal row to the next within a group; copies leave it as it is.
    uint8_t prev = 16;
    uint32_t y = 0;
    // h - 1 cannot wrap, since gp4_decode gives a height of at least 1.
    while (y <= h - 1) {
      if (s.at_end() && s.details.read_past_end) {
        // Past the end every command is a literal row taking entry 0 of
        // its context row, which then stays as it is: the rest of the
        // column group follows without reading.
        for (; y <= h - 1; ++y)
          for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t v = s.ctx[prev][0];
            s.write_px(x0 + i, y, v);
            prev = v;
          }
        break;
      }
      if (s.read_bit() == 0) {
        for (uint32_t i = 0; i < 4; ++i) {
          uint8_t v;
          if (Error e = gp4_literal(s, prev, &v); e != Error::None) return e;
          s.write_px(x0 + i, y, v);
          prev = v;
        }
        ++y;
        continue;
      }
      int32_t a, b;
      // The group just to the left, from 8 rows above to 7 rows below the current one.
      if (s.read_bit() == 0) {
        a = -1;
        b = static_cast<int32_t>(s.read_bits(4)) - 8;
      } else if (s.read_bit() == 0) {
        // The same group, so the source must lie above: codes 0 and 1 mean 16 and 8 rows up, and 2
        // to 7 mean 6 rows up to 1.
        a = 0;
        const uint32_t v = s.read_bits(3);
        b = v == 0 ? -16 : v == 1 ? -8 : static_cast<int32_t>(v) - 8;
      } else {
        // Groups further left: k ones and a 0 mean k + 2 groups back.
        uint32_t k = 0;
        while (s.read_bit()) {
          // The limit keeps 4 * a, computed below, within int32_t.
          if (++k >= 536870910) return Error::InvalidOffset;
        }
        a = -static_cast<int32_t>(k + 2);
        b = static_cast<int32_t>(s.read_bits(4)) - 8;
      }
      // The prefixes give lengths of 2 to 3, 4 to 7, 8 to 15, and then 16 to 78 from six bits. Six
      // set bits call for ten more and reach 79 to 1,102.
      uint32_t n;
      if (s.read_bit() == 0) {
        n = 2 + s.read_bit();
      } else if (s.read_bit() == 0) {
        n = 4 + s.read_bits(2);
      } else if (s.read_bit() == 0) {
        n = 8 + s.read_bits(3);
      } else {
        const uint32_t v = s.read_bits(6);
        n = v < 63 ? 16 + v : 79 + s.read_bits(10);
      }
      // Coordinates wrap as u32: a negative one lies outside the image.
      const uint32_t sx0 = x0 + static_cast<uint32_t>(4 * a);
      // Rows are copied in order, pixel by pixel, so a source that overlaps the target repeats
      // itself: a = 0 and b = -1 spread the row above over all n rows.
      for (uint32_t r = 0; r < n; ++r) {
        const uint32_t sy = y + static_cast<uint32_t>(b) + r;
        for (uint32_t i = 0; i < 4; ++i)
          s.write_px(x0 + i, y + r, s.get_px(sx0 + i, sy));
      }
      // n may pass the bottom edge; write_px drops and counts the pixels outside, and the loop
      // ends.
      y += n;
    }
  }
  return Error::None;
}

// --- The pixel-stream coder -------------------------------------------------

struct MsbReader {
  const uint8_t* p;
  size_t bits;
  size_t pos = 0;
  // Up to eight bits at a time from each byte.
  bool read(int n, uint32_t* v) {
    // The whole request is checked first, so a failed read moves nothing and pos never passes
    // bits.
    if (bits - pos < static_cast<size_t>(n)) return false;
    uint32_t r = 0;
    while (n > 0) {
      const int off = static_cast<int>(pos & 7);
      const int take = n < 8 - off ? n : 8 - off;
      // Takes the bits up to the end of the current byte: 4 bits from position 6 come as two from
      // this byte and two from the next.
      const uint32_t chunk = (p[pos >> 3] >> (8 - off - take)) & ((1u << take) - 1);
      r = r << take | chunk;
      pos += static_cast<size_t>(take);
      n -= take;
    }
    *v = r;
    return true;
  }
};

// A distance in pixels within a line and one in lines; a line is a row or a column, depending on
// the stream's order.
struct Offset {
  int8_t along;
  int8_t across;
};

// Maps a 6-bit code to a nearby pixel. Codes 0 to 3 are the last four pixels of the line, 4 to 57
// are nine places in each of the six lines before, and 58 to 63 lie seven lines back. Code 4 gives
// {4, -1} and code 57 gives {-4, -6}.
constexpr Offset near_entry(bool column, int i) {
  if (i < 4) return {static_cast<int8_t>(-(i + 1)), 0};
  if (i < 58) {
    const int k = (i - 4) / 9, j = (i - 4) % 9;
    return {static_cast<int8_t>(4 - j), static_cast<int8_t>(-(k + 1))};
  }
  constexpr int8_t kRow[6] = {-1, 0, 1, 2, 3, 4};
  constexpr int8_t kColumn[6] = {1, 0, 1, -2, -3, -4};
  return {column ? kColumn[i - 58] : kRow[i - 58], -7};
}

constexpr int8_t kSameLine[8] = {-1, -2, -4, -6, -8, -12, -16, -20};
constexpr int8_t kEarlierLine[16] = {-20, -16, -12, -8, -6, -4, -2, -1,
                                     0,   1,   2,   4,  6,  8,  12, 16};

}  // namespace

// Decodes line by line, each pixel either coded by itself or part of a run copied from elsewhere
// in the image. Mode 2 touches only alpha bytes and mode 1 sets alpha to 255 with each literal, so
// the alpha pass has to come after the colour pass.
Error pixel_stream_unpack(CgImage& img, CgBytes stream, bool column,
                          uint8_t mode) {
  const uint32_t w = img.width, h = img.height;
  const uint32_t lines = column ? w : h;
  const uint32_t line_len = column ? h : w;
  if (lines == 0 || line_len == 0) return Error::None;
  const uint64_t total = uint64_t{w} * h;
  if (total > UINT32_MAX) return Error::DimensionOverflow;
  const int64_t n_px = static_cast<int64_t>(total);
  // The next pixel of a line is w pixels on in column order and 1 in row order; across_step is the
  // other way round.
  const int64_t step = column ? w : 1;
  const int64_t across_step = column ? 1 : w;
  const int64_t along_step = step;
  MsbReader br{stream.data(), stream.size() * 8};
  uint8_t* px = img.pixels;

  for (uint32_t line = 0; line < lines; ++line) {
    uint32_t p = 0;
    while (p < line_len) {
      const int64_t cur = column ? int64_t{p} * w + line : int64_t{line} * w + p;
      uint32_t b;
      if (!br.read(1, &b)) return Error::EndOfBuffer;
      bool run = false;
      // In mode 1 a 0 bit leads a literal, 1 0 a nearby pixel and 1 1 a run. In the other modes 1
      // leads a literal and 0 a run.
      if (mode == 1) {
        if (b == 0) {
          uint32_t q;
          if (!br.read(15, &q)) return Error::EndOfBuffer;
          uint8_t* d = px + cur * 4;
          // Scales five bits to the full range, rounding down: 31 gives 255 and 16 gives 131.
          d[0] = static_cast<uint8_t>(((q >> 10) & 31) * 255 / 31);
          d[1] = static_cast<uint8_t>(((q >> 5) & 31) * 255 / 31);
          d[2] = static_cast<uint8_t>((q & 31) * 255 / 31);
          d[3] = 255;
          ++p;
          continue;
        }
        if (!br.read(1, &b)) return Error::EndOfBuffer;
        if (b == 0) {
          uint32_t i;
          if (!br.read(6, &i)) return Error::EndOfBuffer;
          const Offset o = near_entry(column, static_cast<int>(i));
          const int64_t src = cur + o.along * along_step + o.across * across_step;
          // Only the image's bounds are checked, so a reference past the end of a line lands in a
          // neighbouring one.
          if (src < 0 || src >= n_px) return Error::InvalidPixelReference;
          std::memcpy(px + cur * 4, px + src * 4, 4);
          ++p;
          continue;
        }
        run = true;
      } else {
        if (b == 1) {
          uint32_t v;
          if (!br.read(8, &v)) return Error::EndOfBuffer;
          // Mode 2 stores transparency in steps of 8: 0 gives 255, 16 gives 127 and 31 gives 7. 32
          // needs its own case, because 8 * 32 & 255 is 0 and would come out opaque.
          if (mode == 0)
            px[cur] = static_cast<uint8_t>(v);
          else
            px[cur * 4 + 3] =
                v == 32 ? 0 : static_cast<uint8_t>(255 - ((8 * v) & 255));
          ++p;
          continue;
        }
        run = true;
      }
      if (!run) continue;

      // Offset code.
      int64_t along = 0, across = 0;
      uint32_t c, i;
      // The prefix picks the source line: 1 0 the same line, 1 1 the line before, 0 1 and a
      // further bit two or three lines back, 0 0 and two bits four to seven lines back.
      if (!br.read(1, &c)) return Error::EndOfBuffer;
      if (c == 1) {
        if (!br.read(1, &c)) return Error::EndOfBuffer;
        if (c == 0) {
          if (!br.read(3, &i)) return Error::EndOfBuffer;
          along = kSameLine[i];
        } else {
          if (!br.read(4, &i)) return Error::EndOfBuffer;
          across = -1;
          along = kEarlierLine[i];
        }
      } else {
        if (!br.read(1, &c)) return Error::EndOfBuffer;
        if (c == 1) {
          if (!br.read(1, &c) || !br.read(4, &i)) return Error::EndOfBuffer;
          across = c == 0 ? -2 : -3;
        } else {
          uint32_t k;
          if (!br.read(2, &k) || !br.read(4, &i)) return Error::EndOfBuffer;
          across = -(4 + static_cast<int64_t>(k));
        }
        along = kEarlierLine[i];
      }
      // Length code.
      uint32_t n = 0, v = 0;
      int zeros = 0;
      // The fifth zero ends the prefix by itself, with no 1 after it, so zeros stays within the
      // six entries of the tables.
      while (zeros < 5) {
        if (!br.read(1, &c)) return Error::EndOfBuffer;
        if (c == 1) break;
        ++zeros;
      }
      static constexpr int kBits[6] = {1, 2, 3, 6, 8, 10};
      static constexpr uint32_t kBase[6] = {2, 4, 8, 16, 80, 336};
      if (!br.read(kBits[zeros], &v)) return Error::EndOfBuffer;
      // Each base follows the range before it: 2 to 3, 4 to 7, 8 to 15, 16 to 79, 80 to 335, 336
      // to 1,359. Three zeros and v = 5 give 21.
      n = kBase[zeros] + v;

      const int64_t src0 = cur + along * along_step + across * across_step;
      // One pixel at a time, since the ranges may overlap: an offset of -1 along the line repeats
      // the previous pixel n times.
      for (uint32_t k = 0; k < n; ++k) {
        const int64_t d = cur + int64_t{k} * step;
        const int64_t s = src0 + int64_t{k} * step;
        if (d < 0 || d >= n_px || s < 0 || s >= n_px)
          return Error::InvalidPixelReference;
        switch (mode) {
          case 0: px[d] = px[s]; break;
          case 1: std::memcpy(px + d * 4, px + s * 4, 4); break;
          default: px[d * 4 + 3] = px[s * 4 + 3]; break;
        }
      }
      // The excess of a run is not carried over: the next line starts at p = 0 and decodes again
      // whatever a row-order run wrote into it.
      p += n;
    }
  }
  return Error::None;
}

Result<CgDecodeResult> gp4_decode(Allocator a, CgBytes data,
                                  const CgDiagHook& hook) {
  if (data.size() < 40) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  // The header stores each dimension less one, so neither can be 0.
  const uint32_t width = uint32_t{load_be16(f + 4)} + 1;
  const uint32_t height = uint32_t{load_be16(f + 6)} + 1;
  Result<CgImage*> r = cg_alloc_indexed(a, width, height);
  if (!r.ok()) return r.error;
  CgRef guard = CgRef::adopt(r.value);
  CgImage* img = guard.get();
  img->x = load_be16(f);
  img->y = load_be16(f + 2);
  img->bpp = 8;
  img->has_alpha = false;
  for (int i = 0; i < 16; ++i) {
    const uint16_t v = load_be16(f + 8 + 2 * i);
    uint8_t* e = img->palette + 4 * i;
    // Each channel has four bits, and times 17 spreads 0 to 15 over 0 to 255: 8 gives 136. Blue
    // comes from bits 2 to 5, green from 12 to 15 and red from 7 to 10.
    e[0] = static_cast<uint8_t>(((v >> 2) & 15) * 17);
    e[1] = static_cast<uint8_t>((v >> 12) * 17);
    e[2] = static_cast<uint8_t>(((v >> 7) & 15) * 17);
    e[3] = 0;
  }
  Gp4State s{f, data.size(), 40 * 8, &hook, img};
  // Row r starts with r itself and counts on modulo 16, so at first the shortest code repeats the
  // previous pixel. Row 16 starts like row 0.
  for (int r2 = 0; r2 < 17; ++r2)
    for (int j = 0; j < 16; ++j) s.ctx[r2][j] = static_cast<uint8_t>((r2 + j) % 16);
  if (width >= 4) {
    if (Error e = gp4_run(s); e != Error::None) return e;
  }
  if (s.reported > kPixelReportLimit) {
    // Only the reads and writes past the limit; the first ones were printed.
    CgDiagnostic d;
    d.kind = CgDiagKind::Gp4PixelSummary;
    // The printed reports number exactly kPixelReportLimit here. With 20 reads and 5 writes, of
    // which 12 reads were printed, 4 writes were printed too, and the summary gives 8 and 1.
    const uint64_t shown_writes = kPixelReportLimit - s.shown_reads;
    d.reads = s.details.oob_reads - s.shown_reads;
    d.writes = s.details.oob_writes - shown_writes;
    cg_diag_emit(hook, d);
  }
  CgDecodeResult out;
  out.image = guard.release();
  out.details.stream = s.details;
  return out;
}

Result<CgDecodeResult> gpr_decode(Allocator a, CgBytes data,
                                  const CgDiagHook&) {
  if (data.size() < 14) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  size_t color_start;
  bool alpha = false;
  uint32_t m = 0;
  if (std::memcmp(f, "R15n", 4) == 0) {
    color_start = 14;
  } else if (std::memcmp(f, "R15m", 4) == 0) {
    if (data.size() < 18) return Error::TruncatedInput;
    m = load_le32(f + 14);
    // m counts from the start of the file, and subspan() below requires it to lie within the data.
    if (m >= data.size()) return Error::InvalidOffset;
    color_start = 18;
    alpha = true;
  } else {
    return Error::InvalidSignature;
  }
  Result<CgImage*> r = cg_alloc(a, load_le16(f + 8), load_le16(f + 10));
  if (!r.ok()) return r.error;
  CgRef guard = CgRef::adopt(r.value);
  CgImage* img = guard.get();
  img->x = load_le16(f + 4);
  img->y = load_le16(f + 6);
  img->bpp = 0;
  img->has_alpha = false;
  const uint16_t flags = load_le16(f + 12);
  // The colour stream has no stored length: its span runs to the end of the file, and the decoder
  // stops once the image is full. Bit 0 of flags selects column order here and bit 1 does so for
  // the alpha stream.
  if (Error e = pixel_stream_unpack(*img, data.subspan(color_start),
                                    (flags & 1) != 0, 1);
      e != Error::None)
    return e;
  if (alpha) {
    if (Error e = pixel_stream_unpack(*img, data.subspan(m), (flags & 2) != 0, 2);
        e != Error::None)
      return e;
  }
  CgDecodeResult out;
  out.image = guard.release();
  return out;
}

Result<CgDecodeResult> gpx_decode(Allocator a, CgBytes data,
                                  const CgDiagHook&) {
  // Ten header bytes and 236 palette entries of three bytes: 10 + 708 = 718, where the pixel
  // stream starts.
  if (data.size() < 718) return Error::TruncatedInput;
  const uint8_t* f = data.data();
  Result<CgImage*> r = cg_alloc_indexed(a, load_le16(f + 4), load_le16(f + 6));
  if (!r.ok()) return r.error;
  CgRef guard = CgRef::adopt(r.value);
  CgImage* img = guard.get();
  img->x = load_le16(f);
  img->y = load_le16(f + 2);
  img->bpp = 0;
  img->has_alpha = false;
  // The file holds entries 10 to 245 only, as red, green, blue; the palette wants blue first.
  for (int e = 10; e <= 245; ++e) {
    const uint8_t* t = f + 10 + 3 * (e - 10);
    uint8_t* p = img->palette + 4 * e;
    p[0] = t[2];
    p[1] = t[1];
    p[2] = t[0];
    p[3] = 255;
  }
  if (Error e = pixel_stream_unpack(*img, data.subspan(718), load_le16(f + 8) != 0, 0);
      e != Error::None)
    return e;
  CgDecodeResult out;
  out.image = guard.release();
  return out;
}

}  // namespace kz3
