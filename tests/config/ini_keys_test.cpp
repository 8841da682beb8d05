// The INI key dispatcher: which (section, key) reaches which field, the case
// rules, the clamps, the ivra-only keys and the unknown-key warnings; the
// controller keyword parsers; the tavernoki [config] readers.
#include <functional>

#include "config_fixture.h"
#include "core/ini.h"
#include "config/ini_keys.h"
#include "config/controller_settings.h"
#include "ui/input.h"

namespace kz3 {
namespace {

using testing::ConfigHarness;
using testing::text_of;

// Parses an INI text into a fresh harness during construction, so a test can read the options, the
// captured console and the result straight away.
struct Loaded {
  ConfigHarness h;
  IniParseResult result;
  explicit Loaded(std::string_view ini, std::optional<GameId> game = std::nullopt) {
    // The game has to be set before the parse, because the ivra-only keys are accepted or refused
    // by the game known when their line is dispatched.
    h.options.runtime_game = game;
    result = ini_parse_text(ini, ini_cmdline_callback, &h.options);
  }
};

// Builds the exact warning line, newline included, so several expected warnings can be joined in
// file order. The function name and number are part of the compared text.
std::string unknown(std::string_view section_key) {
  return "*WARNING*(main:cfg_handler:324): Unknown INI value: " + std::string(section_key) +
         "\n";
}

// Table test in which a row's INI text runs with no game set beforehand. A row's warnings are
// compared with the whole error output, so an empty string also proves that nothing was printed.
TEST(IniKeys, FieldsByRule) {
  using O = const EngineOptions&;
  const std::string unchanged;
  struct Case {
    const char* ini;
    std::function<void(O)> check;
    std::string warnings;
  };
  // The opening rows pin the case rules: ISARCMES under [arc] still reaches the Mes slot, while
  // the music keys need the exact spelling of section and key, so ARC.isarcmusic and
  // arc.ArcMusicName are both reported as unknown.
  const Case cases[] = {
      {"[ARC]\nIsArcMes=1\n", [](O o) { EXPECT_EQ(o.slot(ArchiveSlot::Mes).enabled, 1); }, ""},
      {"[arc]\nISARCMES=1\n", [](O o) { EXPECT_EQ(o.slot(ArchiveSlot::Mes).enabled, 1); }, ""},
      {"[ARC]\nisarcmusic=1\n", [](O o) { EXPECT_EQ(o.slot(ArchiveSlot::Bgm).enabled, 0); },
       unknown("ARC.isarcmusic")},
      {"[ARC]\nIsArcMusic=1\n", [](O o) { EXPECT_EQ(o.slot(ArchiveSlot::Bgm).enabled, 1); }, ""},
      {"[arc]\nArcMusicName=M.ARC\n",
       [](O o) { EXPECT_FALSE(text_present(o.slot(ArchiveSlot::Bgm).name)); },
       unknown("arc.ArcMusicName")},
      {"[ARC]\nArcMusicName=M.ARC\nArcVoiceName=V.ARC\nIsArcEffect=7\n",
       [](O o) {
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::Bgm).name), "M.ARC");
         // An archive name in [ARC] is stored without switching its slot on; that takes the
         // separate IsArc key.
         EXPECT_EQ(o.slot(ArchiveSlot::Bgm).enabled, 0);
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::Voice).name), "V.ARC");
         // Flags are reduced to 0 or 1, so the 7 in the text is stored as 1.
         EXPECT_EQ(o.slot(ArchiveSlot::Effect).enabled, 1);
       },
       ""},
      {"[FILE]\nPIC=CG.ARC\n",
       [](O o) {
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::Bg).name), "CG.ARC");
         // Unlike ArcMusicName, PIC in [FILE] does two things: it stores the name and enables the
         // slot.
         EXPECT_EQ(o.slot(ArchiveSlot::Bg).enabled, 1);
       },
       ""},
      {"[FILE]\nPIC=CG.ARC\nbARCBG=0\n",
       [](O o) {
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::Bg).name), "CG.ARC");
         // bARCBG=0 follows PIC, so it clears the flag that PIC has just set and leaves the name
         // alone. With the two lines swapped, PIC would switch the slot on again.
         EXPECT_EQ(o.slot(ArchiveSlot::Bg).enabled, 0);
       },
       ""},
      {"[FILE]\nSYSSE=SYS.ARC\nMOVIE=MV.ARC\nARCSPECIALNAME=P.ARC\nCDDRV=Q:\n",
       [](O o) {
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::SysSe).name), "SYS.ARC");
         EXPECT_EQ(o.slot(ArchiveSlot::SysSe).enabled, 1);
         EXPECT_EQ(o.slot(ArchiveSlot::Movie).enabled, 1);
         EXPECT_EQ(text_of(o.slot(ArchiveSlot::Priv).name), "P.ARC");
         // ARCSPECIALNAME stores just the name, whereas SYSSE and MOVIE in the same section also
         // enable their slots.
         EXPECT_EQ(o.slot(ArchiveSlot::Priv).enabled, 0);
         EXPECT_EQ(text_of(o.cd_drive), "Q:");
       },
       ""},
      {"[VOLUME]\nSE=80\n", [](O o) { EXPECT_EQ(o.se_volume, 80); }, ""},
      {"[VOLUMEINFO]\nSE=80\n", [](O o) { EXPECT_EQ(o.se_volume, 80); }, ""},
      {"[Music]\nVolume=x\n", [](O o) { EXPECT_EQ(o.music_volume, 0); }, ""},
      {"[Music]\nVolume=4294967295\n", [](O o) { EXPECT_EQ(o.music_volume, -1); }, ""},
      {"[ENV]\nSOUNDBGM=4294967296\nSOUNDSE=2\nKETTEI=-1\n",
       [](O o) {
         EXPECT_EQ(o.music_on, 0);  // the low 32 bits are 0
         EXPECT_EQ(o.effect_on, 1);
         // A negative number counts as on, since the test is for nonzero and not for greater than
         // zero.
         EXPECT_EQ(o.kettei, 1);
       },
       ""},
      {"[common]\nStartMes=A.MES\nMESTYPE=0\n[Common]\nbgtype=1\n",
       [](O o) {
         EXPECT_EQ(text_of(o.start_mes), "A.MES");
         EXPECT_EQ(o.mes_type, 0);
         EXPECT_EQ(o.bg_type, 1);
       },
       ""},
      {"[Font]\nMode=3\n[Msg]\nAutoMesSpeed=2\n[DispEffect]\nIsPlay=1\n[CONFIG]\nbDEBUG=1\n",
       [](O) {}, ""},
      {"[font]\nMode=3\n", [](O) {}, unknown("font.Mode")},
      {"[ITEMWIN]\nX=-12\nY=30\n[MONITOR]\nSCREEN=2\n",
       [](O o) {
         // Window positions are not clamped, so a negative X is kept as written.
         EXPECT_EQ(o.item_window_x, -12);
         EXPECT_EQ(o.item_window_y, 30);
         EXPECT_EQ(o.monitor_screen, 2);
       },
       ""},
      {"[KZ3SDL2]\nMSGSKIPDELAY=-3\nTRANSITIONSPEED=12.5\nFONT=/f.ttf\nFONTFACE=2\n"
       "NOWARPMOUSE=5\nMAPNOWALLSLIDE=0\n",
       [](O o) {
         // The delay is clamped at the low end, -3 becoming 0, and the speed at the high end, 12.5
         // becoming 10.0. Neither prints a warning.
         EXPECT_EQ(o.msg_skip_delay, 0u);
         EXPECT_EQ(o.transition_speed, 10.0);
         EXPECT_EQ(text_of(o.font_path), "/f.ttf");
         EXPECT_EQ(o.font_face, 2);
         EXPECT_EQ(o.no_warp_mouse, 1);
         EXPECT_EQ(o.map_no_wallslide, 0);
       },
       ""},
      {"[KZ3SDL2]\nMSGSKIPDELAY=9000\nTRANSITIONSPEED=nan\n",
       [](O o) {
         // 9000 is cut to the upper limit of 5000. A NaN speed falls back to 1.0, because NaN
         // fails ordered comparisons and needs a case of its own beside the clamp.
         EXPECT_EQ(o.msg_skip_delay, 5000u);
         EXPECT_EQ(o.transition_speed, 1.0);
       },
       ""},
      {"[kz3sdl2]\nFONT=x\n", [](O o) { EXPECT_FALSE(text_present(o.font_path)); },
       unknown("kz3sdl2.FONT")},
      {"[CONTROLLER]\nENABLED=0\nUI=1\nA=cancel\nX=Space\nLEFTTRIGGER=PageUp\nBACK=bogus\n",
       [](O o) {
         EXPECT_EQ(o.controller_enabled, 0);
         EXPECT_EQ(o.controller_ui, 1);
         // The index is the button and the value is the action code: A is 0, X is 2, BACK is 4 and
         // LEFTTRIGGER is 21, while cancel, Space and PageUp give 1, 9 and 11.
         EXPECT_EQ(o.button_bindings[0], 1);
         EXPECT_EQ(o.button_bindings[2], 9);
         EXPECT_EQ(o.button_bindings[21], 11);
         EXPECT_EQ(o.button_bindings[4], -1);
         EXPECT_EQ(o.button_bindings[1], 1);  // default kept
         EXPECT_EQ(o.button_binding_set[0], 1);
         // The set flag records that the file named the button, even if its word was not
         // recognised: BACK=bogus stores -1 and still sets the flag. B is absent from the text, so
         // its flag stays 0.
         EXPECT_EQ(o.button_binding_set[4], 1);
         EXPECT_EQ(o.button_binding_set[1], 0);
       },
       ""},
      {"[CONTROLLER]\nLEFTANALOG=dpad\nRIGHTANALOG=Disabled\n",
       [](O o) {
         EXPECT_EQ(o.left_stick, 2);
         EXPECT_EQ(o.right_stick, 0);
       },
       ""},
      {"[CONTROLLER]\nLEFTANALOG=stick\n", [](O o) { EXPECT_EQ(o.left_stick, 0); },
       "*WARNING*(main:parse_stick_behavior:78): Invalid stick configuration: \"stick\"\n"},
      {"[CONTROLLER]\nDEADZONE=1.5\nCURSORSPEED=40\n",
       [](O o) {
         // A dead zone out of range is refused with a warning and the default stays; it is not
         // clamped as the [KZ3SDL2] numbers are.
         EXPECT_FLOAT_EQ(o.dead_zone, 0.15f);
         EXPECT_EQ(o.cursor_speed, 40u);
       },
       "*WARNING*(main:cfg_handler:238): Invalid value for CONTROLLER.DEADZONE: \"1.5\"\n"},
      {"[CONFIG]\nbVOICEMES=0\n", [](O o) { EXPECT_EQ(o.ivra_voice_mes, 1); },
       unknown("CONFIG.bVOICEMES")},
      {"[CONFIG]\nTITLE=[IV]\nbVOICEMES=0\n[config]\nbscal=0\n",
       [](O o) {
         // The row before this one has the same key without a title and gets a warning. Here the
         // TITLE line comes first and makes the ivra keys known to the lines after it.
         EXPECT_EQ(o.ivra_voice_mes, 0);
         EXPECT_EQ(o.ivra_scale, 0);
       },
       ""},
      {"[ARC]\nFoo=1\n", [](O) {}, unknown("ARC.Foo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Loaded l(c.ini);
    // Unknown keys and bad values produce warnings but do not turn the parse into an error.
    EXPECT_EQ(l.result.error, Error::None);
    c.check(l.h.options);
    EXPECT_EQ(l.h.con.err(), c.warnings);
  }
}

TEST(IniKeys, IvraKeysInAnyCaseOnlyForIvra) {
  const char* ini = "[config]\nbvoicemes=0\nBHELL=1\n[VOLUME]\nsystem=33\n";
  Loaded ivra(ini, GameId::Ivra);
  EXPECT_EQ(ivra.h.options.ivra_voice_mes, 0);
  EXPECT_EQ(ivra.h.options.ivra_hell, 1);
  // For ivra, VOLUME.system lands in the same field that VOLUME.SE sets in the table above.
  EXPECT_EQ(ivra.h.options.se_volume, 33);
  EXPECT_EQ(ivra.h.con.err(), "");

  Loaded other(ini, GameId::Vexa);
  EXPECT_EQ(other.h.options.ivra_voice_mes, 1);
  EXPECT_EQ(other.h.options.se_volume, -1);
  EXPECT_EQ(other.h.con.err(),
            unknown("config.bvoicemes") + unknown("config.BHELL") + unknown("VOLUME.system"));
  EXPECT_EQ(other.result.first_error_line, 2);
}

// STARTMES in [CONFIG] and startmes in [common] reach the same field, so the second line must
// replace the text of the first and not add to it.
TEST(IniKeys, LaterLinesWinAndTextsAreReplaced) {
  Loaded l("[CONFIG]\nSTARTMES=ONE.MES\n[common]\nstartmes=TWO.MES\n");
  EXPECT_EQ(text_of(l.h.options.start_mes), "TWO.MES");
}

TEST(IniKeys, ShiftJisTitleIsStoredAsUtf8) {
  Loaded l("[CONFIG]\nTITLE=\x8c\x8e\x89\x65\x8d\xe2\n");
  EXPECT_EQ(text_of(l.h.options.title), "月影坂");
  // A title that is already UTF-8 must pass through unchanged, so the reader has to tell the two
  // encodings apart from the bytes alone.
  Loaded u("[CONFIG]\nTITLE=ゆうべの渡り鳥\n");
  EXPECT_EQ(text_of(u.h.options.title), "ゆうべの渡り鳥");
}

// Words match in any case and as a whole, and several may share a code: activate, Enter and lmouse
// all give 0. Unknown words give -1, the same as none, and a trailing space is not trimmed.
TEST(InputParsers, BindingActions) {
  struct Case {
    const char* text;
    int32_t want;
  };
  const Case cases[] = {
      {"none", -1},    {"NONE", -1},     {"activate", 0}, {"Enter", 0},     {"lmouse", 0},
      {"CANCEL", 1},   {"escape", 1},    {"rmouse", 1},   {"UP", 2},        {"up", 2},
      {"Down", 3},     {"left", 4},      {"RIGHT", 5},    {"shift", 6},     {"ctrl", 7},
      {"SPACE", 9},    {"BackSpace", 10}, {"pageup", 11}, {"PAGEDOWN", 12}, {"l", 13},
      {"S", 14},       {"tab", 15},      {"", -1},        {"UP ", -1},      {"A", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(input_binding_action_parse(c.text), c.want) << c.text;
  // The view is five bytes long with a NUL in the middle. The word ends at the NUL, so this still
  // reads as tab.
  EXPECT_EQ(input_binding_action_parse(std::string_view("TAB\0x", 5)), 15);
}

TEST(InputParsers, StickBehaviourReportsUnknownWords) {
  ConfigHarness h;
  EXPECT_EQ(parse_stick_behavior(h.options, "DISABLED"), 0);
  EXPECT_EQ(parse_stick_behavior(h.options, "cursor"), 1);
  EXPECT_EQ(parse_stick_behavior(h.options, "DPad"), 2);
  // Checked before the bad word is tried, so the warning compared below can come from that call
  // alone.
  EXPECT_EQ(h.con.err(), "");
  // DPADX shows that a known word followed by more letters does not match. The result is 0, as for
  // DISABLED, so the warning is what tells them apart.
  EXPECT_EQ(parse_stick_behavior(h.options, "DPADX"), 0);
  EXPECT_EQ(h.con.err(),
            "*WARNING*(main:parse_stick_behavior:78): Invalid stick configuration: \"DPADX\"\n");
}

TEST(TavernokiReaders, MessageAndSound) {
  IniConfigMsg msg;
  ini_parse_text("[CONFIG]\nmsg = 'Hello' \n[other]\nmsg=no\n", ini_read_config_msg, &msg);
  // Blanks around the value and the matching quotes are stripped. The later msg under [other] must
  // be ignored, or it would have replaced this one.
  EXPECT_EQ(std::string(msg.text, msg.length), "Hello");
  ini_parse_text("[config]\nMSG=\"a'\n", ini_read_config_msg, &msg);
  // Quotes that do not match are kept as part of the message.
  EXPECT_EQ(std::string(msg.text, msg.length), "\"a'");

  IniConfigMsg long_msg;
  const std::string value(2000, 'x');
  IniEntry e;
  e.section = "config";
  e.key = "msg";
  e.value = value;
  EXPECT_TRUE(ini_read_config_msg(&long_msg, e));
  // The text is cut to 1023 of the 2000 bytes, and the reader still reports success. The entry is
  // built by hand and passed in directly, so the parser plays no part here.
  EXPECT_EQ(long_msg.length, 1023u);

  // Starts at a value that neither text produces, so a reader that stored nothing would be
  // noticed.
  uint8_t sound = 7;
  ini_parse_text("[Config]\nSound=\" 0 \"\n", ini_read_config_sound, &sound);
  // The blanks inside the quotes do not stop the number from being read as 0. Below, a quoted 2 is
  // stored as 1.
  EXPECT_EQ(sound, 0);
  ini_parse_text("[config]\nsound='2'\n", ini_read_config_sound, &sound);
  EXPECT_EQ(sound, 1);
}

}  // namespace
}  // namespace kz3
