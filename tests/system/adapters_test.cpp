// The tavernoki services and audio operations and the glimt2 map status
// panel over a recording engine.
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx_command.h"
#include "sys_fixture.h"

namespace kz3 {
namespace {

using testing::SysRig;

// Runs the code under test against callbacks that record what they are given, then checks the
// records byte by byte or command by command. Tavernoki keeps copies of the 40-byte requests and
// the fades; Panel seeds VM variables and reads the copy commands left in its SysRig. The
// callbacks find their fixture through a raw pointer to it, so a fixture must stay where it was
// constructed. Error cases are made by changing a setting, removing a callback or shrinking the VM
// memory.
struct Tavernoki {
  SysRig rig;
  TavernokiServiceRecord rec;
  TavernokiChannels table;
  std::vector<std::vector<uint8_t>> requests;
  // In tavernoki_audio_stop this value picks the path: 1 << 16 leads to a fade, 0 to an immediate
  // stop, and a bare Error value comes back as the result.
  uint32_t setting = 1 << 16;  // no error, flag 1
  uint8_t active = 1;
  int active_polls = 0;
  std::vector<uint32_t> fades;
  Tavernoki() {
    rec.services = &rig.t;
    rec.enabled = 1;
    rec.user = this;
    // The request is copied, since the tests look at it after the call that passed it has
    // returned.
    rec.request = [](void* u, const uint8_t (&q)[40]) {
      static_cast<Tavernoki*>(u)->requests.emplace_back(q, q + 40);
      return Error::None;
    };
    rec.sound_setting = [](void* u, uint32_t, uint32_t, uint32_t, uint32_t) {
      return static_cast<Tavernoki*>(u)->setting;
    };
    rec.fade_pair = [](void* u, uint32_t channel, uint32_t step) {
      // Channel and step share one number: channel 0 with step 2 is recorded as 2.
      static_cast<Tavernoki*>(u)->fades.push_back(channel * 10 + step);
      return Error::None;
    };
    rig.t.context = this;
    // Polls 1 and 2 answer 1 and poll 3 answers 0. The count is never reset, so a second wait on
    // the same fixture would find the channel stopped.
    rig.t.channel_active = [](void* u, uint32_t) -> Result<uint8_t> {
      auto& self = *static_cast<Tavernoki*>(u);
      // Active for two more polls, then stopped.
      return static_cast<uint8_t>(self.active && ++self.active_polls < 3 ? 1 : 0);
    };
    rig.t.ticks = [](void*) -> Result<uint32_t> { return 777u; };
  }
  // Byte 24 tells the requests apart: 0 for post3, 1 for post1, 2 for post2.
  uint8_t sub_kind(size_t i) const { return requests[i][24]; }
};

// post3 puts its 64-bit argument at byte 0, its last argument at 8 and its first at 16; post2 puts
// its second argument at 4. The calls are made in the order of their kinds, so the loop index
// doubles as the expected kind.
TEST(TavernokiServices, RequestLayouts) {
  Tavernoki v;
  ASSERT_EQ(tavernoki_services_post3(&v.rec, 2, 0x1122334455667788ull, 9), Error::None);
  ASSERT_EQ(tavernoki_services_post1(&v.rec, 4), Error::None);
  ASSERT_EQ(tavernoki_services_post2(&v.rec, 5, 6), Error::None);
  ASSERT_EQ(v.requests.size(), 3u);
  uint64_t x = 0;
  std::memcpy(&x, v.requests[0].data(), 8);
  EXPECT_EQ(x, 0x1122334455667788ull);
  EXPECT_EQ(v.requests[0][8], 9);
  EXPECT_EQ(v.requests[0][16], 2);
  EXPECT_EQ(v.requests[1][0], 4);
  EXPECT_EQ(v.requests[2][4], 6);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v.sub_kind(i), i);
    EXPECT_EQ(v.requests[i][32], 3);
  }
  EXPECT_EQ(tavernoki_services_query_ptr(&v.rec).value, 777u);
  EXPECT_EQ(tavernoki_services_post1(nullptr, 0), Error::InvalidArgument);
  v.rec.enabled = 0;
  EXPECT_EQ(tavernoki_services_sound_setting(&v.rec, 0, 0, 0, 0).error,
            Error::MissingTavernokiOriginalServices);
  // Enabled again, or the disabled record would be reported before the missing callback is
  // noticed.
  v.rec.enabled = 1;
  v.rec.sound_setting = nullptr;
  EXPECT_EQ(tavernoki_services_sound_setting(&v.rec, 0, 0, 0, 0).error,
            Error::MissingTavernokiSoundSetting);
}

TEST(TavernokiAudio, SetNameStopsThenStarts) {
  Tavernoki v;
  // Both flags start set, so finding them 0 afterwards shows that the call cleared them.
  v.table.channels[1].stopped = 1;
  v.table.channels[1].fading = 1;
  // The view covers all 14 bytes, null included; the stored name must end at the null.
  ASSERT_EQ(tavernoki_audio_set_name(v.table, &v.rec, 1, std::string_view("BGM01.WAV\0junk", 14)),
            Error::None);
  const TavernokiChannel& ch = v.table.channels[1];
  EXPECT_EQ(ch.fading, 0);
  EXPECT_EQ(ch.stopped, 0);
  EXPECT_EQ(std::string(ch.name.name, ch.name.length), "BGM01.WAV");
  ASSERT_EQ(v.requests.size(), 2u);
  EXPECT_EQ(v.sub_kind(0), 1);  // stop
  EXPECT_EQ(v.sub_kind(1), 0);  // start with the stored name
  // Byte 8 is post3's last argument, here the length of the cut name: 9, not 14.
  EXPECT_EQ(v.requests[1][8], 9);
  EXPECT_EQ(tavernoki_audio_set_name(v.table, &v.rec, 1, std::string(128, 'A')),
            Error::InvalidTavernokiAudioName);
  EXPECT_EQ(tavernoki_audio_set_name(v.table, &v.rec, 6, "X"), Error::InvalidAudioChannel);
}

TEST(TavernokiAudio, StopFadesOrStopsAndResetsTheName) {
  {
    Tavernoki v;  // fading in use, channel active: fade, then wait it out
    ASSERT_EQ(tavernoki_audio_stop(v.table, &v.rec, 0, 1), Error::None);
    EXPECT_EQ(v.fades, std::vector<uint32_t>{2});  // channel 0 steps by 2
    EXPECT_EQ(v.table.channels[0].fade_start, 777u);
    EXPECT_EQ(v.rig.frames(), 1u);  // one frame while still active
    // A fade that runs out neither marks the channel stopped nor posts a stop request.
    EXPECT_EQ(v.table.channels[0].stopped, 0);
    EXPECT_EQ(std::string(v.table.channels[0].name.name, v.table.channels[0].name.length),
              "********.WAV");
    EXPECT_TRUE(v.requests.empty());
  }
  {
    Tavernoki v;  // no fading: stopped at once
    v.setting = 0;
    ASSERT_EQ(tavernoki_audio_stop(v.table, &v.rec, 3, 0), Error::None);
    ASSERT_EQ(v.requests.size(), 1u);
    EXPECT_EQ(v.sub_kind(0), 1);
    EXPECT_EQ(v.table.channels[3].stopped, 1);
  }
  {
    Tavernoki v;  // the sound setting's own error
    v.setting = static_cast<uint32_t>(Error::OutOfMemory);
    EXPECT_EQ(tavernoki_audio_stop(v.table, &v.rec, 3, 0), Error::OutOfMemory);
  }
  {
    Tavernoki v;  // without the audio module's fade: the host hears of it
    // The default setting and an active channel call for a fade, so the missing callback is
    // reached.
    v.rec.fade_pair = nullptr;
    std::vector<std::string> told;
    v.rig.t.missing_context = &told;
    v.rig.t.missing = [](void* c, std::string_view what, Error) {
      static_cast<std::vector<std::string>*>(c)->emplace_back(what);
    };
    EXPECT_EQ(tavernoki_audio_stop(v.table, &v.rec, 2, 0), Error::Unimplemented);
    EXPECT_EQ(told, std::vector<std::string>{"audio_volume_fade_pair is not built"});
  }
}

struct Panel {
  SysRig rig{GameId::Selvarinth2};
  Glimt2MapRecord rec;
  std::vector<uint8_t> kinds;
  Panel() {
    rec.services = &rig.t;
    rec.user = this;
    rec.request = [](void* u, const uint8_t* q, size_t n) {
      // Byte 40 exists only in requests longer than 40 bytes; shorter ones are accepted
      // unrecorded.
      if (n > 40) static_cast<Panel*>(u)->kinds.push_back(q[40]);
      return Error::None;
    };
  }
  void set16(uint32_t n, uint16_t v) {
    // A failed ASSERT here returns from set16 only; the calling test carries on.
    ASSERT_EQ(vm_mem_write16(rig.memory, vm_var16_offset(rig.memory, n), v), Error::None);
  }
  std::vector<std::vector<int32_t>> copies() const {
    std::vector<std::vector<int32_t>> out;
    for (const EngineCommand& c : rig.commands) {
      // Every recorded command is read as a CmdCopy without a look at its kind, so this suits only
      // runs that issue nothing but copies.
      const auto p = engine_command_payload<CmdCopy>(c);
      out.push_back({p.r.x, p.r.y, p.r.w, p.r.h, int32_t(p.src), p.p.x, p.p.y, int32_t(p.dst)});
    }
    return out;
  }
};

TEST(Glimt2Panel, CopiesFollowTheValues) {
  Panel p;
  p.set16(7, 1205);  // D: day 5 of the 12th
  p.set16(4, 2);     // W
  p.set16(19, 1347); // T: 13:47
  p.set16(12, 12345);
  // This byte selects the source row of the last copy: 36 * 3 + 180 = 288.
  p.rig.image[p.rig.row.layout->flag_area_offset + 2047] = 3;
  ASSERT_EQ(glimt2_map_status_panel(p.rec), Error::None);
  EXPECT_EQ(p.kinds, std::vector<uint8_t>{11});
  // Each row is the source x, y, width, height and number, then the destination x, y and number.
  // 13:47 gives the afternoon mark, hour 1 and minute digits 4 and 7. 12345 draws its digits from
  // the right, 5, 4, 3, 2, and drops the leading 1.
  const std::vector<std::vector<int32_t>> want = {
      {0, 8, 640, 80, 0, 0, 0, 4},
      {0, 80, 88, 80, 5, 8, 8, 0},
      {92, 80, 88, 80, 5, 544, 8, 0},
      {546, 144, 24, 36, 5, 12, 12, 0},
      {432 + 38 * 4, 0, 38, 36, 5, 36, 12, 0},  // d 5: u 4
      {622, 36, 14, 36, 5, 78, 12, 0},          // W 2
      {326, 132, 14, 32, 5, 12, 51, 0},         // afternoon
      {198 + 14 * 1, 80, 14, 28, 5, 38, 54, 0}, // h12 = 1
      {198 + 14 * 4, 80, 14, 28, 5, 60, 54, 0},
      {198 + 14 * 7, 80, 14, 28, 5, 76, 54, 0},
      {328, 108, 4, 24, 5, 586, 58, 0},         // N > 999
      {208 + 12 * 5, 108, 12, 24, 5, 614, 56, 0},
      {208 + 12 * 4, 108, 12, 24, 5, 602, 56, 0},
      {208 + 12 * 3, 108, 12, 24, 5, 590, 56, 0},
      {208 + 12 * 2, 108, 12, 24, 5, 574, 56, 0},  // at most four digits
      {528, 36 * 3 + 180, 80, 36, 5, 548, 12, 0},
  };
  EXPECT_EQ(p.copies(), want);
}

TEST(Glimt2Panel, EdgeChoices) {
  Panel p;
  p.set16(7, 1300);   // d 0: u = -1 (signed)
  p.set16(19, 1000);  // 10 o'clock: the tens stroke
  p.set16(12, 7);
  ASSERT_EQ(glimt2_map_status_panel(p.rec), Error::None);
  const auto c = p.copies();
  // Three fewer than the 16 above: hour 10 adds a copy, while the single digit 7 saves three
  // digits and the mark for values over 999.
  ASSERT_EQ(c.size(), 13u);
  EXPECT_EQ(c[3][0], 570);
  EXPECT_EQ(c[4][0], 432 - 38);  // -1 mod 5 truncates toward zero
  EXPECT_EQ(c[4][1], 0);
  EXPECT_EQ((std::vector<int32_t>{c[5][0], c[5][1]}), (std::vector<int32_t>{608, 180}));
  EXPECT_EQ(c[6][0], 312);
  EXPECT_EQ(c[7][0], 342);       // h12 10: stroke, then 0
  EXPECT_EQ(c[8][0], 198);
  // Digit 7 lies 7 * 12 = 84 into the digit strip.
  EXPECT_EQ(c[11][0], 208 + 84); // one digit
  EXPECT_EQ((std::vector<int32_t>{c[12][0], c[12][1]}), (std::vector<int32_t>{448, 216}));
  // The panel reads byte 2047 of the flag area, which now lies past the end of memory.
  p.rig.memory.size = p.rig.row.layout->flag_area_offset + 2000;  // M outside VM memory
  EXPECT_EQ(glimt2_map_status_panel(p.rec), Error::OutOfBounds);
}

}  // namespace
}  // namespace kz3
