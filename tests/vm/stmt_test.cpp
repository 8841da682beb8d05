// Tests of single statements: assignments, jumps, text kinds, MES calls,
// Util numbers, menus of kzw, rkt scopes, the nesting guard and the
// backlog ring.
#include <pthread.h>

#include <cstring>

#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::code;
using test::rkt_script;
using test::VmFixture;

// Runs `bytes` as statements from the start of the code.
Error run(VmFixture& f, const std::vector<uint8_t>& bytes) {
  f.place(bytes);
  f.vm->reader.ip = 0;
  return vm_frame_step(*f.vm);
}

TEST(VmStmt, Assignments) {
  VmFixture a(GameId::Vorimel);
  const MemoryLayout& l = *a.desc.layout;
  ASSERT_EQ(run(a, code(0x03, 0x05, 0x00, 0xF1, 0x2C, 0x01, 0xFF, 0x01, 0x07, 0xFF, 0x00, 0x00)),
            Error::None);
  EXPECT_EQ(a.bytes[l.flag_area_offset + 5], 0x2C);
  EXPECT_EQ(a.bytes[l.flag_area_offset + 6], 7);
  ASSERT_EQ(run(a, code(0x04, 0x03, 0xF2, 0x70, 0x11, 0x01, 0x00, 0xFF, 0x00, 0x00)), Error::None);
  EXPECT_EQ(a.u16(l.var16_base + 6), 4464);  // set_var16_const8: low 16 bits
  VmFixture p(GameId::Pallowen);
  const MemoryLayout& pl = *p.desc.layout;
  // set_var16_const16_kzw (0A) index 3, 70000, then 0xFF; end 0xFF.
  ASSERT_EQ(run(p, code(0x0A, 0x03, 0x00, 0xF2, 0x70, 0x11, 0x01, 0x00, 0xFF, 0xFF, 0xFF)),
            Error::None);
  EXPECT_EQ(p.u16(pl.var16_base + 6), 0xFFFF);
  // set_flag_const16_kzw (05) index 3, values 20 and 2.
  ASSERT_EQ(run(p, code(0x05, 0x03, 0x00, 0x14, 0xFF, 0x02, 0xFF, 0xFF, 0xFF)), Error::None);
  EXPECT_EQ(p.bytes[pl.flag_area_offset + 1] & 0x0F, 15);
  EXPECT_EQ(p.bytes[pl.flag_area_offset + 2] >> 4, 2);
}

TEST(VmStmt, OutOfImageStoresRaiseTheirDiagnostic) {
  VmFixture f(GameId::Vorimel);
  const MemoryLayout& l = *f.desc.layout;
  // ptr32_set8 (0A in column C is ptr32_set8): vexa. Use vorimel's 32-bit
  // variable 0 = 0xFFFFFFF0 and index 0x20: the sum passes 4 GiB and must
  // not wrap to 0x10.
  VmFixture v(GameId::Vexa);
  const MemoryLayout& vl = *v.desc.layout;
  v.bytes[vl.var32_base + 0] = 0xF0;
  v.bytes[vl.var32_base + 1] = 0xFF;
  v.bytes[vl.var32_base + 2] = 0xFF;
  v.bytes[vl.var32_base + 3] = 0xFF;
  EXPECT_EQ(run(v, code(0x0A, 0x20, 0xFF, 0x01, 0x07, 0xFF, 0x00, 0x00)), Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(v.diags.back().kind), "ptr32_set8");
  EXPECT_EQ(v.bytes[0x10], 0);
  // A negative expr index is refused before any store.
  EXPECT_EQ(run(f, code(0x05, 0xF2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0x00, 0x00)),
            Error::PointerOffsetOverflow);
  (void)l;
}

TEST(VmStmt, JumpsAndSkips) {
  VmFixture f(GameId::Vorimel);
  const MemoryLayout& l = *f.desc.layout;
  // jz 2 -> 12 (set flag 0 = 9 skipped), then set flag 1 = 1, end.
  std::vector<uint8_t> s = code(0x09, 0x02, 0xFF, 0x0F, 0x00, 0x00, 0x00,  // jz -> 15
                                0x03, 0x00, 0x00, 0x09, 0xFF, 0x00, 0x00, 0x00,
                                0x03, 0x01, 0x00, 0x01, 0xFF, 0x00, 0x00);
  ASSERT_EQ(run(f, s), Error::None);
  EXPECT_EQ(f.bytes[l.flag_area_offset + 0], 0);
  EXPECT_EQ(f.bytes[l.flag_area_offset + 1], 1);
  s[1] = 0x01;  // jz 1 falls through: the store runs, then end at 14.
  f.bytes[l.flag_area_offset + 1] = 0;
  ASSERT_EQ(run(f, s), Error::None);
  EXPECT_EQ(f.bytes[l.flag_area_offset + 0], 9);
  EXPECT_EQ(f.bytes[l.flag_area_offset + 1], 0);
}

TEST(VmStmt, TextKindsKeepTheirFirstByte) {
  VmFixture f(GameId::Selvarinth2);
  f.place(code(0x41, 0x42, 0x00, 0x88, 0x9F, 0x41, 0x00, 0x00));
  f.vm->reader.ip = 0;
  StatementStep s = vm_exec_statement(*f.vm);
  ASSERT_EQ(s.error, Error::None);
  EXPECT_EQ(f.vm->recent[0].kind, 4);  // str_no_log
  EXPECT_EQ(f.log[0].text, "AB");
  s = vm_exec_statement(*f.vm);
  ASSERT_EQ(s.error, Error::None);
  EXPECT_EQ(f.vm->recent[1].kind, 1);  // txt_no_log
  // A TXT text ends at the first byte that is not a lead byte.
  EXPECT_EQ(f.log[3].text, "\x88\x9F");
  EXPECT_EQ(f.log[3].kind, 3);
  EXPECT_EQ(f.vm->reader.ip, 5u);
  // A STR text ends before a lead byte, which is left for the next one.
  f.log.clear();
  f.place(code(0x41, 0x82, 0xA0, 0x00, 0x00));
  f.vm->reader.ip = 0;
  ASSERT_EQ(vm_exec_statement(*f.vm).error, Error::None);
  EXPECT_EQ(f.log[0].text, "A");
  EXPECT_EQ(f.vm->reader.ip, 1u);
}

TEST(VmStmt, MesCallStackHolds128Frames) {
  VmFixture f(GameId::Vorimel);
  // Each script calls itself: mescall (0D) "A.MES".
  ASSERT_EQ(f.load("A.MES", code(0x0D, 0x01, "A.MES", 0x00, 0x00, 0x00)), Error::None);
  f.on_host = nullptr;
  EXPECT_EQ(vm_frame_step(*f.vm), Error::MesCallStackOverflow);
  EXPECT_EQ(f.vm->mes_depth, 128);
  for (int i = 0; i < 128; ++i) EXPECT_STREQ(f.vm->mes_frames[i].name, "A.MES") << i;
}

TEST(VmStmt, RktMesCallGivesTheCallerItsCodeBack) {
  VmFixture f(GameId::SelvarinthRkt);
  f.util_names[5] = "util_five";
  const uint32_t data = f.desc.layout->file_data_offset;
  // Column F: mescall 0F, mesjmp 0E, util 12 (Util 5). The callee's table
  // is shorter than the caller's, so their code starts differ.
  const std::vector<uint8_t> util5 = code(0x12, 0x02, 0x05, 0xFF, 0x00);
  std::vector<uint8_t> a = code(0x0F, 0x01, "B.MES", 0x00, 0x00);
  a.insert(a.end(), util5.begin(), util5.end());
  a.push_back(0x00);
  f.files["B.MES"] = rkt_script(0, code(0x00));
  ASSERT_EQ(f.load("A.MES", rkt_script(2, a)), Error::None);
  // Normal return: the caller goes on after its mescall, on its own code.
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  EXPECT_EQ(f.values(102), std::vector<uint32_t>{5});
  EXPECT_EQ(f.vm->code_base, data + 12);
  EXPECT_EQ(f.vm->reader.ip, 14u);  // on the end opcode after Util 5
  EXPECT_STREQ(reinterpret_cast<const char*>(f.bytes.data()), "A.MES");
  EXPECT_EQ(f.vm->mes_depth, 0);

  // The callee jumps to C (one sub): the interrupt stops the return after
  // the caller's code slice and base are back, with C still loaded; the
  // restart then runs C from its first code byte.
  f.files["B.MES"] = rkt_script(0, code(0x0E, 0x01, "C.MES", 0x00, 0x00, 0x00));
  f.files["C.MES"] = rkt_script(1, code(0x12, 0x02, 0x05, 0xFF, 0x00, 0x00));
  ASSERT_EQ(f.load("A.MES", rkt_script(2, a)), Error::None);
  f.vm->reader.ip = 0;
  f.log.clear();
  std::vector<std::pair<uint16_t, uint32_t>> bases;  // at each input step
  f.on_host = [&](const HostRequest& r) {
    if (r.kind == HostRequestKind::InputStep) bases.push_back({f.vm->mes_depth, f.vm->code_base});
    return Error::None;
  };
  ASSERT_EQ(vm_frame_step(*f.vm), Error::None);
  const std::vector<std::pair<uint16_t, uint32_t>> want = {
      {1, data + 8}, {0, data + 12}, {0, data + 8}};
  EXPECT_EQ(bases, want);
  EXPECT_EQ(f.values(102), std::vector<uint32_t>{5});
  EXPECT_STREQ(reinterpret_cast<const char*>(f.bytes.data()), "C.MES");
}

TEST(VmStmt, UtilNumbers) {
  VmFixture sud(GameId::SudrevikSp);
  sud.util_names[0] = "util_zero";
  // rkt column F: util is 0x12 (44). Params: number 601 (F1 59 02).
  ASSERT_EQ(run(sud, code(0x12, 0x02, 0xF1, 0x59, 0x02, 0xFF, 0x00, 0x00)), Error::None);
  ASSERT_FALSE(sud.log.empty());
  EXPECT_EQ(sud.log[0].kind, 102);
  EXPECT_EQ(sud.log[0].text, "util_zero");
  EXPECT_EQ(sud.log[0].value, 601u);
  VmFixture vexa(GameId::Vexa);
  vexa.util_names[0] = "util_zero";
  EXPECT_EQ(run(vexa, code(0x12, 0x02, 0xF1, 0x59, 0x02, 0xFF, 0x00, 0x00)),
            Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(vexa.diags.back().kind), "utility_number");
  EXPECT_EQ(run(vexa, code(0x12, 0x00, 0x00)), Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(vexa.diags.back().kind), "utility_empty");
}

TEST(VmStmt, KzwMenuNumberAndRktScopes) {
  VmFixture p(GameId::Pallowen);
  EXPECT_EQ(run(p, code(0x13, 0x05, 0xFF, 0, 0, 0, 0, 0xFF)), Error::FatalExitRequested);
  EXPECT_EQ(vm_op_kind_name(p.diags.back().kind), "menu_number");
  VmFixture r(GameId::SelvarinthRkt);
  GameVmState& vm = *r.vm;
  // Nine pushes, each after defining procedure 1 at a distinct IP.
  for (uint32_t i = 0; i < 9; ++i) {
    vm.procedures.entries[1].code = r.bytes.data();
    vm.procedures.entries[1].ip = 100 + i;
    ASSERT_EQ(vm_stmt_dispatch(vm, 79), Error::None);
    EXPECT_EQ(vm.procedures.entries[1].code, nullptr);
  }
  EXPECT_EQ(vm.rkt_scope_depth, 8);
  ASSERT_EQ(vm_stmt_dispatch(vm, 80), Error::None);
  EXPECT_EQ(vm.procedures.entries[1].ip, 107u);  // the eighth saved table
  EXPECT_EQ(vm.rkt_scope_depth, 7);
}

struct Deep {
  VmFixture* f;
  uint32_t n;
  Error result;
};

void* deep_run(void* arg) {
  Deep& d = *static_cast<Deep*>(arg);
  VmFixture& f = *d.f;
  const MemoryLayout& l = *f.desc.layout;
  // proc 0: var16[0] -= 1; jz (var16[0] != 0) -> end; call 0; end.
  std::vector<uint8_t> proc = code(0x04, 0x00, 0x80, 0x00, 0x01, 0xE1, 0xFF, 0x00,  //
                                   0x09, 0x80, 0x00, 0x00, 0xF0, 0xFF);
  const uint32_t body = 7;
  const uint32_t end = body + static_cast<uint32_t>(proc.size()) + 4 + 5;
  proc.insert(proc.end(), {static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), 0, 0});
  proc.insert(proc.end(), {0x0F, 0x02, 0x00, 0xFF, 0x00});  // call 0
  proc.push_back(0x00);
  std::vector<uint8_t> s = code(0x12, 0x00, 0xFF);
  const uint32_t after = body + static_cast<uint32_t>(proc.size());
  s.insert(s.end(), {static_cast<uint8_t>(after), static_cast<uint8_t>(after >> 8), 0, 0});
  s.insert(s.end(), proc.begin(), proc.end());
  s.insert(s.end(), {0x0F, 0x02, 0x00, 0xFF, 0x00, 0x00});  // call 0; end
  f.bytes[l.var16_base] = static_cast<uint8_t>(d.n);
  f.bytes[l.var16_base + 1] = static_cast<uint8_t>(d.n >> 8);
  f.place(s);
  f.vm->reader.ip = 0;
  d.result = vm_frame_step(*f.vm);
  return nullptr;
}

Error run_deep(uint32_t n) {
  VmFixture f(GameId::Vorimel);
  Deep d{&f, n, Error::None};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 16u << 20);
  pthread_t t;
  EXPECT_EQ(pthread_create(&t, &attr, deep_run, &d), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return d.result;
}

TEST(VmStmt, NestedRunsStopAt1024) {
  // The top-level run and 1,023 nested procedure runs pass; one more is
  // refused instead of overflowing the engine thread's stack.
  EXPECT_EQ(run_deep(1023), Error::None);
  EXPECT_EQ(run_deep(1024), Error::ControlStackOverflow);
}

TEST(VmBacklog, OverflowKeepsTheEntryAndItsNeighbour) {
  VmFixture f(GameId::Vorimel);
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[5] = 0x10;
  masks.masks[6] = 0x20;
  masks.masks[7] = 0x40;
  f.mem.masks = &masks;
  f.set_flags(0x70);
  BacklogRing ring;
  ring.memory = &f.mem;
  f.bytes[kVmBacklogBuffers + kVmBacklogBufferSize] = 0x5A;
  for (int i = 0; i < 2047; ++i) ASSERT_EQ(backlog_push_byte_ring(ring, 'x'), Error::None) << i;
  EXPECT_EQ(backlog_push_byte_ring(ring, 'y'), Error::BacklogOverflow);
  EXPECT_EQ(ring.entries[0].length, 2047u);
  EXPECT_EQ(f.bytes[kVmBacklogBuffers + 2046], 'x');
  EXPECT_EQ(f.bytes[kVmBacklogBuffers + 2047], 0);
  EXPECT_EQ(f.bytes[kVmBacklogBuffers + kVmBacklogBufferSize], 0x5A);
  // The readers log every byte they read while masks 5 and 7 are set.
  VmServiceContext ctx;
  BacklogRing ring2;
  ring2.memory = &f.mem;
  ctx.backlog = &ring2;
  f.vm->reader.backlog_push_byte = backlog_push_byte;
  f.vm->reader.service_context = &ctx;
  f.place(code(0x05, 0x07, 0xE0, 0xFF));
  f.vm->reader.ip = 0;
  EXPECT_EQ(vm_eval_kzw(f.vm->reader).value, 12u);
  EXPECT_EQ(ring2.entries[0].length, 4u);
  EXPECT_EQ(f.bytes[kVmBacklogBuffers + 3], 0xFF);
}

TEST(VmBacklog, EntryOperations) {
  VmFixture f(GameId::Vorimel);
  FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[5] = 0x10;
  masks.masks[6] = 0x20;
  masks.masks[7] = 0x40;
  f.mem.masks = &masks;
  f.set_flags(0x10);
  BacklogRing ring;
  ring.memory = &f.mem;
  ASSERT_EQ(backlog_entry_end(ring), Error::None);  // mask 6 clear: nothing
  EXPECT_EQ(ring.head, 0u);
  for (uint32_t i = 0; i < 64; ++i) {
    ASSERT_EQ(backlog_entry_begin(ring), Error::None);
    ASSERT_EQ(backlog_entry_begin(ring), Error::None);  // open: nothing
    ASSERT_EQ(backlog_entry_end(ring), Error::None);
  }
  EXPECT_EQ(ring.head, 0u);
  EXPECT_EQ(ring.oldest, 0u);
  ASSERT_EQ(backlog_entry_begin(ring), Error::None);
  EXPECT_EQ(ring.oldest, 1u);  // the oldest entry was dropped
}

}  // namespace
}  // namespace kz3
