// ivra/start_test.cpp: the hook extension's start-up over a made-up game
// executable (G16 pictures, cursor bitmaps, the settings screen's ANIME and
// MASK) and translation files, the per-update step with the menu bar's
// pending command, and the dispatcher.
#include <gtest/gtest.h>

#include "assets/exe/exe.h"
#include "ivra/ivra_fixture.h"
#include "support/ivra_exe.h"

namespace kz3::testing {
namespace {

// Fixture for the tests below. SetUp puts a complete made-up executable in the file table, so a
// test changes just the entry it wants to break. The module state s lives across calls to
// ivra_start, which is why tests that start more than once release it in between.
class IvraStartTest : public IvraTest {
 public:
  void SetUp() override {
    IvraTest::SetUp();
    files["KZ3WIN.EXE"] = ivra_exe({});
  }
  // Names the Mes archive slot, which decides whether start-up runs in translation mode. The name
  // is copied into owned bytes and moved into the options. A failed ASSERT here leaves this helper
  // but not the calling test.
  void set_mes(std::string_view name) {
    Result<OwnedBytes> b = OwnedBytes::copy_of({}, std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    ASSERT_TRUE(b.ok());
    options.archive_slots[size_t(ArchiveSlot::Mes)].name = std::move(b.value);
  }
  // Encodes code points as UTF-8 to build translation tables. The shifts bind tighter than the
  // bitwise or, so 0xE0 | c >> 12 needs no brackets. U+4E2D becomes E4 B8 AD, and U+10000 takes
  // the four-byte branch as F0 90 80 80. Surrogates and values past U+10FFFF are not checked.
  static Bytes utf8(const std::u32string& s) {
    Bytes b;
    for (char32_t c : s) {
      if (c < 0x80) {
        b.push_back(uint8_t(c));
      } else if (c < 0x800) {
        b.push_back(uint8_t(0xC0 | c >> 6));
        b.push_back(uint8_t(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        b.push_back(uint8_t(0xE0 | c >> 12));
        b.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
        b.push_back(uint8_t(0x80 | (c & 0x3F)));
      } else {
        b.push_back(uint8_t(0xF0 | c >> 18));
        b.push_back(uint8_t(0x80 | (c >> 12 & 0x3F)));
        b.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
        b.push_back(uint8_t(0x80 | (c & 0x3F)));
      }
    }
    return b;
  }
  void TearDown() override {
    // The module state goes before the base fixture is torn down, the reverse of the order in
    // SetUp.
    ivra_state_release(s);
    IvraTest::TearDown();
  }
};

// --- Start-up -----------------------------------------------------------------------

TEST_F(IvraStartTest, StartUpReadsTheExecutable) {
  // One ordinary setting, one high, one negative and one zero. Setting 3 gives -2000 and 0 gives
  // -5000, while both 9 and -1 come out as 0, so a negative setting does not mean silence.
  options.music_volume = 3;
  options.voice_volume = 9;
  options.effect_volume = -1;
  options.se_volume = 0;
  ASSERT_EQ(ivra_start(s), Error::None);
  // Volumes: channel 0 music, 4 voice, 1 and 2 effect, 3 system.
  EXPECT_EQ(volumes, (std::vector<std::pair<uint32_t, int32_t>>{
                         {0, -2000}, {4, 0}, {1, 0}, {2, 0}, {3, -5000}}));
  ASSERT_TRUE(s.kept[0] && s.kept[1]);
  EXPECT_EQ(s.kept[0]->width, 2u);
  EXPECT_EQ(rgb(12, 0, 0), (std::vector<uint8_t>{248, 0, 0}));
  EXPECT_EQ(rgb(13, 1, 0), (std::vector<uint8_t>{0, 248, 0}));
  // Must be an ASSERT, because the lines below index into the list. Cursor indexes run from 0 to
  // 41 while the expected handles count from 1, so index 41 holds 0x1000 + 42.
  ASSERT_EQ(cursors_made.size(), 42u);
  EXPECT_EQ(s.cursors.ready, 1);
  EXPECT_EQ(s.cursors.handles[41], reinterpret_cast<void*>(uintptr_t(0x1000 + 42)));
  EXPECT_EQ(cursors_made[1].w, 4);
  EXPECT_EQ(cursors_made[1].h, 2);
  EXPECT_EQ(cursors_made[1].hx, 1);
  // Low three bits cleared; pure green is transparent.
  EXPECT_EQ(cursors_made[1].first, (std::vector<uint8_t>{0x30, 0x20, 0x10, 255}));
  // The colour bytes of a transparent pixel are kept, with green masked from 0xFF to 0xF8; the
  // fourth byte alone, 0 here against 255 above, marks it transparent.
  EXPECT_EQ(cursors_made[0].first, (std::vector<uint8_t>{0, 0xF8, 0, 0}));
  // These are the lengths start-up accepts; ExecutableFaults shows that 401 and 7, one byte less,
  // are refused.
  EXPECT_EQ(s.ui.anime.size(), 402u);
  EXPECT_EQ(s.ui.mask.size(), 8u);
  EXPECT_EQ(s.overlays[7].registered, 1);
  EXPECT_EQ(s.overlays[7].kind, 2);
  EXPECT_EQ(s.overlays[8].kind, 3);
  EXPECT_EQ(s.overlays_ready, 1);
  EXPECT_EQ(s.ui_ready, 1);
  EXPECT_EQ(s.bar.bar_state, -1);
  EXPECT_TRUE(s.replacements.empty());
  // A second start-up finds the settings-screen copies already there.
  EXPECT_EQ(ivra_start(s), Error::DuplicateIvraUiResources);
}

TEST_F(IvraStartTest, ExecutableFaults) {
  struct Case {
    const char* name;
    IvraExeLayout exe;
    Error want;
  };
  // Applies one change to a default layout, so every case in the table differs from a working
  // executable in just the named fault.
  auto layout = [](auto f) {
    IvraExeLayout k;
    f(k);
    return k;
  };
  // Cursor 7 carries the damaged bitmaps. A hotspot must lie strictly inside the picture: with a 4
  // by 2 bitmap, x = 4 and y = 2 are the first values outside. The cut-short case leaves 7 bytes
  // after the first 1064, one fewer than 4 by 2 pixels need at a byte each.
  const Case cases[] = {
      {"no G16 at all", layout([](IvraExeLayout& k) { k.g16 = false; }), Error::MissingIvraResources},
      {"G16 165 missing", layout([](IvraExeLayout& k) { k.skip_g16 = 165; }), Error::MissingIvraResources},
      {"cursor 41 missing", layout([](IvraExeLayout& k) { k.skip_cursor = 41; }),
       Error::MissingIvraCursorBitmap},
      {"hotspot x at the width", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.hx = 4; }),
       Error::InvalidIvraCursorBitmap},
      {"hotspot y at the height", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.hy = 2; }),
       Error::InvalidIvraCursorBitmap},
      {"4-bit bitmap", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.bpp = 4; }),
       Error::InvalidIvraCursorBitmap},
      {"header size 12", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.header = 12; }),
       Error::InvalidIvraCursorBitmap},
      {"zero width", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.w = 0, k.bad.hx = 0; }),
       Error::InvalidIvraCursorBitmap},
      {"pixels cut short", layout([](IvraExeLayout& k) { k.bad_cursor = 7, k.bad.size = 1064 + 7; }),
       Error::InvalidIvraCursorBitmap},
      {"no ANIME or MASK", layout([](IvraExeLayout& k) { k.ui = false; }), Error::MissingIvraResources},
      {"ANIME of 401 bytes", layout([](IvraExeLayout& k) { k.anime = 401; }), Error::InvalidIvraUiResources},
      {"MASK of 7 bytes", layout([](IvraExeLayout& k) { k.mask = 7; }), Error::InvalidIvraUiResources},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The release comes before the counters are reset, so cursors it frees from the previous case
    // do not count towards this one.
    ivra_state_release(s);
    cursors_made.clear();
    cursors_freed = 0;
    files["KZ3WIN.EXE"] = ivra_exe(k.exe);
    EXPECT_EQ(ivra_start(s), k.want);
    // Holds for the 7-byte MASK too, where ANIME itself is good: a failed start-up must not leave
    // one copy behind without the other.
    EXPECT_EQ(s.ui.anime.size(), 0u);
    // Cursors made before a cursor failure are freed.
    if (k.want == Error::MissingIvraCursorBitmap || k.want == Error::InvalidIvraCursorBitmap) {
      EXPECT_EQ(cursors_freed, cursors_made.size());
      EXPECT_EQ(s.cursors.ready, 0);
    }
  }
  // Back to a clean state and a good executable, so the failing cursor call is the sole cause of
  // the next error.
  ivra_state_release(s);
  files["KZ3WIN.EXE"] = ivra_exe({});
  cursor_create_fails = true;
  EXPECT_EQ(ivra_start(s), Error::IvraCursorCreate);
  // cursor_create_fails is still set, yet the file errors are the ones reported, so the executable
  // is read and checked before a cursor is created.
  files.erase("KZ3WIN.EXE");
  EXPECT_EQ(ivra_start(s), Error::FileNotFound);
  files["KZ3WIN.EXE"] = Bytes(100, 0);
  EXPECT_EQ(ivra_start(s), Error::InvalidExecutable);
}

TEST_F(IvraStartTest, NamedResourcesMatchTheWholeName) {
  // Every entry has a different length, so the size of the result tells which one was picked: 3 is
  // a longer name, 5 a shorter one, 6 the right name under another type. The expected entry, of 4
  // bytes, also has a language id, which the lookup is not given.
  Bytes exe = pe_file(pe_resource_section({{0, 164, Bytes(3, 1), "MASKX"},
                                           {0, 164, Bytes(5, 2), "MAS"},
                                           {0, 164, Bytes(4, 9), "MASK", 0x409},
                                           {0, 7, Bytes(6, 3), "MASK"}}));
  Result<PeImage> img = exe_load_pe_image({}, exe);
  ASSERT_TRUE(img.ok());
  Result<ResourceTree> tree = exe_read_resource_tree({}, exe_image_reader(img.value));
  ASSERT_TRUE(tree.ok());
  bool found = false;
  Result<std::span<const uint8_t>> r = ivra_find_named_resource(img.value, tree.value, "MASK", 164, &found);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(r.value.size(), 4u);
  // Absence is not an error: the result stays ok and found alone turns false, here for a wrong
  // type and below for a wrong name.
  r = ivra_find_named_resource(img.value, tree.value, "MASK", 165, &found);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(found);
  r = ivra_find_named_resource(img.value, tree.value, "ANIME", 164, &found);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(found);
  exe_resource_node_release(tree.value.root, {});
}

// --- Translation --------------------------------------------------------------------

TEST_F(IvraStartTest, TranslationModeFollowsTheMesName) {
  struct Case {
    const char* mes;
    bool translated;
  };
  // The match ignores case but covers the whole extension, so MES.CHSX does not switch translation
  // on.
  for (const Case& k : {Case{"MES.CHS", true}, Case{"mes.chs", true}, Case{"MES.CHSX", false},
                        Case{"MES.ARC", false}}) {
    SCOPED_TRACE(k.mes);
    ivra_state_release(s);
    files_read.clear();
    set_mes(k.mes);
    // With HOOK.INI gone, a translated start must fail on it, which makes the chosen mode visible
    // in the error code.
    files.erase("HOOK.INI");
    EXPECT_EQ(ivra_start(s), k.translated ? Error::MissingIvraTranslationIni : Error::None);
    // The translation settings are asked for before the executable, and the attempt is recorded
    // even though the file is missing.
    EXPECT_EQ(files_read.front(), k.translated ? "HOOK.INI" : "KZ3WIN.EXE");
  }
}

TEST_F(IvraStartTest, TranslationTable) {
  set_mes("MES.CHS");
  struct Case {
    const char* name;
    std::string ini;
    std::u32string table;
    bool table_present;
    Error want;
  };
  const std::string mode1 = "[TextReplace]\nMode=1\n";
  // A table is a flat run of code point pairs, from and to. The two mode cases carry a valid
  // table, so the mode alone can refuse them, and the case above 0xFFFF has an even count, so its
  // value is what fails. The last case reads a to U+4E2D, b to x, a to x.
  const Case cases[] = {
      {"mode 0", "[textreplace]\nmode=0\n", U"ab", true, Error::UnsupportedIvraTranslationMode},
      {"mode in another section", "[other]\nmode=1\n", U"ab", true,
       Error::UnsupportedIvraTranslationMode},
      {"no table", mode1, U"", false, Error::MissingIvraTranslationTable},
      {"empty table", mode1, U"", true, Error::InvalidIvraTranslationTable},
      {"odd count", mode1, U"abc", true, Error::InvalidIvraTranslationTable},
      {"above 0xFFFF", mode1, U"a\U00010000", true, Error::InvalidIvraTranslationTable},
      {"pairs", mode1, U"a\u4E2Dbxax", true, Error::None},
  };
  // The successful case has to stay last, because the check after the loop reads the replacements
  // it leaves in s.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ivra_state_release(s);
    files["HOOK.INI"] = Bytes(k.ini.begin(), k.ini.end());
    if (k.table_present)
      files["MISC/data2.bin"] = utf8(k.table);
    else
      files.erase("MISC/data2.bin");
    EXPECT_EQ(ivra_start(s), k.want);
    if (k.want != Error::None) EXPECT_TRUE(s.replacements.empty());
  }
  // The later pair for 'a' won.
  EXPECT_EQ(s.replacements, (std::unordered_map<uint32_t, uint32_t>{{'a', 'x'}, {'b', 'x'}}));
}

TEST_F(IvraStartTest, TranslationKeyAndBadUtf8) {
  set_mes("MES.CHS");
  files["HOOK.INI"] = Bytes{'[', 't', 'e', 'x', 't', 'r', 'e', 'p', 'l', 'a', 'c', 'e', ']', '\n',
                            'm', 'o', 'd', 'e', '=', '1', '\n'};
  // Five key bytes against a six-byte table make the key wrap: 'e' is combined with 5 and 'f' with
  // 1 again. The check on the pair 'e' to 'f' therefore covers the wrap.
  s.translation_key = {1, 2, 3, 4, 5};
  Bytes table = utf8(U"abcdef");
  // XOR undoes itself, so the loop that scrambles the table here is the same operation that reads
  // it back.
  for (size_t i = 0; i < table.size(); ++i) table[i] ^= s.translation_key[i % 5];
  files["MISC/data2.bin"] = table;
  ASSERT_EQ(ivra_start(s), Error::None);
  EXPECT_EQ(s.replacements.size(), 3u);
  EXPECT_EQ(s.replacements['e'], uint32_t('f'));

  ivra_state_release(s);
  // Replaces the five-byte key, so that it plays no part in the next refusal.
  s.translation_key = kIvraTranslationKey;
  // 0xC3 opens a two-byte sequence, but 'b' is not a continuation byte. Putting a substitute
  // character there would give four code points, an even count, so the bad encoding itself has to
  // be detected.
  files["MISC/data2.bin"] = Bytes{'a', 0xC3, 'b', 'c'};
  EXPECT_EQ(ivra_start(s), Error::InvalidIvraTranslationTable);
}

// --- Update ---------------------------------------------------------------------------

TEST_F(IvraStartTest, PendingCommands) {
  ASSERT_EQ(ivra_start(s), Error::None);
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::Flags, 1), Error::None);
  bool entered = false;

  // 40006 fails after the bar was left.
  ASSERT_EQ(ivra_menu_bar_enter(s, &entered), Error::None);
  s.pending_command = 40006;
  s.pending = 1;
  EXPECT_EQ(ivra_update(s), Error::InvalidIvraUiCommand);
  EXPECT_EQ(s.bar.mode, 0);
  // The command is used up even though it failed; otherwise the next update would run it and fail
  // again.
  EXPECT_EQ(s.pending, 0);
  EXPECT_EQ(s.pending_command, 0u);

  struct Case {
    uint32_t command;
    uint8_t byte;
  };
  for (const Case& k : {Case{40003, 1}, Case{40004, 2}}) {
    SCOPED_TRACE(k.command);
    // A non-zero start value shows that the update itself clears this byte while it writes the
    // command's number, 1 or 2, to the next one.
    rig.memory.image[0x860] = 9;
    s.pending_command = k.command;
    s.pending = 1;
    ASSERT_EQ(ivra_update(s), Error::None);
    EXPECT_EQ(rig.memory.image[0x861], k.byte);
    EXPECT_EQ(rig.memory.image[0x860], 0);
  }

  // While the settings screen is busy the command waits.
  s.settings_screen = {1, 1};
  s.pending_command = 40003;
  s.pending = 1;
  // The loop above left 2 here, so it is cleared to show that a waiting command writes nothing.
  rig.memory.image[0x861] = 0;
  ASSERT_EQ(ivra_update(s), Error::None);
  EXPECT_EQ(s.pending, 1);
  EXPECT_EQ(s.pending_command, 40003u);
  EXPECT_EQ(rig.memory.image[0x861], 0);

  // 40002 opens the configuration screen, which finds the made-up MASK
  // too small.
  s.settings_screen.busy = 0;
  // pending is still 1 from the command that waited, so replacing the number is enough to run this
  // one.
  s.pending_command = 40002;
  EXPECT_EQ(ivra_update(s), Error::InvalidIvraUiMask);
  // If busy stayed set after the failure, later commands would wait as the one above did.
  EXPECT_EQ(s.settings_screen.busy, 0);
}

TEST_F(IvraStartTest, DispatchUsesTheLowFiveBits) {
  VmParams p;
  // Set by hand because this test does not run start-up.
  s.cursors.ready = 1;
  // 33 is the update: a cursor step.
  ASSERT_EQ(ivra_cursor_shape_set(s, 2), Error::None);
  clock += 20;
  ASSERT_EQ(ivra_hook_dispatch(s, 33, p), Error::None);
  EXPECT_EQ(cursor_shown.back(), 5);
  // 41 is the movie command: with movies switched off it only answers 1.
  options.ivra_movie = 0;
  // 41 is 32 + 9 and 33 is 32 + 1, so the calls reach entries 9 and 1. The 30 below fits in five
  // bits unchanged and is refused.
  EXPECT_EQ(ivra_hook_dispatch(s, 41, p), Error::None);
  EXPECT_EQ(var16(18), 1);
  EXPECT_EQ(ivra_hook_dispatch(s, 30, p), Error::InvalidArgument);
  // The settings screen needs the start-up's records first.
  EXPECT_EQ(ivra_hook_dispatch(s, 2, p), Error::UninitializedIvraUi);
  // Passing the first guard by hand exposes the second: the overlay records are checked separately
  // and are still unregistered.
  s.ui_ready = 1;
  EXPECT_EQ(ivra_hook_dispatch(s, 2, p), Error::UninitializedIvraOverlay);
}

}  // namespace
}  // namespace kz3::testing
