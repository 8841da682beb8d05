// lzss_pack.h: the one LZSS packer of the tools, tests and benchmarks (the
// library only decodes). It writes the stream lzss_decompress reads: a flag
// byte per eight items (bit set: literal), references as 12-bit ring
// positions counted from 4,078 with lengths 3 to 18. Three forms: greedy
// with one hash candidate per 3-byte prefix, literal-only, and pixel runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kz3::tools {

using PackBytes = std::vector<uint8_t>;

namespace lzss_detail {

// The reference to the bytes that started `back` bytes before output
// position `at`, `length` long (3 to 18).
inline void put_reference(PackBytes& out, size_t at, size_t back, size_t length) {
  const size_t pos = (4078 + at - back) & 4095;
  out.push_back(static_cast<uint8_t>(pos & 0xFF));
  out.push_back(static_cast<uint8_t>((pos >> 4 & 0xF0) | (length - 3)));
}

// Collects items into groups of eight behind their flag byte.
struct GroupWriter {
  PackBytes out;
  size_t flag_at = 0;
  int bit = 8;
  void start_item() {
    if (bit == 8) {
      flag_at = out.size();
      out.push_back(0);
      bit = 0;
    }
  }
  void literal(uint8_t b) {
    start_item();
    out[flag_at] |= static_cast<uint8_t>(1u << bit++);
    out.push_back(b);
  }
  void reference(size_t at, size_t back, size_t length) {
    start_item();
    ++bit;
    put_reference(out, at, back, length);
  }
};

}  // namespace lzss_detail

// Greedy: at each position the one earlier occurrence of its 3-byte prefix
// (the latest, found by hash) when it lies at most `max_distance` bytes back
// (at most 4,096: the decoder reads each ring byte before it overwrites it)
// and matches 3 bytes or more.
inline PackBytes lzss_pack_greedy(std::span<const uint8_t> src, size_t max_distance = 4096) {
  if (max_distance > 4096) max_distance = 4096;
  lzss_detail::GroupWriter w;
  std::vector<int64_t> head(1 << 16, -1);
  size_t i = 0;
  while (i < src.size()) {
    size_t best = 0, best_at = 0;
    if (i + 3 <= src.size()) {
      const uint32_t h = (src[i] * 2654435761u ^ src[i + 1] * 40503u ^ src[i + 2]) & 0xFFFF;
      const int64_t cand = head[h];
      head[h] = static_cast<int64_t>(i);
      if (cand >= 0 && i - static_cast<size_t>(cand) <= max_distance) {
        const size_t from = static_cast<size_t>(cand);
        size_t n = 0;
        while (n < 18 && i + n < src.size() && src[from + n] == src[i + n]) ++n;
        if (n >= 3) best = n, best_at = from;
      }
    }
    if (best) {
      w.reference(i, i - best_at, best);
      i += best;
    } else {
      w.literal(src[i++]);
    }
  }
  return std::move(w.out);
}

// Literals only: a flag byte FF before every eight bytes. The last group's
// flag is FF too: the decoder ends where the input ends.
inline PackBytes lzss_pack_literal(std::span<const uint8_t> src) {
  PackBytes out;
  out.reserve(src.size() + (src.size() + 7) / 8);
  for (size_t i = 0; i < src.size(); ++i) {
    if (i % 8 == 0) out.push_back(0xFF);
    out.push_back(src[i]);
  }
  return out;
}

// Runs of equal `unit`-byte cells (pixels): the first cell of a run as
// literals, then references `unit` bytes back whose lengths are multiples
// of `unit`, at most 18 (or the largest multiple below it). A `unit` of 0 or
// above 6 packs literals only. The source length need not be a multiple.
inline PackBytes lzss_pack_runs(std::span<const uint8_t> src, size_t unit = 3) {
  if (unit == 0 || unit > 6) return lzss_pack_literal(src);
  const size_t max_len = 18 / unit * unit;
  lzss_detail::GroupWriter w;
  size_t i = 0;
  while (i < src.size()) {
    const size_t cell = std::min(unit, src.size() - i);
    for (size_t k = 0; k < cell; ++k) w.literal(src[i + k]);
    i += cell;
    if (cell < unit) break;
    // Equal cells after this one: each a copy of the cell before it.
    size_t run = 0;
    while (i + run + unit <= src.size()) {
      bool same = true;
      for (size_t k = 0; k < unit && same; ++k) same = src[i + run + k] == src[i - unit + k];
      if (!same) break;
      run += unit;
    }
    while (run >= 3 && run >= unit) {
      const size_t n = std::min(run, max_len);
      w.reference(i, unit, n);
      i += n;
      run -= n;
    }
  }
  return std::move(w.out);
}

}  // namespace kz3::tools
