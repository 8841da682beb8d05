// The interpreter: the instructions' index tests, stores, arithmetic and
// strings, absent operands and the stack's bounds; frames: jumps, calls,
// procedures with their arguments and locals, the library script, names
// and the frame limit; code that stays alive while anything runs it; and
// runs of steps against single steps.
#include <climits>
#include <cstring>

#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

// Needs at least one value on the stack: with a depth of 0 the unsigned subtraction would index
// far outside the array.
std::string top_text(const Selvarinth2021Vm& vm) {
  const Selvarinth2021Value& v = vm.stack[vm.stack_depth - 1];
  return std::string(selvarinth2021_text(v));
}

// One row of the table. `before` may be null and prepares the machine ahead of the run, `code`
// writes the instructions, and `check` reads the machine once the run has ended. Values are pushed
// in reading order: a store has its value first and its index on top, a subtraction or division
// its left side first.
struct InstructionCase {
  const char* what;
  std::function<void(Selvarinth2021Vm&)> before;
  std::function<void(Script&)> code;
  std::function<void(const Selvarinth2021Vm&)> check;
};

TEST(Selvar21Instructions, Table) {
  // In the first row, 2 replaces an index by the flag stored there. The valid indexes are 0 to
  // 4,095, so 4,096 and -1 both lie outside, and each must still leave a 0 on the stack: 0, 5, 0.
  const InstructionCase cases[] = {
      {"2 at 4,096 gives 0, at 4,095 the flag",
       [](Selvarinth2021Vm& vm) { vm.flags[4095] = 5; },
       [](Script& s) { s.push(4096).op(2).push(4095).op(2).push(-1).op(2); },
       [](const Selvarinth2021Vm& vm) { EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{0, 5, 0})); }},
      {"12 at -1 stores nothing, 200 stores 15, -3 stores 0",
       [](Selvarinth2021Vm& vm) { vm.flags[8] = 4; },
       [](Script& s) { s.push(9).push(-1).op(12).push(200).push(7).op(12).push(-3).push(8).op(12); },
       [](const Selvarinth2021Vm& vm) {
         // The value is limited to the range 0 to 15, not cut to its low four bits: 200 would
         // otherwise leave 8 here, and -3 would leave 13 in the next flag.
         EXPECT_EQ(vm.flags[7], 15);
         EXPECT_EQ(vm.flags[8], 0);
         // Flag 7 is the one flag that may be set now. If the store at -1 had put its 9 into some
         // other flag, the count would be 2.
         int set = 0;
         for (uint8_t f : vm.flags) set += f != 0;
         EXPECT_EQ(set, 1);
       }},
      {"13 of 70,000 stores 4,464, of -5 stores 0",
       [](Selvarinth2021Vm& vm) { vm.words[2] = 9; },
       [](Script& s) { s.push(70000).push(1).op(13).push(-5).push(2).op(13).push(1).push(256).op(13); },
       [](const Selvarinth2021Vm& vm) {
         // Positive values keep their low 16 bits, 70,000 - 65,536 = 4,464, while a negative one
         // becomes 0: plain truncation would turn -5 into 65,531.
         EXPECT_EQ(vm.words[1], 4464);
         EXPECT_EQ(vm.words[2], 0);
       }},
      {"8 at 32,767 reads the last two bytes, 32,768 gives 0",
       [](Selvarinth2021Vm& vm) {
         // Words are read low byte first, so these two bytes make 0x1234. They are word 32,767,
         // which starts at byte 2 x 32,767 = 65,534.
         vm.memory[65534] = 0x34;
         vm.memory[65535] = 0x12;
       },
       [](Script& s) { s.push(32767).op(8).push(32768).op(8).push(16383).op(9).push(65535).op(7); },
       [](const Selvarinth2021Vm& vm) {
         // Three widths view the same bytes. Double word 16,383 covers bytes 65,532 to 65,535, and
         // its upper half is the word 0x1234, hence 0x12340000; byte 65,535 alone is 0x12. Word
         // 32,768 would begin at byte 65,536, past the end.
         EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{0x1234, 0, 0x12340000, 0x12}));
       }},
      {"17, 18 and 19 store bytes, words and double words",
       nullptr,
       [](Script& s) {
         // The index counts elements of the store's own width: word 2 lies at bytes 4 and 5,
         // double word 2 at bytes 8 to 11. 0x1FF and 0x12345 are wider than their places, so just
         // their low 8 and 16 bits arrive.
         s.push(0x1FF).push(3).op(17).push(0x12345).push(2).op(18).push(-2).push(2).op(19);
         // Each index is one past the last for its width: all three places would start at byte
         // 65,536.
         s.push(1).push(65536).op(17).push(1).push(32768).op(18).push(1).push(16384).op(19);
       },
       [](const Selvarinth2021Vm& vm) {
         EXPECT_EQ(vm.memory[3], 0xFF);
         EXPECT_EQ(vm.memory[4], 0x45);
         EXPECT_EQ(vm.memory[5], 0x23);
         // -2 is 0xFFFFFFFE, stored low byte first: FE at byte 8, then FF three times.
         for (int i = 8; i < 12; ++i) EXPECT_EQ(vm.memory[i], i == 8 ? 0xFE : 0xFF);
       }},
      {"52 joins strings, keeps the one text beside a number, adds numbers wrapping",
       nullptr,
       [](Script& s) { s.push("abc").push("de").op(52).push(5).push("x").op(52).push(INT_MAX).push(1).op(52); },
       [](const Selvarinth2021Vm& vm) {
         ASSERT_EQ(vm.stack_depth, 3u);
         EXPECT_EQ(std::string(selvarinth2021_text(vm.stack[0])), "abcde");
         EXPECT_EQ(vm.stack[0].kind, kSelvarinth2021String);
         // A number beside a string adds no digits to the text: 5 and "x" give "x", not "5x".
         EXPECT_EQ(std::string(selvarinth2021_text(vm.stack[1])), "x");
         // Signed overflow is undefined in C++, so the interpreter cannot add with a plain int32_t
         // sum and still promise this wrap from INT_MAX to INT_MIN.
         EXPECT_EQ(vm.stack[2].number, INT_MIN);
         EXPECT_EQ(vm.stack[2].kind, kSelvarinth2021Number);
       }},
      {"52 with one value on the stack adds the zero value",
       nullptr,
       [](Script& s) { s.push(5).op(52).op(52); },
       [](const Selvarinth2021Vm& vm) { EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{5})); }},
      {"52 keeps 255 bytes of a joined text",
       nullptr,
       [](Script& s) { s.push(std::string(200, 'a')).push(std::string(200, 'b')).op(52); },
       [](const Selvarinth2021Vm& vm) {
         // All 200 bytes of the first text and 255 - 200 = 55 of the second.
         EXPECT_EQ(top_text(vm), std::string(200, 'a') + std::string(55, 'b'));
       }},
      {"55 and 56 truncate toward zero; divisor 0 gives 0; the one overflow wraps",
       nullptr,
       [](Script& s) {
         // 55 divides and 56 gives the remainder: 7 / -2 is -3, not the -4 of rounding down, and
         // -7 % 2 is -1, with the sign of the left side.
         s.push(7).push(-2).op(55).push(-7).push(2).op(56).push(7).push(0).op(55).push(7).push(0).op(56);
         // INT_MIN / -1 would be 2,147,483,648, one more than an int32_t holds. C++ leaves the
         // quotient and the remainder undefined here, as it does for a divisor of 0, so these
         // pairs need answers of their own: INT_MIN and 0.
         s.push(INT_MIN).push(-1).op(55).push(INT_MIN).push(-1).op(56);
       },
       [](const Selvarinth2021Vm& vm) {
         EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{-3, -1, 0, 0, INT_MIN, 0}));
       }},
      {"53, 54 wrap; 58 to 65 compare signed",
       nullptr,
       [](Script& s) {
         // INT_MIN - 1 wraps to INT_MAX, and 65,536 x 65,536 = 2^32 leaves 0 in 32 bits.
         s.push(INT_MIN).push(1).op(53).push(65536).push(65536).op(54);
         // 58 and 59 take each value as true or false, so 2 with 0 gives 0 and 1. 60 and 61
         // combine bits: 6 (110) and 3 (011) give 2 and 7.
         s.push(2).push(0).op(58).push(2).push(0).op(59).push(6).push(3).op(60).push(6).push(3).op(61);
         // Read as unsigned, -1 would be the greatest value, and 62 and 63 would swap their
         // answers 1 and 0. The pair 1, 1 shows that 64 counts equality as true.
         s.push(-1).push(1).op(62).push(-1).push(1).op(63).push(1).push(1).op(64).push(0).push(1).op(65);
       },
       [](const Selvarinth2021Vm& vm) {
         EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{INT_MAX, 0, 0, 1, 2, 7, 1, 0, 1, 0}));
       }},
      {"57: n = 100 first gives 19, n = 0 gives 0 and moves the seed",
       nullptr,
       [](Script& s) { s.push(100).op(57).push(0).op(57).push(100).op(57); },
       [](const Selvarinth2021Vm& vm) {
         // The seed after the first call is 1,967,335,287. Its upper half, seed >> 16, is 30,019,
         // and 30,019 % 100 = 19. The number rests on the seed a new machine starts with.
         EXPECT_EQ(stack_numbers(vm)[0], 19);
         EXPECT_EQ(stack_numbers(vm)[1], 0);
         // Each call moves the seed once, to seed x 1,664,525 + 1,013,904,223 modulo 2^32, which
         // uint32_t gives by wrapping. The call with n = 0 must move it too, so the last result
         // comes from the third seed and not from the second.
         const uint32_t second = 1967335287u * 1664525u + 1013904223u;
         const uint32_t third = second * 1664525u + 1013904223u;
         EXPECT_EQ(stack_numbers(vm)[2], static_cast<int32_t>((third >> 16) % 100));
       }},
      {"66 and 67: kinds and contents",
       nullptr,
       [](Script& s) {
         // The kind counts as well as the contents: the number 0 against a string gives 0 under 66
         // and 1 under 67, its opposite. "ab" against "abc" gives 0, so a common beginning is not
         // enough.
         s.push(0).push("").op(66).push("ab").push("ab").op(66).push("ab").push("abc").op(66);
         s.push(3).push(3).op(66).push(0).push("").op(67);
       },
       [](const Selvarinth2021Vm& vm) {
         EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{0, 1, 0, 1, 1}));
       }},
      {"4, 5 and 6 push copies; 14, 15 and 16 store whole values",
       nullptr,
       [](Script& s) {
         s.push("sys").push(3).op(14).push("work").push(255).op(15).push("loc").push(15).op(16);
         // 128 and 16 lie past the ends of their tables. Those loads still push the zero value,
         // which is why five values are on the stack.
         s.push(3).op(4).push(255).op(5).push(15).op(6).push(128).op(4).push(16).op(6);
         // A store past the end must still pop both its values, or the depth would not be 5.
         s.push(1).push(128).op(14);
       },
       [](const Selvarinth2021Vm& vm) {
         ASSERT_EQ(vm.stack_depth, 5u);
         EXPECT_EQ(std::string(selvarinth2021_text(vm.stack[0])), "sys");
         EXPECT_EQ(std::string(selvarinth2021_text(vm.stack[1])), "work");
         EXPECT_EQ(std::string(selvarinth2021_text(vm.stack[2])), "loc");
         EXPECT_EQ(vm.stack[3].kind, kSelvarinth2021Number);
         EXPECT_EQ(vm.stack[4].number, 0);
       }},
      {"20 with three code bytes left only pops",
       nullptr,
       [](Script& s) { s.push(7).push(0).op(20).op(0).op(0).op(0); },
       [](const Selvarinth2021Vm& vm) {
         // The 0 on top would take the jump, but the operand needs four bytes. The condition is
         // popped all the same, and 7 is what remains.
         EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{7}));
         EXPECT_EQ(vm.frame_count, 0u);
       }},
      {"20 jumps on 0 only; 21 always",
       nullptr,
       [](Script& s) {
         const auto a = s.label(), b = s.label(), c = s.label();
         // A label may be used before it is placed. The 1 lets the first 20 fall through to the
         // push of 10; the 0 makes the second skip the push of 20.
         s.push(1).jump(20, a).push(10).place(a).push(0).jump(20, b).push(20).place(b);
         s.jump(21, c).push(30).place(c).push(40);
       },
       [](const Selvarinth2021Vm& vm) { EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{10, 40})); }},
      {"a 513th push is dropped",
       nullptr,
       [](Script& s) {
         for (int i = 1; i <= 513; ++i) s.push(i);
       },
       [](const Selvarinth2021Vm& vm) {
         // The extra push is lost: it neither replaces the top, which stays 512, nor makes the run
         // fail.
         EXPECT_EQ(vm.stack_depth, 512u);
         EXPECT_EQ(vm.stack[511].number, 512);
       }},
      {"an empty stack pops zero values; 254 pops three",
       nullptr,
       [](Script& s) { s.push(1).push(2).push(3).push(4).op(254).op(53).op(254).op(3); },
       [](const Selvarinth2021Vm& vm) { EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{0})); }},
      {"25 and 26 set system values 52 and 54",
       nullptr,
       [](Script& s) { s.op(25).u32(0xFFFFFFFF).op(26).u32(9); },
       [](const Selvarinth2021Vm& vm) {
         // The value comes from the code and not from the stack. Its four bytes are taken as a
         // signed number, so 0xFFFFFFFF arrives as -1.
         EXPECT_EQ(vm.system[52].number, -1);
         EXPECT_EQ(vm.system[54].number, 9);
       }},
      {"255 skips its operand; 50 with its operand cut short pushes nothing",
       nullptr,
       [](Script& s) { s.push(1).op(255).u32(5).push(2).op(50).op(7).op(7); },
       [](const Selvarinth2021Vm& vm) { EXPECT_EQ(stack_numbers(vm), (std::vector<int32_t>{1, 0})); }},
  };
  for (const InstructionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new machine, so that no flags, memory or stack values carry over; the row
    // for 57 also counts on the starting seed.
    VmRig rig;
    // Calling an empty std::function throws, so rows with nullptr must be skipped here.
    if (c.before) c.before(rig.vm());
    Script s;
    c.code(s);
    rig.mount_start(s);
    // A failure here returns from the test, and the rows after it do not run.
    ASSERT_EQ(rig.run(), Error::None);
    c.check(rig.vm());
  }
}

TEST(Selvar21Instructions, TenConvertsItsBytesToCharacters) {
  VmRig rig;
  Script s;
  // 10 reads its text up to a 0 byte. These two bytes become two-byte characters: 0x01 gives
  // 0x829F, and 0x41, which is 0x40 further on, gives 0x82DF.
  s.op(10).bytes(std::string("\x01\x41", 2)).op(0);
  // A Shift-JIS pair is kept; a lead byte with nothing after it ends the text.
  s.op(10).bytes("\x88\x9F\x81").op(0);
  rig.mount_start(s);
  ASSERT_EQ(rig.run(), Error::None);
  ASSERT_EQ(rec().draws.size(), 2u);
  EXPECT_EQ(rec().draws[0].text, "\x82\x9F\x82\xDF");
  EXPECT_EQ(rec().draws[1].text, "\x88\x9F");
  // The message gathers both texts in order, 4 bytes and then 2; the lone lead byte 0x81 leaves no
  // trace in it.
  EXPECT_EQ(std::string(rig.vm().message, rig.vm().message_length), "\x82\x9F\x82\xDF\x88\x9F");
}

// --- Frames ---------------------------------------------------------------------------------

TEST(Selvar21Frames, AJumpInAProcedureDropsEveryFrameAndKeepsItsLocals) {
  VmRig rig;
  Script start, b;
  const auto after = start.label();
  start.push(11).push(0).op(16);            // local 0 = 11
  // 22 defines a procedure, and its operand is the place where the defining code goes on. Without
  // that jump the body would run at once, in the frame of START.MES.
  start.push(0).push(0).jump(22, after);    // procedure 0, no arguments
  start.push(22).push(0).op(16);            // its body: local 0 = 22, then the jump
  start.push("B.MES").sys(21, 0).op(1);
  start.place(after).push(0).op(23).push(99);
  b.push(0).op(6);                          // local 0 as the caller left it
  rig.mount_start(start, {{"B.MES", b.finish()}});
  // The steps are made one at a time here because the frames between them are what is tested.
  ASSERT_EQ(selvarinth2021_jump_script(rig.vm(), "START.MES"), Error::None);
  uint64_t most = 0;
  while (rig.vm().frame_count != 0) {
    most = std::max(most, rig.vm().frame_count);
    ASSERT_EQ(selvarinth2021_vm_step(rig.vm()), Error::None);
    // START.MES has 9 characters and B.MES has 5, so the length tells that the jump has happened.
    if (rig.vm().frame_count == 1 && rig.vm().frames[0].name_length == 5) {
      EXPECT_EQ(std::string(rig.vm().frames[0].name), "B.MES");
    }
  }
  // START.MES and its procedure make 2. A jump that kept the old frames would have reached 3.
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(stack_numbers(rig.vm()), (std::vector<int32_t>{22}));  // 99 never ran
}

TEST(Selvar21Frames, ProcedureArguments) {
  struct Case {
    const char* what;
    // The rows take a count above the values pushed, one above the 16 locals, and a negative one.
    int32_t count;
    int pushed;
    std::vector<int32_t> left;  // the stack after the call: what stayed, then locals 0 to 2 (and 15)
  } cases[] = {
      {"count 3 with one value", 3, 1, {1, 0, 0}},
      {"count 20 pops 20 and keeps 16", 20, 21, {1, 21, 20, 19, 6}},
      {"count -4 takes none", -4, 2, {1, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmRig rig;
    Script s;
    const auto after = s.label();
    s.push(c.count).push(5).jump(22, after);
    // The body pushes its locals so that they can still be read from the stack after its frame has
    // ended.
    s.push(0).op(6).push(1).op(6).push(2).op(6);
    // The call pops 21 down to 2, and the first value popped becomes local 0, so local 15 holds 21
    // - 15 = 6. The values 5 to 2 are popped and lost, and 1 stays on the stack.
    if (c.count == 20) s.push(15).op(6);
    s.op(1).place(after);
    for (int i = 1; i <= c.pushed; ++i) s.push(i);
    s.push(5).op(23);
    rig.mount_start(s);
    ASSERT_EQ(rig.run(), Error::None);
    EXPECT_EQ(stack_numbers(rig.vm()), c.left);
  }
}

TEST(Selvar21Frames, ProceduresRunInTheCodeTheyWereDefinedIn) {
  VmRig rig;
  Script lib, start;
  const auto lib_after = lib.label();
  lib.push(0).push(1).jump(22, lib_after).push(77).op(1).place(lib_after);
  const auto own_after = start.label();
  start.push("LIB.MES").sys(21, 2);         // the library defines procedure 1
  start.push(0).push(2).jump(22, own_after).push(88).op(1).place(own_after);
  // Both calls come from START.MES, but the body of procedure 1 lies in the library's code. Its
  // start, taken as a position in START.MES, would not lead to the 77.
  start.push(1).op(23).push(2).op(23);
  rig.mount_start(start, {{"LIB.MES", lib.finish()}});
  ASSERT_EQ(rig.run(), Error::None);
  EXPECT_EQ(stack_numbers(rig.vm()), (std::vector<int32_t>{77, 88}));
  EXPECT_EQ(rig.vm().procedures[1].library, 1);
  EXPECT_EQ(rig.vm().procedures[2].library, 0);
  // The library frame ended; the library itself is still there.
  ASSERT_NE(rig.vm().library, nullptr);
  // The machine is the one holder left, as no frame runs the library any more.
  EXPECT_EQ(rig.vm().library->holders, 1u);
}

TEST(Selvar21Frames, AFrameBorrowingAReplacedLibraryKeepsRunningIt) {
  VmRig rig;
  Script lib1, lib2, start;
  const auto after = lib1.label();
  lib1.push(0).push(1).jump(22, after);
  lib1.push("LIB2.MES").sys(21, 2);          // the procedure replaces the library...
  lib1.push(5).op(1).place(after);           // ...and goes on in the old one
  lib2.push(6);
  start.push("LIB1.MES").sys(21, 2).push(1).op(23).push(7);
  rig.mount_start(start, {{"LIB1.MES", lib1.finish()}, {"LIB2.MES", lib2.finish()}});
  ASSERT_EQ(rig.run(), Error::None);
  // LIB2.MES runs first and pushes 6, the procedure then resumes in LIB1.MES and pushes 5, and
  // START.MES pushes 7. Had the replacement freed the old code, the 5 would come from freed
  // memory.
  EXPECT_EQ(stack_numbers(rig.vm()), (std::vector<int32_t>{6, 5, 7}));
  ASSERT_NE(rig.vm().library, nullptr);
  EXPECT_EQ(rig.vm().library->holders, 1u);
}

TEST(Selvar21Frames, NamesFramesAndTheirLimit) {
  VmRig rig;
  const std::string long_name(70, 'N');
  Script a;
  a.push(1);
  rig.mount_start(a, {{long_name, a.finish()}, {"A.MES", a.finish()}});
  // The file is found by all 70 characters; just the frame's own copy of the name is shortened.
  ASSERT_EQ(selvarinth2021_call_script(rig.vm(), long_name), Error::None);
  EXPECT_EQ(rig.vm().frames[0].name_length, 63u);
  EXPECT_EQ(std::string(rig.vm().frames[0].name), long_name.substr(0, 63));
  // A call to a missing script is passed over without an error or a frame, whereas the jump
  // further down answers ScriptNotFound.
  EXPECT_EQ(selvarinth2021_call_script(rig.vm(), "MISSING.MES"), Error::None);
  EXPECT_EQ(rig.vm().frame_count, 1u);
  while (rig.vm().frame_count < 32)
    ASSERT_EQ(selvarinth2021_call_script(rig.vm(), "A.MES"), Error::None);
  EXPECT_EQ(selvarinth2021_call_script(rig.vm(), "A.MES"), Error::CallStackOverflow);
  // A library start with every frame taken keeps the library unstarted.
  EXPECT_EQ(selvarinth2021_run_library(rig.vm(), "A.MES"), Error::None);
  EXPECT_EQ(rig.vm().frame_count, 32u);
  ASSERT_NE(rig.vm().library, nullptr);
  // A jump works with all 32 frames taken, since it replaces them and does not add one.
  EXPECT_EQ(selvarinth2021_jump_script(rig.vm(), "A.MES"), Error::None);
  EXPECT_EQ(rig.vm().frame_count, 1u);
  EXPECT_EQ(selvarinth2021_jump_script(rig.vm(), "MISSING.MES"), Error::ScriptNotFound);
  // The failed jump leaves the running frame alone, so the script must be found before any frame
  // is dropped.
  EXPECT_EQ(rig.vm().frame_count, 1u);
}

TEST(Selvar21Frames, ScriptsShorterThanTheirHeaderAreInvalid) {
  VmRig rig;
  // 15 bytes: the counts A and B take the first eight, low byte first, and one byte is lacking
  // before the code's start.
  Bytes tables = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // A = B = 1: code at 16
  Bytes exact = tables;
  exact.push_back(0);  // 16 bytes: an empty code
  rig.mount(0, {{"SHORT.MES", bytes_of("1234567")},
                {"EMPTY.MES", {}},
                {"TABLES.MES", tables},
                {"EXACT.MES", exact}});
  EXPECT_EQ(selvarinth2021_jump_script(rig.vm(), "SHORT.MES"), Error::InvalidScript);
  EXPECT_EQ(selvarinth2021_jump_script(rig.vm(), "EMPTY.MES"), Error::InvalidScript);
  EXPECT_EQ(selvarinth2021_jump_script(rig.vm(), "TABLES.MES"), Error::InvalidScript);
  EXPECT_EQ(selvarinth2021_call_script(rig.vm(), "TABLES.MES"), Error::InvalidScript);
  // Jump, call and library start all have to make the length check.
  EXPECT_EQ(selvarinth2021_run_library(rig.vm(), "SHORT.MES"), Error::InvalidScript);
  ASSERT_EQ(selvarinth2021_jump_script(rig.vm(), "EXACT.MES"), Error::None);
  EXPECT_EQ(rig.vm().frames[0].code_start, 16u);
  // Its code is empty: the first step ends the frame.
  ASSERT_EQ(selvarinth2021_vm_step(rig.vm()), Error::None);
  EXPECT_EQ(rig.vm().frame_count, 0u);
}

// --- Runs of steps ----------------------------------------------------------------------------

// The state two ways of stepping must agree on.
void expect_same_state(const Selvarinth2021Vm& a, const Selvarinth2021Vm& b, const char* when) {
  EXPECT_EQ(a.step_count, b.step_count) << when;
  // ASSERT leaves this helper but not the test that called it. It keeps the loop from comparing
  // frames that one side lacks.
  ASSERT_EQ(a.frame_count, b.frame_count) << when;
  for (uint64_t i = 0; i < a.frame_count; ++i)
    EXPECT_EQ(a.frames[i].position, b.frames[i].position) << when << ", frame " << i;
  ASSERT_EQ(a.stack_depth, b.stack_depth) << when;
  for (uint64_t i = 0; i < a.stack_depth; ++i) {
    EXPECT_EQ(a.stack[i].kind, b.stack[i].kind) << when << ", value " << i;
    EXPECT_EQ(a.stack[i].number, b.stack[i].number) << when << ", value " << i;
    EXPECT_EQ(selvarinth2021_text(a.stack[i]), selvarinth2021_text(b.stack[i])) << when;
  }
  // `words` is an array inside the struct, so sizeof covers all of it, also through a reference.
  EXPECT_EQ(std::memcmp(a.words, b.words, sizeof a.words), 0) << when;
}

// A run of steps makes the steps that single steps make, behind the same
// tests, whatever the run's length: through the hot instructions, additions
// of strings, a procedure's frame and its end, a jump on zero, an operand
// cut short and the end of the last frame.
TEST(Selvar21StepRuns, RunsMakeTheStepsSingleStepsMake) {
  Script s;
  const auto after = s.label(), top = s.label(), done = s.label();
  s.push(0).push(0).jump(22, after);  // procedure 0: words[1] += 2
  s.push(1).op(3).push(2).op(52).push(1).op(13).op(1);
  s.place(after).push(3).push(0).op(13);                         // words[0] = 3
  s.place(top).push(0).op(3).push(-1).op(52).push(0).op(13);     // words[0] -= 1
  s.push(0).op(23);                                              // the procedure
  // A number added to a string leaves the text as it is, so each round leaves one more "AB" on the
  // stack.
  s.push("AB").push(7).op(52).push(2).op(52);                    // a string, twice added to
  // words[0] goes 3, 2, 1, 0, and the 0 takes the jump to `done`: three rounds.
  s.push(0).op(3).jump(20, done).jump(21, top);
  s.place(done).push(9).op(50).bytes("\x01\x02");  // the last push lacks its operand
  // Lengths 2, 3 and 7 end their runs at shifting places, inside the procedure as well as around
  // the jumps. 256 outlasts the script, so its first run meets the end.
  for (uint64_t chunk : {1u, 2u, 3u, 7u, 256u}) {
    SCOPED_TRACE(chunk);
    VmRig runs, steps;
    runs.mount_start(s);
    steps.mount_start(s);
    ASSERT_EQ(selvarinth2021_jump_script(runs.vm(), "START.MES"), Error::None);
    ASSERT_EQ(selvarinth2021_jump_script(steps.vm(), "START.MES"), Error::None);
    // The limit of 400 rounds ends the test if a wrong jump keeps the script from finishing.
    for (int round = 0; round < 400 && steps.vm().frame_count != 0; ++round) {
      uint64_t ran = 0, stepped = 0;
      ASSERT_EQ(selvarinth2021_vm_run(runs.vm(), chunk, &ran), Error::None);
      // Repeats a run's own reasons to stop: its length, no frame left, and the quit byte.
      for (; stepped < chunk && steps.vm().frame_count != 0 && !steps.vm().quit; ++stepped)
        ASSERT_EQ(selvarinth2021_vm_step(steps.vm()), Error::None);
      EXPECT_EQ(ran, stepped);
      expect_same_state(runs.vm(), steps.vm(), "after a run");
    }
    // Without this, a loop that stopped at the round limit would go unnoticed.
    EXPECT_EQ(steps.vm().frame_count, 0u);
    EXPECT_EQ(steps.vm().words[0], 0);
    // Three rounds, each adding 2 in the procedure.
    EXPECT_EQ(steps.vm().words[1], 6);
    ASSERT_EQ(stack_numbers(steps.vm()).size(), 4u);  // three strings, then the 9
    EXPECT_EQ(steps.vm().stack[2].kind, kSelvarinth2021String);
    EXPECT_EQ(selvarinth2021_text(steps.vm().stack[2]), "AB");
    // With four values in all, the 9 on top shows that the push with two operand bytes added
    // nothing.
    EXPECT_EQ(steps.top(), 9);
  }
  // No frame, the quit byte or a run of none: no step.
  VmRig rig;
  rig.mount_start(s);
  // Starts at 1, so a run that leaves the count unwritten is noticed.
  uint64_t ran = 1;
  // The script is mounted but not entered, so there is no frame yet.
  EXPECT_EQ(selvarinth2021_vm_run(rig.vm(), 5, &ran), Error::None);
  EXPECT_EQ(ran, 0u);
  // With a frame in place, the length 0 and then the quit byte are each tested as the sole reason
  // to stop.
  ASSERT_EQ(selvarinth2021_jump_script(rig.vm(), "START.MES"), Error::None);
  EXPECT_EQ(selvarinth2021_vm_run(rig.vm(), 0, &ran), Error::None);
  EXPECT_EQ(ran, 0u);
  rig.vm().quit = 1;
  EXPECT_EQ(selvarinth2021_vm_run(rig.vm(), 5, &ran), Error::None);
  EXPECT_EQ(ran, 0u);
  EXPECT_EQ(rig.vm().step_count, 0u);
}

}  // namespace
}  // namespace kz3::selvar21_test
