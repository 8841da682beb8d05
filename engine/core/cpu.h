// core/cpu.h: the vector instruction sets this processor runs beyond the build's
// baseline, each asked once, for code that picks a vector form at run time.
#pragma once

namespace kz3 {

#if defined(__x86_64__) || defined(__i386__)

inline bool cpu_has_sse2() {
#if defined(__x86_64__)
  return true;  // part of the baseline
#else
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has;
#endif
}

inline bool cpu_has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

inline bool cpu_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

inline bool cpu_has_fma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return has;
}

// The byte and word forms of the 512-bit instructions with their masks,
// and the same on 256- and 128-bit vectors.
inline bool cpu_has_avx512bw_vl() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  }();
  return has;
}

#else

inline bool cpu_has_sse2() { return false; }
inline bool cpu_has_ssse3() { return false; }
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_fma() { return false; }
inline bool cpu_has_avx512bw_vl() { return false; }

#endif

}  // namespace kz3
