// morivanta/system_test.cpp: morivanta's System handler over the recording
// engine and executor.
#include <gtest/gtest.h>

#include "games/map/map.h"
#include "morivanta/morivanta_fixture.h"

namespace kz3::testing {
namespace {

// Sends System calls through the driver and checks where each one ends: as an engine command in
// rig.commands, a request to the executor, an operation of the map module, a diagnostic, or a
// value in VM memory. The first number is usually the sub-function and the rest are its arguments.
// Several tests clear the recorded lists between calls, because their checks index from the start.
// The constant is the VM offset of the palette bytes that the fades read and fill.
constexpr uint64_t kVmPalette = 0x802000;

TEST_F(MorivantaTest, WaitOfZeroWaitsAsOne) {
  ASSERT_EQ(sys(11, Params().num(0)), Error::None);
  const std::vector<EngineCommand> mine = rig.commands;
  const std::vector<uint8_t> modes = rig.timed_wait_seen;
  // The same as the shared wait with 1.
  SysRig other(GameId::Morivanta);
  Params one;
  one.num(1);
  ASSERT_EQ(sys_wait(other.t, one.p), Error::None);
  ASSERT_EQ(mine.size(), other.commands.size());
  // Only the command numbers are compared, not their payloads.
  for (size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i].number, other.commands[i].number);
  EXPECT_EQ(modes, other.timed_wait_seen);
}

TEST_F(MorivantaTest, BacklogCountOfAnEmptyRingIsFFFF) {
  ASSERT_EQ(sys(18, Params().num(3)), Error::None);
  // The result is a 16-bit value, checked byte by byte. The hook itself reports 0 for an emptied
  // ring, so 0xFFFF belongs to the System call.
  EXPECT_EQ(vm(4264)[0], 0xFF);
  EXPECT_EQ(vm(4264)[1], 0xFF);
  // 4 with an index past the ring stores 0 in var32[18].
  vm(4336 + 72)[0] = 9;
  // The value at 4336 + 18 * 4 was set to 9 first, so the 0 read back must have been stored. Index
  // 70 is past the 64 entries.
  ASSERT_EQ(sys(18, Params().num(4).num(70)), Error::None);
  EXPECT_EQ(rig.var32(18), 0u);
}

TEST_F(MorivantaTest, PaletteFadesWithAndWithoutAFill) {
  vm(kVmPalette)[0] = 0x12;
  ASSERT_EQ(sys(9, Params().num(1)), Error::None);
  ASSERT_EQ(rig.commands.size(), 1u);
  const auto f = engine_command_payload<CmdFadePalette>(rig.commands[0]);
  EXPECT_EQ(rig.commands[0].number, EngineCommandKind::FadePalette);
  // The command carries a pointer into VM memory, not a copy, so its bytes are good only as long
  // as that memory is unchanged.
  EXPECT_EQ(f.bytes, vm(kVmPalette));
  EXPECT_EQ(f.first, 0u);
  EXPECT_EQ(f.count, 236u);
  EXPECT_EQ(f.duration, 1000u);
  rig.commands.clear();

  // With p1 the shown entries are filled first; 7 fades over p1 x 50 ms.
  rig.t.command = [](void* ctx, const EngineCommand& c) {
    auto& self = *static_cast<SysRig*>(ctx);
    self.commands.push_back(c);
    const auto p = engine_command_payload<CmdFadePalette>(c);
    // All 256 entries of 4 bytes are copied while the command is being issued, because the pointer
    // would later show whatever the palette holds by then.
    current->palette_seen.assign(p.bytes, p.bytes + 1024);
    return Error::None;
  };
  ASSERT_EQ(sys(9, Params().num(7).num(3).num(0x1AB)), Error::None);
  const auto g = engine_command_payload<CmdFadePalette>(rig.commands[0]);
  // The duration is 3 * 50 = 150.
  EXPECT_EQ(g.duration, 150u);
  // The fill value 0x1AB is cut down to its low byte, 0xAB.
  EXPECT_EQ(palette_seen[0], 0xAB);
  EXPECT_EQ(palette_seen[943], 0xAB);
  // The 236 shown entries take 236 * 4 = 944 bytes, so 943 is the last byte filled and 944 belongs
  // to an entry the fill must leave alone.
  EXPECT_NE(palette_seen[944], 0xAB);
}

TEST_F(MorivantaTest, PaletteUploadRangeIsCheckedBeforeTheUpload) {
  struct Case {
    uint32_t first, count;
    Error want;
  };
  // 200 + 57 = 257 is one past the 256 entries. 0xFFFFFFFF + 2 wraps round to 1 in 32 bits, so a
  // check on the wrapped sum would let it pass.
  for (const Case& k : {Case{0, 236, Error::None}, Case{200, 57, Error::PaletteStorageBounds},
                        Case{0xFFFFFFFF, 2, Error::PaletteStorageBounds}}) {
    requests.clear();
    EXPECT_EQ(sys(9, Params().num(5).num(k.first).num(k.count)), k.want) << k.first;
    // A refused range must leave no request behind, not even the one that sets the palette.
    if (k.want != Error::None) EXPECT_TRUE(requests.empty());
    else EXPECT_EQ(request_types(), (std::vector{MorivantaReq::PaletteSet, MorivantaReq::PaletteUpdate}));
  }
}

TEST_F(MorivantaTest, UnimplementedSubFunctionsReportTheirKind) {
  struct Case {
    uint32_t system, sub;
    uint16_t kind;
  };
  for (const Case& k : {Case{2, 2, 183}, Case{3, 9, 184}, Case{4, 5, 185}, Case{5, 6, 186},
                        Case{6, 3, 187}, Case{9, 2, 188}, Case{10, 3, 189}, Case{17, 3, 190},
                        Case{17, 22, 190}, Case{18, 5, 191}}) {
    diags.clear();
    // The diagnostic callback answers None here, and the call still fails: returning from a fatal
    // report is an error of its own.
    EXPECT_EQ(sys(k.system, Params().num(k.sub).num(1)), Error::FatalCallbackReturned) << k.system;
    ASSERT_EQ(diags.size(), 1u) << k.system;
    EXPECT_EQ(diags[0].kind, k.kind);
    EXPECT_EQ(diags[0].a, k.sub);
  }
  diag_answer = Error::ExitRequested;
  // An error from the callback takes the place of FatalCallbackReturned.
  EXPECT_EQ(sys(2, Params().num(2)), Error::ExitRequested);
  EXPECT_EQ(sys(19, Params()), Error::UnimplementedSystemCall);
}

TEST_F(MorivantaTest, CrossfadeRectangleIsInclusive) {
  ASSERT_EQ(sys(10, Params().num(5).num(10).num(20).num(9).num(29).num(1).num(0).num(0).num(0)),
            Error::None);
  ASSERT_EQ(requests.size(), 1u);
  const MorivantaRequest& r = requests[0];
  EXPECT_EQ(r.type, MorivantaReq::ProgressiveCopy);
  EXPECT_EQ(r.rect.x, 10);
  EXPECT_EQ(r.rect.y, 20);
  // Both edges count: 9 - 10 + 1 = 0 columns and 29 - 20 + 1 = 10 rows. A right edge just left of
  // the left one thus gives an empty rectangle, not an error.
  EXPECT_EQ(r.rect.w, 0);
  EXPECT_EQ(r.rect.h, 10);
  EXPECT_EQ(r.src, 1u);
  EXPECT_EQ(r.dst, 0u);
  EXPECT_EQ(r.step, 0u);
  EXPECT_EQ(r.masked, 0);
  EXPECT_EQ(r.mode, 0);
  requests.clear();
  ASSERT_EQ(sys(10, Params().num(7).num(0).num(0).num(3).num(3).num(1).num(4).num(4).num(0)),
            Error::None);
  // Sub-function 7 is the masked form and passes an explicit step of 30, where 5 passes 0.
  EXPECT_EQ(requests[0].step, 30u);
  EXPECT_EQ(requests[0].masked, 1);
  // A size past the 32-bit range is refused before anything is copied.
  requests.clear();
  // As signed numbers the edges are -2147483648 and 2147483647, so the width would be 4294967296.
  EXPECT_EQ(sys(10, Params().num(5).num(0x80000000).num(0).num(0x7FFFFFFF).num(0).num(1).num(0)
                        .num(0).num(0)),
            Error::CoordinateOverflow);
  EXPECT_TRUE(requests.empty());
}

TEST_F(MorivantaTest, AudioAndVoiceRequests) {
  ASSERT_EQ(sys(5, Params().num(2)), Error::None);
  // Sub-function 2 goes to the engine as a volume command, while sub-function 4 below becomes a
  // request to the executor.
  const auto v = engine_command_payload<CmdVolumeChange>(rig.commands.at(0));
  EXPECT_EQ(v.channel, 0u);
  EXPECT_EQ(v.volume, -5000);
  EXPECT_EQ(v.duration, 3000u);
  EXPECT_EQ(v.selector, 0);
  EXPECT_EQ(v.flag_a, 1);
  EXPECT_EQ(v.flag_b, 0);
  ASSERT_EQ(sys(5, Params().num(4).num(2)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, MorivantaReq::SeFade);
  EXPECT_EQ(requests[0].channel, 2u);
  EXPECT_EQ(requests[0].duration, 3000u);
  // The voice mask of the game's table lets voices play.
  audio.clear();
  ASSERT_EQ(sys(6, Params().num(0).str("V01")), Error::None);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].what, "voice");
  // Voice 0 reaches the audio layer as channel 4.
  EXPECT_EQ(audio[0].channel, 4u);
  EXPECT_EQ(audio[0].name, "V01");
}

TEST_F(MorivantaTest, LoadImageRefusesASurfacePastTheSlots) {
  ASSERT_EQ(vm_sysvar_write(rig.memory, SysVar::DstSurface, 24), Error::None);
  EXPECT_EQ(sys(8, Params().str("BG01")), Error::InvalidSurface);
  // The destination is checked before anything is sent to the engine.
  EXPECT_TRUE(rig.commands.empty());
}

// The map module as the slot reaches it.
struct MapRecord {
  // Holds the operation number and its three arguments for each call, in order.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> calls;
};

TEST_F(MorivantaTest, MapSlotHandsOperationsOnAndDrawsThePanels) {
  static MapRecord rec;
  // The record is static and would otherwise keep the calls of an earlier run.
  rec = {};
  d.map.ctx = &rec;
  // Tells how many numbers follow an operation: 3 for operation 1, as in the call with 3, 0x1FF
  // and 5 below.
  d.map.numbers = [](uint32_t n) -> uint32_t { return n == 1 ? 3 : n == 20 ? 2 : 0; };
  d.map.call = [](void* ctx, uint32_t n, const uint32_t a[3]) {
    // The arguments are copied out, since the array is only lent for the call.
    static_cast<MapRecord*>(ctx)->calls.push_back({n, {a[0], a[1], a[2]}});
    return Error::None;
  };
  ASSERT_EQ(sys(17, Params().num(10)), Error::None);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].first, 10u);
  // Each of the two panels is a plain copy followed by a masked one, which is why the first
  // command is read as CmdCopy and the last as CmdMaskedCopy.
  const std::vector<uint8_t> want = {2, 3, 2, 3};
  EXPECT_EQ(rig.command_types(), want);
  const auto first = engine_command_payload<CmdCopy>(rig.commands[0]);
  EXPECT_EQ(first.r.x, 16);
  EXPECT_EQ(first.src, 0u);
  EXPECT_EQ(first.dst, 8u);
  const auto last = engine_command_payload<CmdMaskedCopy>(rig.commands[3]);
  EXPECT_EQ(last.r.x, 120);
  EXPECT_EQ(last.r.y, 256);
  EXPECT_EQ(last.p.x, 504);
  EXPECT_EQ(last.p.y, 16);
  EXPECT_EQ(last.mask, 0u);

  // 8 ticks, fills the grid, places, draws, then the panels.
  rec = {};
  rig.commands.clear();
  ASSERT_EQ(sys(17, Params().num(8)), Error::None);
  std::vector<uint32_t> ops;
  for (auto& c : rec.calls) ops.push_back(c.first);
  EXPECT_EQ(ops, (std::vector<uint32_t>{9, 2, 6, 10}));
  EXPECT_EQ(rig.commands.size(), 4u);

  rec = {};
  ASSERT_EQ(sys(17, Params().num(1).num(3).num(0x1FF).num(5)), Error::None);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].second, (std::vector<uint32_t>{3, 0x1FF, 5}));

  // Without the map module the slot says so.
  d.map = {};
  EXPECT_EQ(sys(17, Params().num(10)), Error::Unimplemented);
}

TEST_F(MorivantaTest, MapRewindAndCommandReachTheMapState) {
  MapState* m = map_state_create(Allocator{});
  ASSERT_NE(m, nullptr);
  MapSprite sprites[2];
  // The state only borrows this local array; the test still owns it.
  m->sprites = sprites;
  m->sprite_count = 2;
  m->history_index = 5;
  m->history[4] = {7, 9, 3};
  m->history[2] = {1, 2, 1};
  d.map = morivanta_map_ops(m);
  // k = 0 takes the entry just before the index; k = 1 two further back.
  ASSERT_EQ(sys(17, Params().num(20).num(1).num(0)), Error::None);
  EXPECT_EQ(sprites[1].x, 7);
  EXPECT_EQ(sprites[1].y, 9);
  EXPECT_EQ(sprites[1].direction, 3);
  ASSERT_EQ(sys(17, Params().num(20).num(1).num(1)), Error::None);
  EXPECT_EQ(sprites[1].x, 1);
  // 21 sets the sprite's command byte; a sprite past the count is ignored.
  ASSERT_EQ(sys(17, Params().num(21).num(0)), Error::None);
  EXPECT_EQ(sprites[0].command, 15);
  // With two sprites, index 2 is the first past the end, and the call still succeeds.
  EXPECT_EQ(sys(17, Params().num(21).num(2)), Error::None);
  // 12 sets the location mode.
  ASSERT_EQ(sys(17, Params().num(12).num(1)), Error::None);
  EXPECT_EQ(m->location_mode, 1u);
  EXPECT_EQ(m->location_changed, 1);
  EXPECT_EQ(m->last_location, 0xFFFF);
  // The local array is detached before the state is destroyed, so that the destroy call cannot
  // touch memory it does not own.
  m->sprites = nullptr;
  m->sprite_count = 0;
  map_state_destroy(m);
}

}  // namespace
}  // namespace kz3::testing
