// The classic launch through the real row over SDL's dummy drivers: the
// profile check, the memory image and the flags the game's files decide, the
// fonts, the start script, the line that reports the launch, the engine-state
// view, the statement dialect's runs with their chains and missing scripts,
// and the teardown's order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "debug/state_document.h"
#include "runtime_support.h"

namespace kz3::testing {
namespace {

TEST(ClassicLaunch, ProfileIsCheckedExactly) {
  ClassicGameFolder g;
  g.put("START.MES", {1});
  // Other capitals, a trailing space and an unknown word are each refused: the name is neither
  // folded nor trimmed.
  for (const char* profile : {"Classic-DOS", "classic-dos ", "vorimel"}) {
    ClassicLaunch::Options o;
    o.profile = profile;
    ClassicLaunch l(g.root, o);
    EXPECT_EQ(l.rt.error, Error::UnsupportedOriginalProfile) << profile;
    EXPECT_FALSE(l.ok());
  }
  ClassicLaunch l(g.root);
  EXPECT_EQ(l.rt.error, Error::None);
  EXPECT_TRUE(l.ok());
}

TEST(ClassicLaunch, MemoryImage) {
  ClassicGameFolder g;
  g.put("START.MES", {1});
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok()) << error_name(l.rt.error);
  // The words from 0xE220 on are the ones variable() reads further down, two bytes to a letter:
  // 0xE222 is A and 0xE254 is Z. The word at 0xE220 holds 0xE256, the address just behind Z.
  EXPECT_EQ(l.word(0xE220), 0xE256);
  EXPECT_EQ(l.word(0xE222), 0xE2BA);
  EXPECT_EQ(l.word(0xE254), 0xE2BA);
  EXPECT_EQ(l.word(0xE256), 0xE31E);
  EXPECT_EQ(l.word(0xE25A), 0x8000);
  EXPECT_EQ(l.word(0xE25E), 0xA000);
  EXPECT_EQ(l.word(0xE276), 399);
  EXPECT_EQ(l.word(0xE280), 0x0210);
  EXPECT_EQ(l.word(0xE2A6), 0x00F);
  EXPECT_EQ(l.word(0xE2B4), 0x888);
  EXPECT_EQ(l.machine().memory.bytes[kClassicModeByte], 0);
  EXPECT_EQ(l.machine().planes.key_colour, 8);
}

TEST(ClassicLaunch, OlderLayoutWithKz2Alone) {
  // The same folder is launched with and without KZ3.EXE: KZ2.EXE alone sets the mode byte to 1,
  // and KZ3.EXE beside it brings the byte back to 0.
  for (bool kz3 : {false, true}) {
    ClassicGameFolder g;
    g.put("START.MES", {1});
    g.put("KZ2.EXE", {1});
    if (kz3) g.put("KZ3.EXE", {1});
    ClassicLaunch l(g.root);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.machine().memory.bytes[kClassicModeByte], kz3 ? 0 : 1);
    if (kz3) continue;
    // The word 399, which the usual layout keeps at 0xE276, sits 0x16 bytes higher in this one.
    EXPECT_EQ(l.word(0xE28C), 399);
    EXPECT_EQ(l.word(0xE296), 0x7E00);
    EXPECT_EQ(l.word(0xE2B4), 0x000);  // the start palette pushed at 0xE2A4
    EXPECT_EQ(l.word(0xE2A6), 0x00F);
    EXPECT_EQ(l.machine().planes.key_colour, 15);
  }
}

TEST(ClassicLaunch, FlagsFromTheGamesFiles) {
  struct Case {
    const char* what;
    const char* profile;
    std::vector<std::pair<std::string, Bytes>> files;
    uint8_t archive_game;
    uint8_t expanded;
  };
  const tools::ClassicPackFile chained[] = {{"CH.TXT", text_bytes("chained")}};
  Bytes chain;
  EXPECT_EQ(tools::classic_pack_chained(chained, &chain), "");
  // Pads the small container with zeros. The call would cut a container longer than 64 bytes, so
  // the packed contents have to stay short.
  chain.resize(64, 0);
  // Each row may set one flag and must leave the other at 0. FM Towns gets the expanded flag from
  // its profile without any file, while the X68000 row needs the file, which is stored in lower
  // case to show that its name is matched without case.
  const Case cases[] = {
      {"nothing", "classic-pc98", {}, 0, 0},
      {"DISK.A", "classic-pc98", {{"DISK.A", {1}}}, 1, 0},
      {"a kind-7 container", "classic-pc98", {{"DATA.DAT", chain}}, 1, 0},
      {"FM Towns", "classic-fmtowns", {}, 0, 1},
      {"KZ3.EXP", "classic-x68000", {{"kz3.exp", {1}}}, 0, 1},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    g.put("START.MES", {1});
    for (const auto& [name, bytes] : c.files) g.put(name, bytes);
    ClassicLaunch::Options o;
    o.profile = c.profile;
    ClassicLaunch l(g.root, o);
    ASSERT_TRUE(l.ok()) << c.what;
    EXPECT_EQ(l.machine().statement.archive_game, c.archive_game) << c.what;
    EXPECT_EQ(l.machine().statement.expanded, c.expanded) << c.what;
  }
}

TEST(ClassicLaunch, BitmapFontsAndCodePages) {
  struct Case {
    const char* what;
    const char* profile;
    std::vector<std::pair<std::string, size_t>> files;
    uint8_t font;
    uint8_t code_page;
  };
  // The size decides at 170000 bytes: UWSJIS.BMP with one byte less leaves font 0 and the Korean
  // code page 1, with the full size it gives font 5 and page 0. JIS.FNT behaves differently: even
  // a short one moves the Korean profile to page 0, although the font stays 0. Outside the Korean
  // profile a full JIS.FNT also needs DOSJP.COM.
  const Case cases[] = {
      {"none", "classic-dos-kr", {}, 0, 1},
      {"half-width", "classic-dos", {{"QN4HN.FNT", 100}}, 1, 0},
      {"JISHAN", "classic-dos-tc", {{"JISHAN.FNT", 100}}, 2, 2},
      {"short JIS, Korean", "classic-dos-kr", {{"JIS.FNT", 100}}, 0, 0},
      {"JIS, Korean", "classic-dos-kr", {{"JIS.FNT", 170000}}, 4, 0},
      {"JIS without DOSJP.COM", "classic-dos", {{"JIS.FNT", 170000}}, 0, 0},
      {"JIS with DOSJP.COM", "classic-dos", {{"JIS.FNT", 170000}, {"DOSJP.COM", 1}}, 4, 0},
      {"short UWSJIS, Korean", "classic-dos-kr", {{"UWSJIS.BMP", 169999}}, 0, 1},
      {"UWSJIS", "classic-dos-kr", {{"UWSJIS.BMP", 170000}}, 5, 0},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    g.put("START.MES", {1});
    // The contents are one repeated byte, so the results rest on the names, the sizes and the
    // profile.
    for (const auto& [name, size] : c.files) g.put(name, Bytes(size, 7));
    ClassicLaunch::Options o;
    o.profile = c.profile;
    ClassicLaunch l(g.root, o);
    ASSERT_TRUE(l.ok()) << c.what;
    EXPECT_EQ(l.machine().text.font_kind, c.font) << c.what;
    EXPECT_EQ(l.machine().text.code_page, c.code_page) << c.what;
  }
}

TEST(ClassicLaunch, KoreanScriptsReadTheHangulFiles) {
  ClassicGameFolder g;
  g.put("MAIN.MES", text_bytes("japanese"));
  g.put("MAIN.HMS", text_bytes("korean"));
  g.put("JISHAN.FNT", Bytes(64, 1));
  // Both runs use the same folder, font file included, so the profile alone decides which of the
  // two scripts is read.
  for (const char* profile : {"classic-dos-kr", "classic-dos"}) {
    ClassicLaunch::Options o;
    o.profile = profile;
    ClassicLaunch l(g.root, o);
    ASSERT_TRUE(l.ok());
    ClassicMachine& m = l.machine();
    // The script is asked for as MAIN.MES in both runs; the exchange of the extension happens
    // behind the hook, and the caller does not see it.
    Result<OwnedBytes> b = m.hooks.load_file(&m, {}, "MAIN.MES");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.value.text(), std::string(profile) == "classic-dos" ? "japanese" : "korean");
  }
}

TEST(ClassicLaunch, FontSizesFollowTheTextScale) {
  struct Case {
    float scale;
    int32_t point;
  };
  // The size is 16 times the scale: 0.9375 gives 15, and 3.0 would give 48 but is held at 32.
  // Zero, a negative scale and NaN fall back to 16. NaN needs its own row because every ordered
  // comparison with it is false, so a plain test for "zero or less" would let it through.
  const Case cases[] = {{0.0f, 16}, {-1.0f, 16}, {NAN, 16}, {3.0f, 32}, {0.9375f, 15}};
  for (const Case& c : cases) {
    ClassicGameFolder g;
    g.put("START.MES", {1});
    ClassicLaunch::Options o;
    o.text_scale = c.scale;
    ClassicLaunch l(g.root, o);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.host().fonts.point_size, c.point) << c.scale;
    EXPECT_EQ(l.machine().text.has_font, 1);
  }
}

TEST(ClassicLaunch, StartScriptChoice) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* want;  // null: EntryScriptNotFound
  };
  // The rows show the order of choice. A STARTUP file or a batch file comes before the fixed
  // candidates, which is why A.MES wins over START.MES. Among batch files the name order counts,
  // except that AUTOEXEC.BAT waits for the others: Z.BAT goes first although its name sorts later.
  // The candidates have an order of their own, whatever order the files were written in.
  const Case cases[] = {
      {"none", {{"README.TXT", "x"}}, nullptr},
      {"a candidate", {{"OP.MES", "x"}, {"MENU.MES", "x"}}, "OP.MES"},
      {"the first candidate", {{"MENU.MES", "x"}, {"START.MES", "x"}}, "START.MES"},
      {"STARTUP", {{"STARTUP", "CALL GO.MES"}, {"GO.MES", "x"}, {"START.MES", "x"}}, "GO.MES"},
      {"AUTOEXEC.BAT after the others",
       {{"AUTOEXEC.BAT", "A.MES"}, {"Z.BAT", "Z.MES"}, {"A.MES", "x"}, {"Z.MES", "x"}},
       "Z.MES"},
      {"AUTOEXEC.BAT at last", {{"AUTOEXEC.BAT", "A.MES"}, {"A.MES", "x"}, {"START.MES", "x"}},
       "A.MES"},
      {"batch files in name order",
       {{"B.BAT", "B.MES"}, {"A.BAT", "A.MES"}, {"A.MES", "x"}, {"B.MES", "x"}},
       "A.MES"},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    for (const auto& [name, text] : c.files) g.put(name, text_bytes(text));
    ClassicLaunch l(g.root);
    // A launch without a start script has no machine to look at, so the row ends with its error.
    if (!c.want) {
      EXPECT_EQ(l.rt.error, Error::EntryScriptNotFound) << c.what;
      continue;
    }
    ASSERT_TRUE(l.ok()) << c.what << ": " << error_name(l.rt.error);
    const ClassicMachine& m = l.machine();
    // The name is compared by its stored length, so a wrong start_length fails here too.
    EXPECT_EQ(std::string(m.start_name, m.start_length), c.want) << c.what;
  }
}

TEST(ClassicLaunch, OnlyFenwinReadsLibdata) {
  // The smallest file that passes as a DOS executable here: the MZ mark, and at offset 60 the
  // position of the next header, 64, which is just behind these bytes.
  Bytes mz(64, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  store_le32(mz.data() + 60, 64);
  Bytes xx = mz;
  // Four bytes at offset 64 make the signature complete, so this file fails for what the signature
  // says and not for its length.
  xx.insert(xx.end(), {'X', 'X', 0, 0});
  Bytes past = mz;
  // Four bytes from offset 62 would end at 66, but the file has 64.
  store_le32(past.data() + 60, 62);  // the signature runs past the file
  struct Case {
    const char* what;
    const char* profile;
    const char* file;  // null: none
    Bytes bytes;
    Error want;
  };
  // The first three rows must stop the launch. An absent file is no error, and under classic-dos
  // the same garbage that fails in the first row goes unnoticed.
  const Case cases[] = {
      {"not an executable", "vadizi", "libdata.dll", text_bytes("garbage"), Error::InvalidHeader},
      {"a header past the end", "vadizi", "LIBDATA.DLL", past, Error::InvalidHeader},
      {"neither NE nor PE", "vadizi", "Win16/LibData.Dll", xx, Error::UnsupportedFormat},
      {"absent", "vadizi", nullptr, {}, Error::None},
      {"not fenwin", "classic-dos", "LIBDATA.DLL", text_bytes("garbage"), Error::None},
  };
  for (const Case& c : cases) {
    ClassicGameFolder g;
    g.put("START.MES", {1});
    if (c.file) g.put(c.file, c.bytes);
    ClassicLaunch::Options o;
    o.profile = c.profile;
    ClassicLaunch l(g.root, o);
    EXPECT_EQ(l.rt.error, c.want) << c.what;
    // The rows that launch have no usable library, so no resource hook may be installed.
    if (l.ok()) {
      EXPECT_EQ(l.host().libdata_present, 0) << c.what;
      EXPECT_EQ(l.machine().host_hooks.open_resource, nullptr) << c.what;
      EXPECT_EQ(l.machine().kind, 1) << c.what;
    }
  }
}

TEST(ClassicLaunch, ReportsWhatItFound) {
  ClassicGameFolder g;
  g.put("START.MES", {1});
  g.put("G2HAN.FNT", Bytes(16, 0));
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok());
  // The whole log is compared, so the line's order and spacing are fixed and nothing else may be
  // logged during a launch. The two files are the script and G2HAN.FNT, and the latter also gives
  // font=1.
  EXPECT_EQ(l.session.log,
            "classic: platform=pc98 dialect=classic_kz3 files=2 containers=0 members=0 "
            "archive=0 volumes=0 font=1 codepage=0 archivegame=0 start=START.MES\n");
}

// The engine-state document of a classic view, empty when it cannot be written.
std::string state_json(const NativeStateView& view) {
  StateCaptureContext c;
  c.profile = "classic-pc98";
  c.status = "ok";
  c.safepoint = "poll_hook";
  Result<OwnedBytes> doc = debug_capture_write_alt({}, view, c);
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the empty
  // string makes the callers' searches for a field fail as well.
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::string(doc.value.text()) : std::string();
}

TEST(ClassicLaunch, EngineStateView) {
  ClassicGameFolder g;
  // The name stands in quotes here; the active script below must come out without them.
  g.put("STARTUP", text_bytes("CALL \"GO.MES\""));
  g.put("GO.MES", {1});
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok());
  NativeStateView view;
  ASSERT_TRUE(classic_state_view(l.rt, view));
  ASSERT_NE(view.classic, nullptr);
  EXPECT_EQ(view.classic->screen_width, 640);
  // The view points into the machine's memory instead of holding a copy, so it can be used just as
  // long as the runtime lives.
  EXPECT_EQ(view.classic->flags, l.machine().memory.bytes + 0xE020);
  const std::string json = state_json(view);
  EXPECT_NE(json.find("\"classicEngineKind\":\"classic_kz3\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"classicPlatform\":\"pc98\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"activeScript\":\"GO.MES\""), std::string::npos) << json;
  EXPECT_NE(json.find("7da144b97d054b25"), std::string::npos) << json;
  // With no music playing the field is left out, not written empty.
  EXPECT_EQ(json.find("activeBgmName"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mesLength\":0"), std::string::npos) << "nothing loaded yet: " << json;
  // The row hands the view to the state capture.
  EXPECT_EQ(native_state_fill(ProfileRuntime::LegacyPlatform), classic_state_view);
}

// The script's length and the music's name come from the statement state.
TEST(ClassicLaunch, EngineStateViewOfTheStatementScript) {
  ClassicGameFolder g;
  g.put("START.MES", {0x02, 0x00, 0x0C, 0x41, 0x35, 0x03, 0x00, 0x00});  // A = 5
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok());
  // The script's length is known once the run has loaded it; before a run the document says 0, as
  // in the test above. The 8 expected below counts all bytes of the file, the first two included.
  ASSERT_EQ(l.rt.row->run(l.rt), Error::None);
  ClassicStatementContext& c = l.machine().statement;
  // The name is set by hand because the script plays nothing. It is stored without a closing NUL,
  // so the length of 7 has to be set with it.
  std::memcpy(c.music_name, "TITLE.M", 7);
  c.music_length = 7;
  NativeStateView view;
  ASSERT_TRUE(classic_state_view(l.rt, view));
  const std::string json = state_json(view);
  EXPECT_NE(json.find("\"mesLength\":8"), std::string::npos) << json;
  EXPECT_NE(json.find("\"activeBgmName\":\"TITLE.M\""), std::string::npos) << json;
}

// --- The statement dialect's runs ------------------------------------------------------------

Bytes script(std::initializer_list<uint8_t> code) {
  // Each test script opens with the same two bytes, and its statements start at offset 2.
  Bytes b = {0x02, 0x00};
  b.insert(b.end(), code);
  return b;
}
// 0x04 0x1E with a string operand: chain to `name`.
Bytes chain_to(const std::string& name) {
  // The name is enclosed by two 0x06 bytes, so it must not contain one itself.
  Bytes b = {0x02, 0x00, 0x04, 0x1E, 0x06};
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), {0x06, 0x00});
  return b;
}
// Two bytes for each letter, counted from '@' (0x40): 'A' is at 0xE220 + 2 * 1 = 0xE222.
uint16_t variable(ClassicLaunch& l, char v) { return l.word(0xE220 + 2 * (v - 0x40)); }

TEST(ClassicLaunch, StatementRunFollowsChainsToTheEnd) {
  ClassicGameFolder g;
  g.put("START.MES", chain_to("NEXT.MES"));
  // A = 5, the line "Hi" and the end of the game.
  g.put("NEXT.MES", script({0x0C, 0x41, 0x35, 0x03, 0x06, 'H', 'i', 0x06, 0x00}));
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok());
  // The checks below read the statement state, so the launch must have chosen that dialect.
  ASSERT_EQ(l.machine().engine, ClassicEngineKind::Statement);
  EXPECT_EQ(l.rt.row->run(l.rt), Error::None);
  const ClassicStatementContext& c = l.machine().statement;
  EXPECT_EQ(variable(l, 'A'), 5);
  // The request is cleared once NEXT.MES has been loaded; left set, it would ask for another
  // chain.
  EXPECT_EQ(c.chain_pending, 0);
  // 4 stands for a game that ended; a chain to a missing script ends with the same value in the
  // next test.
  EXPECT_EQ(c.run_state, 4);
  // The name of the running script is read as a C string from 0xE000 and must have changed from
  // START.MES to the chained one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.machine().memory.bytes + 0xE000)),
            "NEXT.MES");
  EXPECT_EQ(l.session.lines, std::vector<std::string>{"Hi"}) << "the end publishes the line";
}

TEST(ClassicLaunch, StatementRunEndsOnMissingScripts) {
  struct Case {
    const char* what;
    const char* start;  // the start name the run takes
    Error error;
    uint8_t run_state;
  };
  const Case cases[] = {
      // A chained script that is missing after statements ran ends the game.
      {"missing chain", "START.MES", Error::None, 4},
      // A missing first script is the run's error.
      {"missing start", "NONE.MES", Error::FileNotFound, 0},
  };
  for (const Case& t : cases) {
    ClassicGameFolder g;
    g.put("START.MES", chain_to("GONE.MES"));
    ClassicLaunch l(g.root);
    ASSERT_TRUE(l.ok());
    ClassicMachine& m = l.machine();
    // The name is exchanged after the launch, which needs a script that exists. The field is
    // cleared first because NONE.MES is one character shorter than START.MES and would leave the
    // old final S behind it.
    std::memset(m.start_name, 0, sizeof m.start_name);
    std::memcpy(m.start_name, t.start, std::strlen(t.start));
    m.start_length = std::strlen(t.start);
    EXPECT_EQ(l.rt.row->run(l.rt), t.error) << t.what;
    EXPECT_EQ(m.statement.run_state, t.run_state) << t.what;
  }
}

TEST(ClassicLaunch, StatementRunKeepsTheStopReasonOfALimit) {
  ClassicGameFolder g;
  // An event loop nothing ends: the frame limit stops it with reason 3.
  g.put("START.MES", script({0x04, 0x13, 0x00}));
  ClassicLaunch l(g.root);
  ASSERT_TRUE(l.ok());
  // Has to be set before the run, which would otherwise not come back from the loop.
  l.machine().statement.frame_limit = 3;
  EXPECT_EQ(l.rt.row->run(l.rt), Error::None);
  // The reason and the frame count below are both 3 by chance; they are separate values, and
  // another limit would change just the count.
  EXPECT_EQ(l.machine().statement.run_state, 3);
  EXPECT_EQ(l.machine().statement.frames, 3u);
}

// --- The teardown ---------------------------------------------------------------------------

// One log of the facade's calls and the allocator's frees, in order.
struct TeardownLog {
  std::vector<std::string> events;
  TestHeap heap;
  // Set when the data set is freed: true if each of its bytes was 0xAA at that moment, that is, if
  // it had been overwritten before its release.
  bool data_set_filled = false;
  int live = 0;
  // The allocator functions and the platform's lambdas are plain function pointers that get no
  // pointer to a log, so they share this one object.
  static TeardownLog& get() {
    static TeardownLog l;
    return l;
  }
  static void* alloc(void*, size_t size, size_t) {
    ++get().live;
    return std::malloc(size);
  }
  // A block is recognised by its size alone, so the sizes tested here must differ from each other
  // and from those of other blocks. A block of any other size is counted but not logged.
  static void free(void*, void* p, size_t size, size_t) {
    TeardownLog& l = get();
    --l.live;
    if (size == sizeof(ClassicDataSet)) {
      const auto* b = static_cast<const uint8_t*>(p);
      // The bytes have to be read before the block goes back to the heap at the end of the
      // function.
      l.data_set_filled = std::all_of(b, b + size, [](uint8_t v) { return v == 0xAA; });
      l.events.push_back("data set");
    } else if (size == sizeof(ClassicMachine)) {
      l.events.push_back("machine");
    } else if (size == sizeof(ClassicHost)) {
      l.events.push_back("host");
    } else if (size == kClassicPlaneBytes) {
      l.events.push_back("plane");
    } else if (size == 640u * 400u * 4u) {
      // Four bytes for each of 640 by 400 pixels, 1,024,000 in all.
      l.events.push_back("frame");
    } else if (size >= 5000 && size <= 5008) {  // read whole, with room for a NUL
      l.events.push_back("font data");
    }
    std::free(p);
  }
  static constexpr AllocatorOps ops{alloc, free};
};

void log_event(const char* e) { TeardownLog::get().events.push_back(e); }

// The handles are made-up addresses, different for each kind and not null, so that the launch
// takes them for successes. They can be passed around and compared but not dereferenced. Just the
// releasing entries write to the log.
const SpecialPlatform kTeardownPlatform = {
    .init_subsystems = [](uint32_t) -> int32_t { return 0; },
    .quit_subsystems = [](uint32_t) { log_event("quit subsystems"); },
    .create_window = [](const char*, int32_t, int32_t, int32_t, int32_t,
                        uint32_t) { return reinterpret_cast<SDL_Window*>(0x1000); },
    .destroy_window = [](SDL_Window*) { log_event("window"); },
    .create_renderer = [](SDL_Window*, int32_t,
                          uint32_t) { return reinterpret_cast<SDL_Renderer*>(0x2000); },
    .destroy_renderer = [](SDL_Renderer*) { log_event("renderer"); },
    .set_logical_size = [](SDL_Renderer*, int32_t, int32_t) -> int32_t { return 0; },
    .create_texture = [](SDL_Renderer*, uint32_t, int32_t, int32_t,
                         int32_t) { return reinterpret_cast<SDL_Texture*>(0x3000); },
    .destroy_texture = [](SDL_Texture*) { log_event("texture"); },
    .create_system_cursor = [](int32_t) { return reinterpret_cast<FacadeCursor*>(0x4000); },
    .set_cursor = [](FacadeCursor*) {},
    .free_cursor = [](FacadeCursor*) { log_event("cursor"); },
    .ttf_init = []() { return 0; },
    .ttf_quit = []() { log_event("ttf quit"); },
    .ttf_open = [](const char* path, int) {
      // The address tells the two fonts apart when they are closed: "primary" gives 0x5000 and any
      // other path 0x6000.
      return reinterpret_cast<TTF_Font*>(std::strcmp(path, "primary") == 0 ? 0x5000 : 0x6000);
    },
    .ttf_close = [](TTF_Font* f) {
      log_event(reinterpret_cast<uintptr_t>(f) == 0x5000 ? "primary font" : "secondary font");
    },
    .ttf_ascent = [](const TTF_Font*) { return 20; },
    .audio_device = nullptr,
    .open_dir = nullptr,
    .close_fd = nullptr,
    .get_env = nullptr,
};

TEST(ClassicLaunch, TeardownReleasesEverythingInOrder) {
  ClassicGameFolder g;
  g.put("START.MES", {1});
  // The size of 5000 is what the log's free function looks for when it reports "font data".
  g.put("G2HAN.FNT", Bytes(5000, 1));
  const tools::ClassicPackFile files[] = {{"C1.TXT", text_bytes("count 1")}};
  Bytes counted;
  ASSERT_EQ(tools::classic_pack_counted(files, &counted), "");
  counted.resize(64, 0);
  g.put("COUNT.DAT", counted);
  // A copy of the real row with just the platform exchanged, so the launch and teardown under test
  // are the real ones. The row is a local object, so the override has to be lifted before the test
  // returns.
  SpecialRuntimeRow row = special_runtime_row(ProfileRuntime::LegacyPlatform);
  row.platform = &kTeardownPlatform;
  engine_testing_set_special_row(ProfileRuntime::LegacyPlatform, &row);
  TeardownLog& log = TeardownLog::get();
  // Emptied before the launch, so that the count of live blocks includes each one the launch
  // takes.
  log = TeardownLog{};
  SpecialLaunch a;
  // No context is needed, since both functions reach the log through its static object.
  a.allocator = {nullptr, &TeardownLog::ops};
  a.profile = "classic-pc98";
  a.game_root = g.root.c_str();
  a.primary_font = "primary";
  a.secondary_font = "secondary";
  SpecialRuntime rt = engine_launch_special(a);
  ASSERT_EQ(rt.error, Error::None);
  // Drops what the launch itself logged but keeps the count of live blocks, which the teardown
  // must bring down to 0.
  log.events.clear();
  engine_special_teardown(rt);
  engine_testing_set_special_row(ProfileRuntime::LegacyPlatform, nullptr);
  EXPECT_EQ(log.live, 0);
  EXPECT_TRUE(log.data_set_filled);
  // What depends on something goes before it: both fonts are closed before SDL_ttf shuts down, and
  // the texture goes before its renderer, the renderer before its window, and the window before
  // the subsystems. The host comes last, after the resources kept in it have been released. A
  // change in the teardown's order has to be made here too.
  const std::vector<std::string> want = {
      "font data", "plane",          "plane",        "plane",    "plane",   "data set",
      "machine",   "cursor",         "secondary font", "primary font", "ttf quit", "frame",
      "texture",   "renderer",       "window",       "quit subsystems", "host"};
  EXPECT_EQ(log.events, want);
  // The pointer is cleared with the host's release, so the runtime does not keep the address of
  // freed memory.
  EXPECT_EQ(rt.payload, nullptr);
}

}  // namespace
}  // namespace kz3::testing
