// ui/input_text.cpp: typed text for the games' name entry. The host's UTF-8
// text-input and text-editing events become Shift-JIS in a driver's
// TextInputTarget: committed text in full-width form, composition text as
// typed with its caret. Also the native tactics runtime's pointer query.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/codepage.h"
#include "ui/input.h"
#include "platform/platform.h"

namespace kz3 {
namespace {

// Half-width katakana and punctuation 0xA1..0xDF as their full-width
// JIS X 0208 forms (NFKC of each, with the voiced and semi-voiced marks
// kept as spacing marks 0x814A and 0x814B).
constexpr uint16_t kFullWidthKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344,
    0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343,
    0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352, 0x8354,
    0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367,
    0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377,
    0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388,
    0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

bool single_byte(uint8_t b) { return b < 0x80 || (b >= 0xA0 && b <= 0xDF); }

// Both alphabets are contiguous in Shift-JIS, so 'C' gives 0x8260 + 2 = 0x8262. Digits, spaces and
// 0xA0 fall through to the question mark.
uint16_t full_width(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return uint16_t(0x8260 + (b - 'A'));
  if (b >= 'a' && b <= 'z') return uint16_t(0x8281 + (b - 'a'));
  if (b >= 0xA1 && b <= 0xDF) return kFullWidthKana[b - 0xA1];
  return 0x8148;
}

// The text cut to 1,023 bytes plus NUL.
void store_text(TextInputTarget& t, const uint8_t* bytes, size_t n) {
  if (n > kTextInputBytes - 1) n = kTextInputBytes - 1;
  std::memcpy(t.text, bytes, n);
  t.text[n] = 0;
}

size_t nul_length(const OwnedBytes& b) {
  const void* z = std::memchr(b.data(), 0, b.size());
  return z ? size_t(static_cast<const uint8_t*>(z) - b.data()) : b.size();
}

}  // namespace

// The view points into the caller's field and is valid only as long as that field is.
Result<std::string_view> name_field_slice(const uint8_t (&field)[kNameFieldBytes]) {
  const void* z = std::memchr(field, 0, kNameFieldBytes);
  if (!z) return Error::UnterminatedTextInput;
  return std::string_view(reinterpret_cast<const char*>(field),
                          size_t(static_cast<const uint8_t*>(z) - field));
}

Error text_input_commit_fullwidth(TextInputTarget& t, Allocator a, std::string_view utf8) {
  Result<OwnedBytes> sjis = utf8_to_sjis(a, utf8);
  if (!sjis.ok()) return sjis.error;
  const uint8_t* s = sjis.value.data();
  const size_t n = nul_length(sjis.value);
  // This pass counts the bytes to widen and finds a lead byte without its second byte before t is
  // changed, so the copy loop below can take pairs unchecked.
  size_t singles = 0;
  for (size_t i = 0; i < n;) {
    if (single_byte(s[i])) {
      ++singles;
      ++i;
    } else {
      if (i + 1 >= n) return Error::TruncatedSjis;
      i += 2;
    }
  }
  t.caret = 0;
  t.more = 0;
  t.composing = 0;
  t.committed = 1;
  // Already all two-byte characters, or empty, as when a composition is cancelled.
  if (singles == 0) {
    store_text(t, s, n);
    return Error::None;
  }
  // Widening adds one byte per single: two letters and one two-byte character are n = 4 with 2
  // singles, and become 6 bytes.
  Result<OwnedBytes> wide = OwnedBytes::make(a, n + singles + 1);
  if (!wide.ok()) return wide.error;
  uint8_t* w = wide.value.data();
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    if (single_byte(s[i])) {
      const uint16_t c = full_width(s[i++]);
      w[o++] = uint8_t(c >> 8);
      w[o++] = uint8_t(c);
    } else {
      w[o++] = s[i++];
      w[o++] = s[i++];
    }
  }
  store_text(t, w, o);
  return Error::None;
}

// Turns the caret from characters into a byte offset by walking the converted text: caret 2 after
// one letter and one two-byte character gives 3. A caret past the end stops at the end.
Error text_input_store_composition(TextInputTarget& t, Allocator a, std::string_view utf8,
                                   uint32_t caret_chars) {
  Result<OwnedBytes> sjis = utf8_to_sjis(a, utf8);
  if (!sjis.ok()) return sjis.error;
  const uint8_t* s = sjis.value.data();
  const size_t n = nul_length(sjis.value);
  size_t at = 0;
  for (uint32_t c = 0; c < caret_chars && at < n; ++c) {
    if (single_byte(s[at])) {
      ++at;
    } else {
      if (at + 1 >= n) return Error::TruncatedSjis;
      at += 2;
    }
  }
  // Capped at 1,023 like the text in store_text, so the caret cannot pass the final NUL.
  t.caret = uint32_t(at < kTextInputBytes - 1 ? at : kTextInputBytes - 1);
  t.more = at < n ? 1 : 0;
  store_text(t, s, n);
  return Error::None;
}

TextEventView input_text_event_view(const SDL_Event& event) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&event);
  uint32_t type = 0;
  std::memcpy(&type, bytes, 4);
  TextEventView v;
  if (type != 0x302 && type != 0x303) return v;
  v.kind = type == 0x303 ? TextEventKind::Commit : TextEventKind::Composition;
  uint8_t field[kNameFieldBytes];
  std::memcpy(field, bytes + 12, kNameFieldBytes);
  const Result<std::string_view> name = name_field_slice(field);
  if (!name.ok()) {
    v.error = name.error;
    return v;
  }
  // Points back into the event, because the local copy ends with this function. The view must not
  // outlive the event.
  v.text = std::string_view(reinterpret_cast<const char*>(bytes + 12), name.value.size());
  if (v.kind == TextEventKind::Composition) std::memcpy(&v.caret, bytes + 44, 4);
  return v;
}

InputEventAnswer input_text_event_forward(TextInputTarget& t, Allocator a,
                                          const TextEventView& view) {
  if (view.kind == TextEventKind::Other) return {};
  // Checked before the active flag, so unterminated text is reported even while the game accepts
  // none.
  if (view.error != Error::None) return {view.error, 0};
  if (!t.active) return {};
  if (view.kind == TextEventKind::Commit)
    return {text_input_commit_fullwidth(t, a, view.text), 0};
  if (!view.text.empty()) {
    // Set here because text_input_store_composition leaves the flags alone. A later empty
    // composition needs it to tell a cancelled one from none at all.
    t.composing = 1;
    const uint32_t caret = view.caret > 0 ? uint32_t(view.caret) : 0;
    return {text_input_store_composition(t, a, view.text, caret), 0};
  }
  // An emptied composition (the player cancelled it) commits empty text.
  if (t.composing) return {text_input_commit_fullwidth(t, a, {}), 0};
  return {};
}

InputPosition input_store_pointer_position(TacticsPointerRecord& r, float lx, float ly) {
  // 2^31 is exact as a float, while INT32_MAX is not, hence the upper test with >=. Casting a
  // value outside this range to int32_t is undefined, and r stays unchanged when one is refused.
  constexpr float kLimit = 2147483648.0f;
  if (!std::isfinite(lx) || !std::isfinite(ly) || lx < -kLimit || lx >= kLimit ||
      ly < -kLimit || ly >= kLimit)
    return {0, 0, Error::InvalidTavernoki2Pointer};
  r.x = int32_t(lx);
  r.y = int32_t(ly);
  if (r.position_hook.fn) {
    uint8_t flag = 0;
    // On a hook error the answer is 0, 0, but r keeps the new position.
    if (Error e = r.position_hook.fn(r.position_hook.ctx, &flag); e != Error::None)
      return {0, 0, e};
    // A y of 100 becomes 60. Within 40 of INT32_MIN the result stops at INT32_MIN, since the
    // subtraction would overflow.
    if (flag) r.y = r.y < INT32_MIN + 40 ? INT32_MIN : r.y - 40;
  }
  return {r.x, r.y, Error::None};
}

InputPosition input_set_pointer_position(TacticsPointerRecord& r) {
  int32_t wx = 0, wy = 0;
  platform_get_mouse_state(&wx, &wy);
  float lx = 0, ly = 0;
  platform_window_to_logical(r.renderer, wx, wy, &lx, &ly);
  return input_store_pointer_position(r, lx, ly);
}

}  // namespace kz3
