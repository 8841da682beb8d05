// Typed text: name fields, the full-width commit, compositions with their
// caret, and the forwarding of text events by the event hook; also the
// native tactics runtime's pointer record.
#include <SDL_events.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ui/input.h"

namespace kz3 {
namespace {

// The terminating zero is part of the result, so the expected lists end in 0 and also check that
// the text was closed.
std::vector<uint8_t> stored(const TextInputTarget& t) {
  const size_t n = std::strlen(reinterpret_cast<const char*>(t.text));
  return std::vector<uint8_t>(t.text, t.text + n + 1);
}

// strncpy fills the rest of the field with zeros, so a text shorter than the field is terminated.
// start is the composition's caret and has no meaning for a commit.
SDL_Event text_event(bool commit, const char* text, int32_t start = 0) {
  SDL_Event e{};
  if (commit) {
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text);
  } else {
    e.type = SDL_TEXTEDITING;
    std::strncpy(e.edit.text, text, sizeof e.edit.text);
    e.edit.start = start;
  }
  return e;
}

TEST(NameField, NeedsItsNul) {
  uint8_t f[kNameFieldBytes];
  // No byte is zero, so the slice must stop at the end of the field and report the missing NUL.
  // With the NUL at index 31 it holds 31 bytes, and with one at index 0 it is empty but still
  // valid.
  std::memset(f, 'A', sizeof f);
  EXPECT_EQ(name_field_slice(f).error, Error::UnterminatedTextInput);
  f[31] = 0;
  ASSERT_TRUE(name_field_slice(f).ok());
  EXPECT_EQ(name_field_slice(f).value.size(), 31u);
  f[0] = 0;
  EXPECT_EQ(name_field_slice(f).value.size(), 0u);
}

TEST(TypedText, CommitsFullWidth) {
  struct Case {
    const char* what;
    const char* utf8;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"letters and digits", "abc123",
       {0x82, 0x81, 0x82, 0x82, 0x82, 0x83, 0x81, 0x48, 0x81, 0x48, 0x81, 0x48, 0x00}},
      {"upper case", "AZ", {0x82, 0x60, 0x82, 0x79, 0x00}},
      {"half-width katakana a", "\xEF\xBD\xB1", {0x83, 0x41, 0x00}},
      {"voiced mark stays its own character", "\xEF\xBD\xB6\xEF\xBE\x9E",
       {0x83, 0x4A, 0x81, 0x4A, 0x00}},
      {"full width is copied", "\xE6\xBC\xA2", {0x8A, 0xBF, 0x00}},
      {"empty", "", {0x00}},
  };
  for (const Case& c : cases) {
    TextInputTarget t;
    // The target starts with leftovers from a composition, so the checks below show that a commit
    // clears them. This holds for the empty text too.
    t.caret = 9;
    t.more = 1;
    t.composing = 1;
    ASSERT_EQ(text_input_commit_fullwidth(t, Allocator{}, c.utf8), Error::None) << c.what;
    EXPECT_EQ(stored(t), c.want) << c.what;
    EXPECT_EQ(t.caret, 0u) << c.what;
    EXPECT_EQ(t.more, 0) << c.what;
    EXPECT_EQ(t.composing, 0) << c.what;
    EXPECT_EQ(t.committed, 1) << c.what;
  }
  TextInputTarget t;
  // The text ends two bytes into a three-byte UTF-8 character, which is an error and not a shorter
  // commit.
  EXPECT_EQ(text_input_commit_fullwidth(t, Allocator{}, "a\xE6\xBC"), Error::TruncatedInput);
}

TEST(TypedText, LongCommitsAreCut) {
  TextInputTarget t;
  const std::string text(600, 'x');  // 1,200 bytes in full width
  ASSERT_EQ(text_input_commit_fullwidth(t, Allocator{}, text), Error::None);
  // The limit counts bytes without the terminating NUL, so 1,023 is the longest text that strlen
  // can find.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(t.text)), 1023u);
}

TEST(TypedText, CompositionKeepsItsCaret) {
  TextInputTarget t;
  t.committed = 1;
  // "aあb": caret 2 lies after the two-byte character.
  ASSERT_EQ(text_input_store_composition(t, Allocator{}, "a\xE3\x81\x82" "b", 2), Error::None);
  // The caret comes in as characters and is stored as bytes of the converted text: one for "a" and
  // two for the next character make 3.
  EXPECT_EQ(t.caret, 3u);
  EXPECT_EQ(t.more, 1);
  EXPECT_EQ(stored(t), (std::vector<uint8_t>{'a', 0x82, 0xA0, 'b', 0}));
  EXPECT_EQ(t.committed, 1);  // left as it was
  ASSERT_EQ(text_input_store_composition(t, Allocator{}, "ab", 5), Error::None);
  // A caret of 5 in a text of two characters is held at the end, where no text follows and more is
  // 0.
  EXPECT_EQ(t.caret, 2u);
  EXPECT_EQ(t.more, 0);
  ASSERT_EQ(text_input_store_composition(t, Allocator{}, "", 0), Error::None);
  EXPECT_EQ(t.caret, 0u);
}

TEST(TypedText, ForwardingFollowsTheTarget) {
  TextInputTarget t;
  auto forward = [&](const SDL_Event& e) {
    return input_text_event_forward(t, Allocator{}, input_text_event_view(e));
  };
  // Inactive: typed text is dropped.
  InputEventAnswer a = forward(text_event(true, "ab"));
  EXPECT_EQ(a.error, Error::None);
  EXPECT_EQ(a.handled, 0);
  EXPECT_EQ(t.text[0], 0);
  t.active = 1;
  // The caret is 1 of 2, so both the text and its position must reach the target. Composing is now
  // set, which gives the empty edit below its meaning.
  a = forward(text_event(false, "xy", 1));
  EXPECT_EQ(a.handled, 0);
  EXPECT_EQ(t.composing, 1);
  EXPECT_EQ(t.caret, 1u);
  EXPECT_EQ(t.text[0], 'x');  // no full-width conversion while composing
  // The player cancels the composition: an empty commit.
  a = forward(text_event(false, ""));
  EXPECT_EQ(a.error, Error::None);
  EXPECT_EQ(t.committed, 1);
  EXPECT_EQ(t.composing, 0);
  EXPECT_EQ(t.text[0], 0);
  // Not composing: an empty edit changes nothing.
  t.committed = 0;
  // The same empty edit was a commit while composing was set, so the target's state decides and
  // not the event.
  forward(text_event(false, ""));
  EXPECT_EQ(t.committed, 0);
  a = forward(text_event(true, "a"));
  EXPECT_EQ(stored(t), (std::vector<uint8_t>{0x82, 0x81, 0}));
  // A text field without its NUL.
  SDL_Event e = text_event(true, "");
  // Filling the whole array removes the NUL, and the missing end is reported instead of being read
  // past.
  std::memset(e.text.text, 'a', sizeof e.text.text);
  EXPECT_EQ(forward(e).error, Error::UnterminatedTextInput);
  // Other events pass untouched.
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  EXPECT_EQ(forward(k).error, Error::None);
}

TEST(TacticsPointer, StoresAndMovesUp) {
  TacticsPointerRecord r;
  // Fractions are cut off, not rounded: 12.7 is stored as 12.
  InputPosition p = input_store_pointer_position(r, 12.7f, 99.2f);
  EXPECT_EQ(p.error, Error::None);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 99);
  // The hook's flag asks for the pointer to be moved up by 40, so 50 becomes 10 both in the answer
  // and in the record.
  r.position_hook.fn = [](void*, uint8_t* flag) {
    *flag = 1;
    return Error::None;
  };
  p = input_store_pointer_position(r, 5.0f, 50.0f);
  EXPECT_EQ(p.y, 10);
  EXPECT_EQ(r.y, 10);
  // The flag is still being set here, and taking 40 from the smallest int32 would overflow, so the
  // result stays at that limit.
  p = input_store_pointer_position(r, 0.0f, -2147483648.0f);
  EXPECT_EQ(p.y, INT32_MIN);  // no overflow below the range
  // NaN and 3e9 have no int32 value and must be refused before the conversion.
  EXPECT_EQ(input_store_pointer_position(r, NAN, 0).error, Error::InvalidTavernoki2Pointer);
  EXPECT_EQ(input_store_pointer_position(r, 3e9f, 0).error, Error::InvalidTavernoki2Pointer);
  // An error from the hook is returned as it is.
  r.position_hook.fn = [](void*, uint8_t*) { return Error::InvalidInput; };
  EXPECT_EQ(input_store_pointer_position(r, 1, 1).error, Error::InvalidInput);
}

}  // namespace
}  // namespace kz3
