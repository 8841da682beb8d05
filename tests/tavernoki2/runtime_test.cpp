// The runtime as its set-up leaves it: the records the launch fills with the
// kind's own services, KZ3WIN.INI's msg value, the executable's cursors,
// the local time, and the teardown's order with a sound still playing.
#include <cmath>
#include <memory>

#include "platform/platform.h"
#include "support/pe_builder.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

TEST(Tavernoki2Runtime, TheLaunchLeavesItsRecordsReady) {
  struct Case {
    float scale;
    float want;
  };
  // The scale is held between 0.5 and 2, so 3 comes back as 2 and 0.2 as 0.5. Zero and NaN do not
  // go to the nearest bound but give 1. Each case needs its own rig because the scale is handed
  // over at construction.
  for (const Case c : {Case{1.5f, 1.5f}, Case{3.0f, 2.0f}, Case{0.2f, 0.5f}, Case{0.0f, 1.0f},
                       Case{NAN, 1.0f}}) {
    Rig rig({}, c.scale);
    ASSERT_TRUE(rig.launched()) << error_name(rig.launch_error());
    EXPECT_EQ(rig.m().text_scale, c.want) << c.scale;
    // The machine and the display's text record each hold the scale, and the two must agree.
    EXPECT_EQ(rig.m().display.text.text_scale, c.want) << c.scale;
  }
  Rig rig;
  Tavernoki2Runtime& rt = rig.rt();
  Tavernoki2Machine& m = rig.m();
  EXPECT_EQ(rt.runtime_ready, 1);
  EXPECT_EQ(m.native_screen_active, 1);
  EXPECT_EQ(m.cursor_shown, 1);
  EXPECT_EQ(m.input.ticks_suspended, 0);
  // A voice of -1 marks a channel with no sound; a playing one holds an index from 0 up.
  EXPECT_EQ(m.services.channels[4].voice, -1);
  EXPECT_EQ(rt.game.battle.combat_scenes, 1);
  EXPECT_TRUE(tavernoki2_query_combat_scenes(rt));
  EXPECT_EQ(rt.game.screen.limit, 128u);
  // The record holds its own address, and the view's context below points back at its view, so a
  // copy or move of either after the launch would leave a pointer to the old place.
  EXPECT_EQ(rt.game.refs.self, &rt.game.refs);
  EXPECT_EQ(m.view.context.view, &m.view);
  EXPECT_EQ(m.vm.descriptor, &kTavernoki2Descriptor);
  EXPECT_EQ(m.memory.layout->game, GameId::Tavernoki2);
  // The fade switch on, the display offset off.
  EXPECT_EQ(tavernoki2_query_flag(m).value, 1);
  EXPECT_EQ(tavernoki2_input_query_flag(m).value, 0);
  // Kind 7 goes to the trace-event callback, which ignores it.
  EXPECT_EQ(tavernoki2_host_notify(m), Error::None);
  EXPECT_EQ(tavernoki2_audio_fatal(&m), Error::Tavernoki2AudioFatal);
}

TEST(Tavernoki2Runtime, IniMsgValue) {
  struct Case {
    const char* what;
    std::string ini;
    std::string want;
  };
  // The msg key counts only under the config section, and a missing key gives an empty value
  // without an error. A long value is cut, not refused: 2,000 bytes in, 1,023 out.
  const Case cases[] = {
      {"any case, blanks round the equals sign, single quotes",
       "[ Config ]\n MSG = 'abc' \n", "abc"},
      {"double quotes, CR LF", "[CONFIG]\r\nmsg=\"x y\"\r\n", "x y"},
      {"other sections and comments", "; note\n[other]\nmsg=no\n[config]\n;msg=no\nMsg = yes\n",
       "yes"},
      {"unmatched quotes stay", "[config]\nmsg='abc\n", "'abc"},
      {"no msg key", "[config]\nname=1\n", ""},
      {"a value of 2,000 bytes", "[config]\nmsg=" + std::string(2000, 'q') + "\n",
       std::string(1023, 'q')},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.write_game("kz3win.ini", Bytes(c.ini.begin(), c.ini.end()));
    ASSERT_EQ(tavernoki2_read_ini(rig.rt()), Error::None) << c.what;
    EXPECT_EQ(std::string(rig.rt().ini_value), c.want) << c.what;
  }
  // Unlike a missing key, a missing file is an error.
  Rig rig;
  EXPECT_EQ(tavernoki2_read_ini(rig.rt()), Error::MissingTavernoki2Configuration);
}

TEST(Tavernoki2Runtime, CursorsOfTheExecutable) {
  using testing::PeResource;
  Rig rig;
  // No executable.
  EXPECT_EQ(tavernoki2_load_cursors(rig.rt(), 127), Error::MissingTavernoki2Executable);
  // In a Windows executable type 12 is a cursor group and type 1 a cursor image. Group 127 lists
  // image 10, so the lookup goes through both resources.
  rig.write_game("KZ3WIN.EXE", testing::pe_file(testing::pe_resource_section({
                                   PeResource{1, 10, testing::cursor_resource(32, 32, 1, 0, 0)},
                                   PeResource{12, 127, testing::group_directory(2, {10})},
                               })));
  // System 2's sub-command 4 with 1 asks for group 127.
  ASSERT_EQ(system(rig.m(), 2, {num(4), num(1)}), Error::None);
  ASSERT_EQ(rig.rt().cursors_loaded, 1);
  FacadeCursor* chosen = platform_get_cursor();
  EXPECT_EQ(chosen, rig.rt().cursor_registry.cursors[0].cursor);
  // An id the executable does not carry leaves the cursor as it was.
  EXPECT_EQ(tavernoki2_load_cursors(rig.rt(), 129), Error::UnboundBrenn95CursorResource);
  EXPECT_EQ(platform_get_cursor(), chosen);
}

TEST(Tavernoki2Runtime, LocalTime) {
  Result<Tavernoki2LocalTime> t = tavernoki2_local_time();
  ASSERT_TRUE(t.ok());
  const uint16_t* f = t.value.fields;
  // The lower bound relies on the host's clock being set. Fields 2 and 3 are the weekday, from 0,
  // and the day of the month, from 1.
  EXPECT_GE(f[0], 2020);
  EXPECT_TRUE(f[1] >= 1 && f[1] <= 12);
  EXPECT_LE(f[2], 6);
  EXPECT_TRUE(f[3] >= 1 && f[3] <= 31);
  EXPECT_LE(f[4], 23);
  EXPECT_LE(f[5], 59);
  EXPECT_LE(f[7], 999);
  // System 16 puts the first seven into 16-bit variables 0 to 6.
  Rig rig;
  ASSERT_EQ(system(rig.m(), 16, {}), Error::None);
  // System 16 reads the clock again, so ranges are checked here rather than equality with the
  // first reading.
  EXPECT_GE(rig.w16(t2_var16(0)), 2020);
  EXPECT_TRUE(rig.w16(t2_var16(1)) >= 1 && rig.w16(t2_var16(1)) <= 12);
}

TEST(Tavernoki2Runtime, TeardownTakesPlayingSoundsOffTheirVoicesBeforeTheDeviceCloses) {
  // Held by pointer so that the teardown can run in mid-test and the audio record be read after
  // it.
  auto rig = std::make_unique<Rig>();
  WavFields w;
  w.data = frames16(4000);
  ASSERT_EQ(tavernoki2_wav_play(rig->m().services, 0, t2_wav(w)), Error::None);
  ASSERT_EQ(tavernoki2_wav_play(rig->m().services, 3, t2_wav(w)), Error::None);
  // Without a voice in use here, the count of zero at the close would prove nothing.
  ASSERT_GE(rig->m().services.channels[3].voice, 0);
  rig.reset();
  EXPECT_EQ(audio_record().closes, 1);
  EXPECT_EQ(audio_record().voices_at_close, 0);
  // Equal counts show that no path through playing or teardown left the audio lock held.
  EXPECT_EQ(audio_record().locks, audio_record().unlocks);
}

}  // namespace
}  // namespace kz3::t2test
