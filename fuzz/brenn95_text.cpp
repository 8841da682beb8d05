// fuzz_brenn95_text: script text through put_text on the process's
// runtime: the text window's words (plane, delay, window, cursor, colours,
// cell classes, line gap and advance, guest 2146-2177), the text scale and
// the characters come from the input. The fuzz rig has no fonts, so the
// runtime's glyph path would refuse the first character: the cells go to a
// drawer that only checks them against the screen's 16-bit limits, and the
// cursor, line feeds, text layout and delays run for every character.
#include <cstddef>
#include <cstdint>

#include "fuzz_brenn95.h"

namespace {

using namespace kz3;

constexpr uint64_t kWindowWords = 2146;
constexpr size_t kWindowBytes = 2178 - 2146;
constexpr float kScales[4] = {1.0f, 1.5f, 0.5f, 2.0f};

Error accept_cell(Brenn95Raster&, const Brenn95GlyphCell& c) {
  if (c.cell_width > 4096 || c.cell_height > 4096) std::abort();
  return Error::None;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kWindowBytes + 1) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  kz3::fuzz_b95::state().step_limit = 200;
  std::memcpy(r.guest + kWindowWords, data, kWindowBytes);
  store_le16(r.guest + 2150, load_le16(r.guest + 2150) % 16);  // one slice at most
  r.text_out.scale = kScales[data[kWindowBytes] % 4];
  r.text_out.scaled_valid = 0;
  auto* const drawer = r.text_out.draw_glyph;
  r.text_out.draw_glyph = accept_cell;
  for (size_t at = kWindowBytes + 1; at + 1 < size && at < kWindowBytes + 1 + 128; at += 2) {
    const bool wide = data[at] >= 0x81 && (data[at] < 0xA0 || data[at] >= 0xE0);
    const uint16_t code = wide ? load_le16(data + at) : data[at];
    if (r.modules->put_text(r, r.interp, Brenn95Character{code, static_cast<uint8_t>(wide)}) !=
        Error::None)
      break;
  }
  r.text_out.scale = 1.0f;
  r.text_out.draw_glyph = drawer;
  return 0;
}
