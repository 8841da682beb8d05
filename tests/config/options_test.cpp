// The value handlers of the engine options, their warnings, the number
// syntax and the text store.
#include <cmath>

#include "config_fixture.h"
#include "core/ini.h"

namespace kz3 {
namespace {

using testing::ConfigHarness;
using testing::text_of;

// Feeds text values to the option handlers, the number reader and the INI callbacks, and checks
// the resulting option and, where a console is captured, the exact warning text. ConfigHarness
// brings options, loader and captured console together; the clamping setters run on a bare
// EngineOptions and are checked by value alone. A refused value leaves the default in place, so
// tests compare with that default. A failure inside a callback shows in the options, the volume
// context or the loader's sticky error, not in the parser's own error.
TEST(DeadZone, StoresOnlyWholeNumbersFromZeroToOne) {
  struct Case {
    const char* value;
    bool stored;
    float want;
  };
  // A leading blank is accepted, a trailing one is not, and an underscore counts only between
  // digits. 0x1p-1 is 1 times 2 to the power -1, so 0.5; 2_5e-2 reads as 25e-2, so 0.25.
  const Case cases[] = {
      {"1", true, 1.0f},         {"0", true, 0.0f},       {"0.5", true, 0.5f},
      {"0x1p-1", true, 0.5f},    {" 0.25", true, 0.25f},  {"2_5e-2", true, 0.25f},
      {"+.75", true, 0.75f},     {"1.01", false, 0},      {"-0.1", false, 0},
      {"0.5x", false, 0},        {"", false, 0},          {"nan", false, 0},
      {"inf", false, 0},         {"0.5 ", false, 0},      {"1e999", false, 0},
      {"_5", false, 0},          {"5_", false, 0},        {"+-0.5", false, 0},
  };
  for (const Case& c : cases) {
    // A fresh harness for each case keeps err() free of earlier warnings and restarts dead_zone at
    // its default, which no accepted case uses.
    ConfigHarness h;
    ini_value_dead_zone(h.options, c.value, false);
    const std::string err = h.con.err();
    if (c.stored) {
      EXPECT_FLOAT_EQ(h.options.dead_zone, c.want) << c.value;
      EXPECT_EQ(err, "") << c.value;
    } else {
      EXPECT_FLOAT_EQ(h.options.dead_zone, 0.15f) << c.value;
      EXPECT_EQ(err, std::string("*WARNING*(main:cfg_handler:238): Invalid value for "
                                 "CONTROLLER.DEADZONE: \"") +
                         c.value + "\"\n")
          << c.value;
    }
  }
}

TEST(DeadZone, CommandLineWarningNamesTheOption) {
  ConfigHarness h;
  ini_value_dead_zone(h.options, "1.5", true);
  EXPECT_EQ(h.con.err(),
            "*WARNING*(main:main:555): Invalid value for --controller-dead-zone: \"1.5\"\n");
}

TEST(CursorSpeed, AcceptsWholeIntegersUpTo128) {
  struct Case {
    const char* value;
    bool stored;
    uint32_t want;
  };
  // 1e2 would be 100 and within the range, but exponent form is not taken as an integer. The row
  // of nines does not fit uint32_t and must be refused, not wrapped to a smaller number.
  const Case cases[] = {{"128", true, 128}, {"0", true, 0},     {" 7", true, 7},
                        {"129", false, 0},  {"-1", false, 0},   {"12x", false, 0},
                        {"", false, 0},     {"1e2", false, 0},  {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    for (bool cli : {false, true}) {
      ConfigHarness h;
      ini_value_cursor_speed(h.options, c.value, cli);
      if (c.stored) {
        EXPECT_EQ(h.options.cursor_speed, c.want) << c.value;
        EXPECT_EQ(h.con.err(), "");
      } else {
        EXPECT_EQ(h.options.cursor_speed, 16u) << c.value;
        const std::string where = cli ? "main:545): Invalid value for --controller-cursor-speed"
                                      : "cfg_handler:245): Invalid value for CONTROLLER.CURSORSPEED";
        EXPECT_EQ(h.con.err(), "*WARNING*(main:" + where + ": \"" + c.value + "\"\n");
      }
    }
  }
}

TEST(FloatPrefix, LongestNumberPrefix) {
  struct Case {
    const char* text;
    double value;
    size_t length;
  };
  // The length counts leading blanks, so "  -3" gives 4, and 0 means no number. Incomplete parts
  // are left out: 1e stops before the e, 0x after the 0. 0x1.8p1 is 1.5 times 2, so 3.
  const Case cases[] = {
      {"abc", 0.0, 0},         {"", 0.0, 0},           {"2.5x", 2.5, 3},
      {"100", 100.0, 3},       {"  -3", -3.0, 4},      {"1e3", 1000.0, 3},
      {"1e", 1.0, 1},          {"0x10", 16.0, 4},      {"0x1.8p1", 3.0, 7},
      {"0x", 0.0, 1},          {"0xg", 0.0, 1},        {"0x-1", 0.0, 1},
      {"1_000.5", 1000.5, 7},  {"1__0", 1.0, 1},       {"infinity!", INFINITY, 8},
      {"-inf", -INFINITY, 4},  {"1e400", INFINITY, 5}, {"-1e-400", -0.0, 7},
      {"+", 0.0, 0},           {"--1", 0.0, 0},        {".5", 0.5, 2},
      {"0x1_0", 16.0, 5},
  };
  for (const Case& c : cases) {
    const FloatPrefix p = parse_float_prefix(c.text);
    EXPECT_EQ(p.value, c.value) << c.text;
    EXPECT_EQ(p.length, c.length) << c.text;
  }
  // NaN is unequal to itself, so it cannot sit in the table above. The part in parentheses belongs
  // to the number: nan(0x1) is 8 characters, and the z is left.
  const FloatPrefix n = parse_float_prefix("nan(0x1)z");
  EXPECT_TRUE(std::isnan(n.value));
  EXPECT_EQ(n.length, 8u);
}

TEST(TransitionSpeed, ClampedAndNeverNan) {
  struct Case {
    const char* value;
    double want;
  };
  // The range is 0 to 10, and text after the number is ignored, unlike in the dead zone handler.
  // NaN compares false with both limits, so it needs a result of its own, 1.0.
  const Case cases[] = {{"abc", 0.0},  {"2.5x", 2.5}, {"100", 10.0}, {"12.5", 10.0},
                        {"-1", 0.0},   {"inf", 10.0}, {"-inf", 0.0}, {"nan", 1.0},
                        {"NaN(7)", 1.0}, {"0.25", 0.25}};
  for (const Case& c : cases) {
    EngineOptions o;
    o.transition_speed = 3.0;
    config_set_transition_speed(o, c.value);
    EXPECT_EQ(o.transition_speed, c.want) << c.value;
  }
}

TEST(MsgSkipDelay, Clamped) {
  struct Case {
    const char* value;
    uint32_t want;
  };
  // 4294967297 is 2 to the power 32 plus 1: cut to 32 bits before clamping it would become 1
  // instead of 5000. Likewise -5 must become 0 and not a huge unsigned value.
  const Case cases[] = {{"-5", 0},     {"-3", 0},         {"99999", 5000}, {"9000", 5000},
                        {"250", 250},  {"x", 0},          {"4294967297", 5000}};
  for (const Case& c : cases) {
    EngineOptions o;
    config_set_msg_skip_delay(o, c.value);
    EXPECT_EQ(o.msg_skip_delay, c.want) << c.value;
  }
}

TEST(ConfigSetString, ConvertsShiftJisButKeepsUtf8) {
  EngineOptions o;
  // 月影坂 in Shift-JIS.
  ASSERT_EQ(config_set_string(o, o.title, "\x8c\x8e\x89\x65\x8d\xe2", true), Error::None);
  EXPECT_EQ(text_of(o.title), "月影坂");
  ASSERT_EQ(config_set_string(o, o.title, "星見坂２", true), Error::None);
  EXPECT_EQ(text_of(o.title), "星見坂２");
  // Without conversion the bytes stay, cut at the first NUL.
  ASSERT_EQ(config_set_string(o, o.title, std::string_view("\x8c\x8e\0zz", 5), false),
            Error::None);
  EXPECT_EQ(text_of(o.title), "\x8c\x8e");
  ASSERT_EQ(config_set_string(o, o.cd_drive, "", false), Error::None);
  // An empty text counts as present, which keeps it apart from an option that was not set.
  EXPECT_TRUE(text_present(o.cd_drive));
  EXPECT_EQ(text_of(o.cd_drive), "");
}

// An allocator that fails every allocation from the n-th on.
struct FailingAllocator {
  size_t left = 0;
  static void* alloc(void* ctx, size_t size, size_t align) {
    auto* f = static_cast<FailingAllocator*>(ctx);
    // Returning before the decrement keeps left at 0; a size_t would otherwise wrap and let later
    // allocations through.
    if (f->left == 0) return nullptr;
    --f->left;
    return allocator_alloc({}, size, align);
  }
  static void free(void*, void* p, size_t size, size_t align) {
    allocator_free({}, p, size, align);
  }
  static constexpr AllocatorOps kOps = {alloc, free};
  // The handle points to this object, which therefore has to outlive the options built on it; the
  // tests declare it first.
  Allocator handle() { return Allocator{this, &kOps}; }
};

TEST(ConfigSetString, OutOfMemoryKeepsTheOldText) {
  FailingAllocator fa;
  fa.left = 1;
  EngineOptions o(fa.handle());
  ASSERT_EQ(config_set_string(o, o.start_mes, "A.MES", false), Error::None);
  // The new text needs a second allocation. The old block may be given up only after that
  // succeeds, or A.MES would be lost here.
  EXPECT_EQ(config_set_string(o, o.start_mes, "B.MES", false), Error::OutOfMemory);
  EXPECT_EQ(text_of(o.start_mes), "A.MES");
}

TEST(IniCmdlineCallback, AFailedKeyStopsTheRestOfTheFile) {
  FailingAllocator fa;
  fa.left = 0;
  EngineOptions o(fa.handle());
  const IniParseResult r = ini_parse_text(
      "[ENV]\nKETTEI=1\n[CONFIG]\nTITLE=x\n[ENV]\nSOUNDBGM=1\n", ini_cmdline_callback, &o);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(r.first_error_line, 4);
  EXPECT_EQ(o.ini_error, Error::OutOfMemory);
  EXPECT_EQ(o.kettei, 1);
  EXPECT_EQ(o.music_on, 0);
}

TEST(CfgHandler, WarningLinesByKind) {
  ConfigHarness h;
  ConfigDiagnostic d;
  d.kind = ConfigDiagKind::UnknownIniValue;
  d.section = "ARC";
  d.key = "Foo";
  cfg_handler(h.loader, d);
  d = {};
  d.kind = ConfigDiagKind::InvalidStick;
  d.value = "sideways";
  cfg_handler(h.loader, d);
  const std::string written = h.con.err();
  EXPECT_EQ(written,
            "*WARNING*(main:cfg_handler:324): Unknown INI value: ARC.Foo\n"
            "*WARNING*(main:parse_stick_behavior:78): Invalid stick configuration: "
            "\"sideways\"\n");
  EXPECT_EQ(config_loader_sticky(h.loader), Error::None);

  d = {};
  d.kind = ConfigDiagKind::Unexpected;
  cfg_handler(h.loader, d);
  EXPECT_EQ(config_loader_sticky(h.loader), Error::UnexpectedPortableGetoptDiagnostic);
  // With a sticky error nothing more is written.
  d.kind = ConfigDiagKind::UnknownIniValue;
  cfg_handler(h.loader, d);
  EXPECT_EQ(h.con.err(), written);
}

TEST(CfgHandler, AFailedWriteBecomesTheStickyError) {
  ConfigHarness h;
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Writes to /dev/full fail for lack of space. Without a buffer the failure comes at the write
  // itself and not at a later flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  FILE* saved = h.con.console.err;
  h.con.console.err = full;
  ConfigDiagnostic d;
  d.kind = ConfigDiagKind::UnknownIniValue;
  cfg_handler(h.loader, d);
  EXPECT_EQ(config_loader_sticky(h.loader), Error::TerminalWriteFailed);
  // The harness gets its own stream back before the other one is closed, so it does not keep a
  // dangling FILE pointer.
  h.con.console.err = saved;
  std::fclose(full);
}

TEST(IniValueVolume, PassesOnlyTheSavedSettingKeys) {
  ConfigHarness h;
  h.options.runtime_game = GameId::Ivra;
  IniVolumeContext ctx{&h.options, Error::None};
  const IniParseResult r = ini_parse_text(
      "[volume]\nmusic=40\nSYSTEM=41\nvoice=42\n[VOLUME]\nEFFECT=43\nVOICE=44\n"
      "[CONFIG]\nbVOICEMES=0\nbmapmovie=0\nbMOVIE=0\nTITLE=x\n[ENV]\nVOLUMEBGM=9\n",
      ini_value_volume, &ctx);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(ctx.error, Error::None);
  // volume.music and volume.voice are not keys of the dispatcher in that case.
  EXPECT_EQ(h.options.music_volume, -1);
  EXPECT_EQ(h.options.se_volume, 41);
  EXPECT_EQ(h.options.effect_volume, 43);
  EXPECT_EQ(h.options.voice_volume, 44);
  EXPECT_EQ(h.options.ivra_voice_mes, 0);
  EXPECT_EQ(h.options.ivra_map_movie, 0);
  EXPECT_EQ(h.options.ivra_movie, 1);
  EXPECT_FALSE(text_present(h.options.title));
  // TITLE, bMOVIE and VOLUMEBGM are dropped by the filter without a warning; just the two refused
  // names from the volume section are reported.
  EXPECT_EQ(h.con.err(),
            "*WARNING*(main:cfg_handler:324): Unknown INI value: volume.music\n"
            "*WARNING*(main:cfg_handler:324): Unknown INI value: volume.voice\n");
}

}  // namespace
}  // namespace kz3
