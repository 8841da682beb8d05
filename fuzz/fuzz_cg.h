// Shared by the image fuzz targets: decodes with a bounded allocator and
// checks the answer's invariants before releasing it.
#pragma once

#include "fuzz_assets.h"
#include "assets/cg/cg.h"

namespace kz3::fuzz {

inline void check_and_free(const Result<CgDecodeResult>& r) {
  if (!r.ok()) return;
  const CgImage* img = r.value.image;
  const uint64_t n = uint64_t{img->width} * img->height;
  if (n >= kCgMaxPixels || img->refcount != 1) __builtin_trap();
  if (img->palette ? (img->pixels_len != n || img->palette_len != 1024)
                   : img->pixels_len != n * 4)
    __builtin_trap();
  if (cg_free(r.value.image) != Error::None) __builtin_trap();
}

inline void count_diag(void* ctx, const CgDiagnostic&) { ++*static_cast<uint64_t*>(ctx); }

}  // namespace kz3::fuzz
