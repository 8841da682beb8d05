// nelvista's save-data slot over a real save folder (resume loads with the
// game-wide block of "FLAG00", ranges, the heap) and its text input: the
// typed-text feed, the delivery into VM memory and the comparison.
#include <SDL.h>

#include "nelvista_fixture.h"

namespace kz3::testing {
namespace {

using Saves = NelvistaTest;

// Builds a save of n bytes that starts with a zero-terminated script name and is filled with one
// byte after it. n must be at least the name's length plus one, or the image grows past n:
// "NEXT.MES" takes bytes 0 to 8.
std::string image_with_name(size_t n, char fill, std::string_view mes) {
  std::string s(n, fill);
  s.replace(0, mes.size() + 1, std::string(mes) + '\0');
  return s;
}

TEST_F(Saves, HeapSavesWriteTheirRangeAndWarnOutsideIt) {
  // The heap starts at 2632 and is 1,464 bytes long, so it ends with byte 4095. The counting
  // pattern makes a shifted copy show up.
  for (uint32_t i = 0; i < 1464; ++i) vm(2632 + i) = static_cast<uint8_t>(i);
  // Sub-function 8 saves to slot 1 from heap offset 1000: 2632 + 1000 = 3632, and 464 bytes from
  // there end exactly at 4096, the largest range allowed at that offset.
  ASSERT_EQ(sys_call(4, Params().num(8).num(1).num(1000).num(464)), Error::None);
  const std::string file = saves->get("FLAG01");
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_EQ(file.compare(3632, 464, reinterpret_cast<const char*>(&vm(3632)), 464), 0);
  // The byte before the range is zero in the file although VM memory holds 231 there (999 modulo
  // 256), so only the range asked for is written.
  EXPECT_EQ(file[3631], 0);
  struct Case {
    uint32_t sub, w, u;
    Error answer;
    const char* warning;  // null: none
  };
  // 1000 + 465 is one byte too long, and a length of 0 is refused as well. Offsets count as
  // signed, so 0xFFFFFFFF is -1 and gets a warning, but 0x7FFFFFFF + 1 overflows 32 bits and gives
  // an error with no diagnostic.
  for (const Case& k : {Case{8, 1000, 465, Error::None, "Invalid heap save: 1000+465"},
                        Case{7, 5, 0, Error::None, "Invalid heap load: 5+0"},
                        Case{8, 0xFFFFFFFF, 4, Error::None, "Invalid heap save: -1+4"},
                        Case{8, 0x7FFFFFFF, 1, Error::HeapRangeOverflow, nullptr},
                        Case{7, 0x7FFFFFFF, 1, Error::HeapRangeOverflow, nullptr}}) {
    SCOPED_TRACE(k.warning ? k.warning : "overflow");
    diags.clear();
    EXPECT_EQ(sys_call(4, Params().num(k.sub).num(2).num(k.w).num(k.u)), k.answer);
    if (k.warning) {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_NE(printed().find(k.warning), std::string::npos);
    } else {
      EXPECT_TRUE(diags.empty());
    }
  }
  // The refused saves must not leave even an empty file behind.
  EXPECT_EQ(saves->names().count("FLAG02"), 0u);
}

TEST_F(Saves, ResumeTakesTheGameWideBlockFromFlag00) {
  saves->put("FLAG02", image_with_name(4096, '\x11', "NEXT.MES"));
  saves->put("FLAG00", std::string(2138, '\x22'));
  // The mask table is copied before it is changed, so that only this test's memory refers to the
  // altered load mask.
  FlagMaskTable masks = *sys->memory.masks;
  masks.load = 0x0200;
  sys->memory.masks = &masks;
  ASSERT_EQ(sys_call(4, Params().num(0).num(2)), Error::None);
  // The bytes on both sides of each edge are checked: 828 to 1008 and 1193 to 1927 come from
  // FLAG00, as do bytes 2133 and 2137, while their neighbours keep the slot's 0x11. The highest
  // byte taken is 2137, so FLAG00 needs 2,138 bytes.
  for (uint32_t at : {828u, 1008u, 1193u, 1927u, 2133u, 2137u}) EXPECT_EQ(vm(at), 0x22) << at;
  for (uint32_t at : {827u, 1009u, 1192u, 1928u, 2134u, 2136u, 4095u})
    EXPECT_EQ(vm(at), 0x11) << at;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(0))), "NEXT.MES");
  // A resume also sets the bits of the load mask in the Flags variable, after the slot's own data
  // is in place.
  EXPECT_EQ(vm_sysvar_read(sys->memory, SysVar::Flags).value & 0x0200, 0x0200);
}

TEST_F(Saves, ResumeChangesNothingUnlessSlotAndFlag00AreWholeEnough) {
  struct Case {
    size_t slot;     // 0: missing
    size_t flag00;   // 0: missing
    Error answer;
  };
  // 2,137 bytes of FLAG00 are one too few, and a missing one is refused in the same way. A slot of
  // 4,000 bytes is short of 4,096. A missing slot is no error, but still loads nothing.
  for (const Case& k : {Case{4096, 2137, Error::IndeterminateSaveOverlay},
                        Case{4096, 0, Error::IndeterminateSaveOverlay},
                        Case{4000, 2138, Error::IndeterminateSaveData},
                        Case{0, 2138, Error::None}}) {
    SCOPED_TRACE(k.slot * 10000 + k.flag00);
    // Files from the previous case are removed first, since a size of 0 means that the file must
    // not exist.
    for (const char* f : {"FLAG03", "FLAG00"}) std::remove(saves->path(f).c_str());
    if (k.slot) saves->put("FLAG03", image_with_name(k.slot, '\x33', "X.MES"));
    if (k.flag00) saves->put("FLAG00", std::string(k.flag00, '\x44'));
    // A marker byte goes into memory before the snapshot, so a load that began and then failed
    // would change it.
    vm(128) = 0x5A;
    const std::vector<uint8_t> before = sys->image;
    EXPECT_EQ(sys_call(4, Params().num(0).num(3)), k.answer);
    EXPECT_TRUE(sys->image == before);
  }
}

TEST_F(Saves, RangeReadsApplyWholeOrNotAtAll) {
  struct Case {
    uint32_t sub;
    std::vector<uint32_t> extra;
    uint32_t at;
  };
  // `at` is the first byte each sub-function reads. For 7 it follows from the arguments: heap
  // start 2632 + offset 10 = 2642, with 20 bytes to read.
  for (const Case& k : {Case{2, {}, 128}, Case{4, {}, 2432}, Case{7, {10, 20}, 2642}}) {
    SCOPED_TRACE(k.sub);
    // Short: the file ends inside the range.
    saves->put("FLAG04", std::string(k.at + 5, '\x66'));
    const std::vector<uint8_t> before = sys->image;
    Params p = Params().num(k.sub).num(4);
    for (uint32_t v : k.extra) p.num(v);
    EXPECT_EQ(sys_call_kept(4, p), Error::IndeterminateSaveData);
    EXPECT_TRUE(sys->image == before);
    // Whole: applied.
    saves->put("FLAG04", std::string(4096, '\x66'));
    ASSERT_EQ(sys_call_kept(4, p), Error::None);
    EXPECT_EQ(vm(k.at), 0x66);
  }
}

TEST_F(Saves, ClearAndUnknownSubFunctions) {
  // Fills 120 to 2219, wider than the area cleared, so that the bytes just outside show its edges:
  // 128 to 2175, 2,048 bytes.
  std::memset(&vm(120), 0x77, 2100);
  ASSERT_EQ(sys_call(4, Params().num(6)), Error::None);
  EXPECT_EQ(vm(127), 0x77);
  EXPECT_EQ(vm(128), 0);
  EXPECT_EQ(vm(2175), 0);
  EXPECT_EQ(vm(2176), 0x77);
  EXPECT_EQ(sys_call(4, Params().num(9)), Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 93);
  EXPECT_EQ(diags.back().a, 9u);
}

// --- Text input ------------------------------------------------------------------

class Ime : public NelvistaTest {
 protected:
  // Text input is switched on first, because the feed takes nothing while it is off.
  void type(std::string_view utf8) {
    d.text_input_on = 1;
    ASSERT_EQ(nelvista_ime_commit(d, utf8), Error::None);
  }
  // Reads up to the first zero byte, so it shows the text as the game sees it.
  std::string buffered() { return std::string(reinterpret_cast<const char*>(d.ime.text)); }
  static SDL_Event text_event(uint32_t type, std::string_view text) {
    SDL_Event e{};
    e.type = type;
    // The zeroed event supplies the terminator, so `text` must be shorter than SDL's fixed array.
    // Committed and composing text live in different members of the event.
    std::memcpy(type == SDL_TEXTINPUT ? e.text.text : e.edit.text, text.data(), text.size());
    return e;
  }
  static SDL_Event key(SDL_Keycode sym) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    return e;
  }
};

TEST_F(Ime, GetTextDeliversAtMostNBytesAndKeepsWhatItDelivered) {
  type("ABCDE");
  put(5000, std::string("ABX\0zz", 6));
  // Three of the five typed bytes are delivered, followed by two zeros, so n + 2 = 5 bytes are
  // written. The first result is the count delivered. The second is the difference from the
  // region's old text, old minus new: 'X' - 'C' = 21.
  ASSERT_EQ(sys_call(23, Params().num(3).num(5000).num(3)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(5000)), 5), std::string("ABC\0\0", 5));
  EXPECT_EQ(var16(), 3u);
  EXPECT_EQ(var32(), static_cast<uint32_t>('X' - 'C'));
  EXPECT_EQ(buffered(), "ABC");
  // The same text again: no difference.
  ASSERT_EQ(sys_call(23, Params().num(3).num(5000).num(3)), Error::None);
  EXPECT_EQ(var32(), 0u);
}

TEST_F(Ime, AnUnterminatedRegionIsWarnedTerminatedAndFilled) {
  type("AB");
  std::memset(&vm(6000), 'Q', 8);
  ASSERT_EQ(sys_call(23, Params().num(3).num(6000).num(4)), Error::None);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].kind, 11);
  // With n = 4 the call writes 4 + 2 = 6 bytes: "AB" and then zeros. The seventh byte is still
  // 'Q'.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(6000)), 7), std::string("AB\0\0\0\0Q", 7));
}

TEST_F(Ime, GetTextRefusesImpossibleRegions) {
  type("AB");
  // 0xFFFFFFFE + 2 is 0 in 32 bits, so this length is refused before the region is looked at.
  EXPECT_EQ(sys_call(23, Params().num(3).num(0).num(0xFFFFFFFE)), Error::InvalidImeOutput);
  // n + 2 past the end of VM memory, in 64 bits: the error kind 101.
  const auto end = static_cast<uint32_t>(sys->memory.size);
  // In 32 bits this sum would wrap to 18 bytes before the end and seem to fit.
  EXPECT_EQ(sys_call(23, Params().num(3).num(end - 4).num(0xFFFFFFF0)),
            Error::FatalCallbackReturned);
  EXPECT_EQ(diags.back().kind, 101);
}

TEST_F(Ime, CompareAnswersTheFirstDifferenceInSixteenBits) {
  type("ABD");
  put(7000, std::string("ABC\0", 4));
  ASSERT_EQ(sys_call(23, Params().num(6).num(7000)), Error::None);
  // The region's 'C' less the typed 'D' is -1, stored in 16 bits as 0xFFFF.
  EXPECT_EQ(var16(), 0xFFFFu);
  put(7000, std::string("ABD\0", 4));
  ASSERT_EQ(sys_call(23, Params().num(6).num(7000)), Error::None);
  EXPECT_EQ(var16(), 0u);
  EXPECT_EQ(sys_call(23, Params().num(6).num(static_cast<uint32_t>(sys->memory.size))),
            Error::OutOfBounds);
}

TEST_F(Ime, OnKeepsNothingOffKeepsTheText) {
  // TextInput requests still reach the game's executor, so the platform hook is called and its
  // order can be checked.
  record_requests({nreq::TextInput});
  type("ABC");
  // Sub-function 1 switches the platform's text input off and keeps the typed text; sub-function 0
  // switches it on and starts with an empty buffer.
  ASSERT_EQ(sys_call(23, Params().num(1)), Error::None);
  EXPECT_EQ(buffered(), "ABC");
  EXPECT_EQ(d.ime.active, 1);
  EXPECT_EQ(d.text_input_on, 0);
  ASSERT_EQ(sys_call(23, Params().num(0)), Error::None);
  EXPECT_EQ(buffered(), "");
  EXPECT_EQ(d.text_input_on, 1);
  EXPECT_EQ(platform, (std::vector<std::string>{"text off", "text on"}));
}

TEST_F(Ime, TheFeedFillsTheStateBytesWhileTextInputIsOn) {
  // Off: nothing is taken.
  ASSERT_EQ(nelvista_ime_event(d, text_event(SDL_TEXTINPUT, "A")).error, Error::None);
  EXPECT_EQ(buffered(), "");
  d.text_input_on = 1;
  // A composition shows; its commit appends in Shift-JIS.
  nelvista_ime_event(d, text_event(SDL_TEXTEDITING, "\xe3\x81\x82"));
  // Set while a composition is on screen and cleared again by the commit.
  EXPECT_EQ(d.ime.more, 1);
  ASSERT_EQ(nelvista_ime_event(d, text_event(SDL_TEXTINPUT, "A")).handled, 0);
  ASSERT_EQ(nelvista_ime_event(d, text_event(SDL_TEXTINPUT, "\xe3\x81\x82")).error, Error::None);
  EXPECT_EQ(buffered(), "A\x82\xA0");
  EXPECT_EQ(d.ime.more, 0);
  ASSERT_EQ(sys_call(23, Params().num(5)), Error::None);
  // The length is counted in bytes: one for "A" and two for the Shift-JIS character make 3.
  EXPECT_EQ(var16(), 3u);
  // Return ends the entry (byte 2), Escape cancels it (byte 3, read doubled).
  nelvista_ime_event(d, key(SDLK_RETURN));
  ASSERT_EQ(sys_call(23, Params().num(2)), Error::None);
  EXPECT_EQ(var16(), 1u);
  nelvista_ime_event(d, key(SDLK_ESCAPE));
  ASSERT_EQ(sys_call(23, Params().num(7)), Error::None);
  EXPECT_EQ(var16(), 2u);
}

TEST_F(Ime, TheBufferStopsAt1023BytesOnACharacterBoundary) {
  type(std::string(1022, 'a'));
  // 1,022 + 2 would pass the limit of 1,023, so the whole character is dropped instead of half of
  // it. The single byte after it still fits, and the buffer is then full.
  type("\xe3\x81\x82");  // two bytes: no room
  type("b");
  EXPECT_EQ(buffered().size(), 1023u);
  EXPECT_EQ(buffered().back(), 'b');
  EXPECT_EQ(d.ime.caret, 1023u);
  type("c");
  EXPECT_EQ(buffered().size(), 1023u);
  // Delivering 1,023 bytes or more is refused.
  EXPECT_EQ(sys_call(23, Params().num(3).num(9000).num(2000)), Error::ImeTerminatorOutOfBounds);
}

}  // namespace
}  // namespace kz3::testing
