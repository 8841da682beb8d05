// The system calls: what each takes off the stack, the rows of an empty
// stack, the registers, the flag fill, script loads by name, the pause and
// sounds.
#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

// Pushes `values` (1 to 7 under them as markers), then runs instruction 24
// with `n` on top, and answers the system call's error.
Error call(VmRig& rig, std::vector<int32_t> values, int32_t n) {
  Script s;
  for (int32_t m = 1; m <= 7; ++m) s.push(m);
  for (int32_t v : values) s.push(v);
  s.push(n).op(24);
  rig.mount_start(s, {{"SE.WAV", bytes_of("RIFF-bytes")}});
  return rig.run();
}

const std::vector<int32_t> kMarkers = {1, 2, 3, 4, 5, 6, 7};
std::vector<int32_t> markers_but(size_t removed) {
  return std::vector<int32_t>(kMarkers.begin(), kMarkers.end() - static_cast<long>(removed));
}

TEST(Selvar21Syscalls, WhatEachCallTakesOffTheStack) {
  struct Case {
    const char* what;
    std::vector<int32_t> pushed;  // after the markers, before N; the last is s
    int32_t n;
    size_t markers_taken;  // how many markers the call took besides `pushed`
  } cases[] = {
      {"N = 4 pops only N", {}, 4, 0},
      {"N = 2 pops one more", {}, 2, 1},
      {"N = 3 pops s", {9}, 3, 0},
      {"N = 27 pops nothing", {}, 27, 0},
      {"N = 0 pops nothing", {}, 0, 0},
      {"N = 30 pops nothing", {}, 30, 0},
      {"N = 11, s = 3 pops s", {3}, 11, 0},
      {"N = 11, s = 0 pops 1", {0}, 11, 1},
      {"N = 12, s = 5 pops 1", {5}, 12, 1},
      {"N = 13, s = 2 pops 2", {2}, 13, 2},
      {"N = 14, s = 0 pops 4", {0}, 14, 4},
      {"N = 14, s = 12 pops 1", {12}, 14, 1},
      {"N = 19, s = 0 pops 5", {0}, 19, 5},
      {"N = 19, s = 28 pops 1", {28}, 19, 1},
      {"N = 20, s = 0 pops 2", {0}, 20, 2},
      {"N = 26, s = 4 pops 1", {4}, 26, 1},
      {"N = 28, s = 7 pops 2", {7}, 28, 2},
      {"N = 29, s = 12 with x = 2 pops 1 more", {2, 12}, 29, 1},
      {"N = 29, s = 12 with x = 3", {3, 12}, 29, 0},
      {"N = 29, s = 18 with x = 10 pops 1 more", {10, 18}, 29, 1},
      {"N = 29, s = 18 with x = 1 pops a value", {1, 18}, 29, 1},
      {"N = 29, s = 16 pops 1", {16}, 29, 1},
      {"N = 21, s = 5 pops the name", {5}, 21, 1},
      {"N = 15, s = 3 pops 2", {3}, 15, 2},
      {"N = 1, s = 6 pops 1", {6}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    ASSERT_EQ(call(rig, c.pushed, c.n), Error::None);
    EXPECT_EQ(stack_numbers(rig.vm()), markers_but(c.markers_taken));
  }
}

TEST(Selvar21Syscalls, RegistersFlagsAndRedraw) {
  {
    VmRig rig;
    ASSERT_EQ(call(rig, {20, 40, 0}, 10), Error::None);
    EXPECT_EQ(rig.vm().system[30].number, 20);
    EXPECT_EQ(rig.vm().system[31].number, 40);
  }
  {
    VmRig rig;
    ASSERT_EQ(call(rig, {300, 5000, 4090, 14}, 14), Error::None);
    for (size_t i = 0; i < 4096; ++i) EXPECT_EQ(rig.vm().flags[i], i >= 4090 ? 44 : 0) << i;
  }
  {
    VmRig rig;
    ASSERT_EQ(call(rig, {1, 10, 10, 14}, 14), Error::None);
    ASSERT_EQ(call(rig, {1, 3, -5, 14}, 14), Error::None);
    for (size_t i = 0; i < 4096; ++i) EXPECT_EQ(rig.vm().flags[i], i < 3 ? 1 : 0) << i;
  }
  {
    VmRig rig;
    rig.vm().redraw_pending = 0;
    ASSERT_EQ(call(rig, {1}, 20), Error::None);
    EXPECT_EQ(rig.vm().redraw_pending, 1);
  }
}

TEST(Selvar21Syscalls, AnEmptyStackAtTheSubFunction) {
  struct Case {
    int32_t n;
    std::function<void(Selvarinth2021Vm&)> check;
  } cases[] = {
      {10, [](Selvarinth2021Vm& vm) {
         EXPECT_EQ(vm.system[30].number, 0);
         EXPECT_EQ(vm.system[31].number, 0);
       }},
      {20, [](Selvarinth2021Vm& vm) { EXPECT_EQ(vm.redraw_pending, 1); }},
      {1, [](Selvarinth2021Vm& vm) { EXPECT_EQ(vm.choice_count, 0u); }},
      // No row for an empty stack: nothing, not a jump to the empty name.
      {21, [](Selvarinth2021Vm& vm) { EXPECT_EQ(vm.frame_count, 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    VmRig rig;
    Script s;
    const auto after = s.label();
    s.push(3).jump(27, after).op(1).place(after);  // one choice
    s.push(c.n).op(24).push(7);
    rig.mount_start(s);
    rig.vm().redraw_pending = 0;
    ASSERT_EQ(selvarinth2021_jump_script(rig.vm(), "START.MES"), Error::None);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(selvarinth2021_vm_step(rig.vm()), Error::None);
    ASSERT_EQ(rig.vm().stack_depth, 0u);
    c.check(rig.vm());
  }
}

TEST(Selvar21Syscalls, ScriptsByName) {
  VmRig rig;
  Script s;
  s.push(0).push(21).op(24);  // 21/0 with nothing left: the empty name
  rig.mount_start(s);
  EXPECT_EQ(rig.run(), Error::ScriptNotFound);

  VmRig named;
  Script start, next;
  start.push("NEXT.MES").push(1).push(21).op(24).push(2);
  next.push(1);
  named.mount_start(start, {{"NEXT.MES", next.finish()}});
  ASSERT_EQ(named.run(), Error::None);
  EXPECT_EQ(stack_numbers(named.vm()), (std::vector<int32_t>{1, 2}));  // a call comes back
}

TEST(Selvar21Syscalls, ThePauseShowsTheScreenFirst) {
  struct Case {
    int32_t s, ms;
    std::vector<uint32_t> delays;
    std::vector<uint8_t> presents;
  } cases[] = {
      {0, 2000, {500}, {1}},  // forced, then at most 500 ms
      {1, 30, {30}, {1}},
      {0, 0, {}, {}},
      {0, -5, {}, {}},
      {2, 100, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    VmRig rig;
    rig.vm().redraw_pending = 1;
    ASSERT_EQ(call(rig, {9, c.ms, c.s}, 28), Error::None);
    EXPECT_EQ(rec().delays, c.delays);
    EXPECT_EQ(rec().presented, c.presents);
    EXPECT_EQ(rig.vm().redraw_pending, c.presents.empty() ? 1 : 0);
  }
}

TEST(Selvar21Syscalls, Sounds) {
  VmRig rig;
  Script s;
  // 15/1 with a loop flag; 16/1 takes none; a missing name does nothing.
  s.push(1).push("SE.WAV").push(1).push(15).op(24);
  s.push(1).push("se.wav").push(1).push(16).op(24);
  s.push(0).push("NONE.WAV").push(1).push(15).op(24);
  s.push(0).push(0).push(3).push(17).op(24);
  rig.mount_start(s, {{"SE.WAV", bytes_of("RIFF-bytes")}});
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_EQ(rec().sounds, (std::vector<std::string>{"RIFF-bytes+loop", "RIFF-bytes"}));
  EXPECT_EQ(rec().stops, 1);
  EXPECT_EQ(stack_numbers(rig.vm()), (std::vector<int32_t>{1}));  // 16/1 left its flag
}

}  // namespace
}  // namespace kz3::selvar21_test
