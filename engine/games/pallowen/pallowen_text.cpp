// games/pallowen/pallowen_text.cpp: the characters of pallowen's texts and their
// advances.
#include <algorithm>
#include <cmath>

#include "core/codepage.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {

PallowenChar pallowen_decode_char(const uint8_t* text, size_t length, size_t i) {
  const uint8_t b = text[i];
  if (b < 0x80) return {b, 1, 0};
  if (b >= 0xA0 && b <= 0xDF) return {b + 0xFEC0u, 1, 0};
  const uint8_t t = i + 1 < length ? text[i + 1] : 0;
  if (t < 0x40 || t > 0xFC || t == 0x7F) return {0x3F, 1, 1};
  return {codepage_table_932[(b & 0x7F) * 192 + (t - 0x40)], 2, 1};
}

namespace {

bool scaled(float s) { return std::isfinite(s) && std::fabs(s - 1.0f) >= 0.001f; }

}  // namespace

Result<uint32_t> pallowen_glyph_advance(PallowenDriver& d, uint32_t code, uint32_t bytes,
                                        uint32_t nominal) {
  const bool scale = scaled(d.text_scale);
  if (!d.text_flag && !scale) return nominal;
  if (d.glyph_advance) {
    Result<uint32_t> w = d.glyph_advance(d.glyph_ctx, code, bytes);
    if (w.ok() && w.value != 0) return w.value;
  }
  if (!scale) return nominal;
  const float s = std::clamp(d.text_scale, 0.5f, 2.0f);
  return static_cast<uint32_t>(std::lround(double(nominal) * s));
}

}  // namespace kz3

namespace kz3 {

Error pallowen_start_volumes(PallowenDriver& d) {
  static constexpr uint32_t kChannels[3] = {0, 1, 4};
  for (int i = 0; i < 3; ++i) {
    uint32_t& v = d.volumes[i];
    if (v > kPallowenVolumeFull) v = kPallowenVolumeFull;
    const int32_t level =
        static_cast<int32_t>(std::lround(double(v) / kPallowenVolumeFull * 6000.0)) - 6000;
    EngineCommand c;
    c.number = EngineCommandKind::ChannelVolume;
    engine_command_set_field(c, 0, kChannels[i]);
    engine_command_set_field(c, 1, static_cast<uint32_t>(level));
    PAL_TRY(pallowen_engine(d, c));
    d.levels[i] = level;
  }
  return Error::None;
}

}  // namespace kz3
