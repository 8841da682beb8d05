// classic_keys.h: the fixed key bytes of the classic data files' scrambled
// indexes. They are constants of the games' data conventions, kept in this
// one place; the probes, the tools that write such files and the tests all
// read them from here (the tests also pass other values as parameters).
//
// The values below are placeholders until the games' own are supplied: with
// them the first byte of an "mdataX" index stays as stored, and the other
// indexes are only rotated, XORed with their position or seed, or
// nibble-swapped. Supplying the real values changes nothing else.
#pragma once

#include <array>
#include <cstdint>

namespace kz3 {

// The five candidate keys of an "mdataX" index's first byte, in the order
// they are tried.
inline constexpr std::array<uint8_t, 5> kClassicMdataFirstKeys = {0, 0, 0, 0, 0};
// The archive signed "MORIVANT.ARC": each index byte is rotated left by one
// bit after this XOR.
inline constexpr uint8_t kClassicSignedArcKey = 0;
// The index scrambled by position: byte i is XORed with (i + key) mod 256.
inline constexpr uint8_t kClassicPositionKey = 0;
// The chained 16-byte headers: each byte's halves are swapped, then XORed
// with this key.
inline constexpr uint8_t kClassicChainKey = 0;

// The keys together, as the scan and the writers take them.
struct ClassicKeys {
  std::array<uint8_t, 5> mdata_first = kClassicMdataFirstKeys;
  uint8_t signed_arc = kClassicSignedArcKey;
  uint8_t position = kClassicPositionKey;
  uint8_t chain = kClassicChainKey;
};

inline constexpr ClassicKeys kClassicKeys{};

}  // namespace kz3
