// The animation, graphics and text-input slots of the vorimel family:
// slot numbering, the query's answer, alpha codes, the keyed and masked
// copies' parameter rules, and the text-input copy and compare.
#include "vorimel_fixture.h"

namespace kz3::testing {
namespace {

using Slots = VorimelTest;

Params layout9(uint32_t sub, uint32_t code) {
  return Params().num(sub).num(0).num(0).num(3).num(1).num(10).num(0).num(0).num(11).num(code);
}

TEST_F(Slots, AnimationNumbersAndTheQuery) {
  start(GameId::Vorimel);
  ASSERT_EQ(sys_call(3, Params().num(0).num(3).num(4)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 29);
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 34u);
  EXPECT_EQ(sys_command_field(sys->commands[0], 1), 34u);
  again();
  start(GameId::Tesparole);
  ASSERT_EQ(sys_call(3, Params().num(1).num(1)), Error::None);  // p2 missing: 0, unreported
  EXPECT_EQ(sys_command_field(sys->commands[0], 0), 32u);
  EXPECT_TRUE(sys->missing.empty());
  // The query through the real executor: stopped 255, active 1.
  ASSERT_EQ(sys_call(3, Params().num(9).num(0).num(5)), Error::None);
  EXPECT_EQ(var32(), 255u);
  anim->slots[5].state = AnimSlotState::Running;
  ASSERT_EQ(sys_call(3, Params().num(9).num(0).num(5)), Error::None);
  EXPECT_EQ(var32(), 1u);
  // A slot past the limit is reported by the animation service.
  EXPECT_EQ(sys_call(3, Params().num(9).num(10).num(0)), Error::FatalCallbackReturned);
  EXPECT_EQ(anim_errors, 1);
}

TEST_F(Slots, AnimRunWaitsForTheSlotToStop) {
  start(GameId::Vorimel);
  watched = 12;
  stop_after = 3;
  ASSERT_EQ(sys_call(3, Params().num(4).num(1).num(2)), Error::None);
  EXPECT_EQ(frames, 3u);
  EXPECT_EQ(anim->slots[12].state, AnimSlotState::Stopped);
}

TEST_F(Slots, AlphaCodes) {
  struct Case {
    uint32_t code;
    int type;  // -1 nothing
    uint32_t alpha;
  };
  const Case cases[] = {{0, -1, 0},     {15, 8, 232},     {16, 2, 0},
                        {32768, 8, 31}, {262143, 8, 254}, {262144, 2, 0}};
  start(GameId::Vorimel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sys->commands.clear();
    ASSERT_EQ(sys_call(10, layout9(7, c.code)), Error::None);
    if (c.type < 0) {
      EXPECT_TRUE(sys->commands.empty());
      continue;
    }
    ASSERT_EQ(sys->commands.size(), 1u);
    const EngineCommand& e = sys->commands[0];
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(sys_command_field(e, 2), 4u);   // width x1 - x0 + 1
    EXPECT_EQ(sys_command_field(e, 3), 2u);   // height
    EXPECT_EQ(sys_command_field(e, 4), 10u);  // source
    EXPECT_EQ(sys_command_field(e, 7), 11u);  // destination
    if (c.type == 8) EXPECT_EQ(sys_command_field(e, 8), c.alpha);
  }
}

TEST_F(Slots, KeyedCopyWithoutAlphaDrawsNothing) {
  start(GameId::Vorimel);
  record_requests();
  Params p = layout9(8, 0);
  p.p.count = 9;
  ASSERT_EQ(sys_call(10, p), Error::None);
  ASSERT_EQ(sys->missing.size(), 1u);
  EXPECT_EQ(sys->missing[0].second, 9u);
  EXPECT_TRUE(sys->commands.empty());
  EXPECT_TRUE(requests.empty());
  // An alpha: the keyed blend with mask_color; opaque: the masked copy.
  ASSERT_EQ(vm_sysvar_write(sys->memory, SysVar::MaskColor, 0x7C00), Error::None);
  ASSERT_EQ(sys_call(10, layout9(8, 4)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].op, VorimelOp::BlendKeyed);
  EXPECT_EQ(requests[0].key, 0x7C00u);
  EXPECT_EQ(requests[0].alpha, 56);
  ASSERT_EQ(sys_call(10, layout9(8, 16)), Error::None);
  ASSERT_EQ(sys->commands.size(), 1u);
  EXPECT_EQ(sys->commands[0].type, 3);
  EXPECT_EQ(sys_command_field(sys->commands[0], 8), 0x7C00u);
}

TEST_F(Slots, VmMaskBounds) {
  start(GameId::Vorimel);
  record_requests();
  sys->vm->services.text_command_execute = [](void* ctx, GameVmState&, const HostRequest& r) {
    if (r.kind == HostRequestKind::VmDiagnostic)
      static_cast<SysRig*>(ctx)->diagnostics.push_back(*r.diagnostic);
    return Error::None;
  };
  const uint32_t size = static_cast<uint32_t>(sys->memory.size);
  // A 4 x 2 mask ending at the image's end is accepted.
  ASSERT_EQ(sys_call(10, layout9(10, size - 12)), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].vm_offset, uint64_t{size} - 8);
  // One byte more: "Invalid mask pointer", fatal.
  EXPECT_EQ(sys_call(10, layout9(10, size - 11)), Error::FatalExitReturned);
  ASSERT_EQ(sys->diagnostics.size(), 1u);
  EXPECT_EQ(sys->diagnostics[0].runtime_record[15], 19);
  // A width x height past 32 bits.
  Params big = Params().num(10).num(0).num(0).num(65535).num(65535).num(10).num(0).num(0).num(11).num(0);
  EXPECT_EQ(sys_call(10, big), Error::MaskSizeOverflow);
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Slots, TextInputCopyAndCompare) {
  for (GameId g : {GameId::Vorimel, GameId::Sirenhal}) {
    SCOPED_TRACE(static_cast<int>(g));
    start(g);
    record_requests();
    ASSERT_EQ(sys_call(23, Params().num(0)), Error::None);
    EXPECT_EQ(d.state.ime_accepting, 1);
    vorimel_ime_commit(d, "ABCDE");
    std::memcpy(&vm(5000), "AB\0\xEE\xEE\xEE", 6);
    ASSERT_EQ(sys_call(23, Params().num(3).num(5000).num(3)), Error::None);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&vm(5000)), 6), std::string("ABC\0\0\xEE", 6));
    EXPECT_EQ(var16(), 3);
    EXPECT_EQ(static_cast<int32_t>(var32()), -0x43);
    ASSERT_EQ(sys_call(23, Params().num(3).num(6000).num(0)), Error::None);
    EXPECT_EQ(vm(6000), 0);
    EXPECT_EQ(vm(6001), 0);
    EXPECT_EQ(var16(), 0);
    // Compare: equal 0; a prefix of the text: the negated next byte.
    std::memcpy(&vm(7000), "ABCDE", 6);
    ASSERT_EQ(sys_call(23, Params().num(6).num(7000)), Error::None);
    EXPECT_EQ(var16(), 0);
    std::memcpy(&vm(7000), "ABC", 4);
    ASSERT_EQ(sys_call(23, Params().num(6).num(7000)), Error::None);
    EXPECT_EQ(var16(), static_cast<uint16_t>(-'D'));
    ASSERT_EQ(sys_call(23, Params().num(7)), Error::None);
    EXPECT_EQ(var16(), 2);
    again();
  }
  // sirenhal past the end of VM memory: nothing written, both results kept.
  start(GameId::Sirenhal);
  record_requests();
  ASSERT_EQ(sys_call(23, Params().num(0)), Error::None);
  vorimel_ime_commit(d, "ABCDE");
  const uint32_t at = static_cast<uint32_t>(sys->memory.size - 2);
  vm(at) = 'X';
  vm(at + 1) = 0;
  ASSERT_EQ(sys_call(23, Params().num(3).num(at).num(3)), Error::None);
  EXPECT_EQ(vm(at), 'X');
  EXPECT_EQ(var16(), 3);
  EXPECT_EQ(var32(), static_cast<uint32_t>('X' - 'A'));
  // vorimel refuses the same copy as a whole.
  again();
  start(GameId::Vorimel);
  record_requests();
  EXPECT_EQ(sys_call(23, Params().num(3).num(at).num(3)), Error::OutOfBounds);
  EXPECT_EQ(sys_call(23, Params().num(3).num(0).num(0xFFFFFFFE)), Error::InvalidImeOutput);
}

}  // namespace
}  // namespace kz3::testing
