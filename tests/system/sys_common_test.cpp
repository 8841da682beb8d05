// The shared System operations, the waits on a fake clock, the cursor
// segments, the digits, the loads into VM memory and the shared hooks.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "gfx/gfx_command.h"
#include "assets/cg/cg.h"
#include "platform/platform.h"
#include "files/file.h"
#include "platform/platform_context.h"
#include "support/memory_console.h"
#include "sys_fixture.h"

namespace kz3 {
namespace {

using testing::Params;
using testing::SysRig;

// Numbers of the shared operations as sys_common takes them. They are not a game's slot numbers:
// the dispatcher reaches sys_wait through slot 11, while the shared operation is 19.
constexpr uint32_t kBlend = 15, kCheckInput = 26, kStrlen = 27, kTime = 28,
                   kDisplay = 3, kCompose = 14, kBlendMasked = 16, kWait = 19,
                   kFarcall = 23;

// Level 0 draws nothing, levels 1 to 15 send command 8 with an alpha, and from 16 up the blend
// becomes command 2. Both alphas tested fit level x 16 - 8: level 1 gives 8 and level 15 gives
// 232.
TEST(SysCommon, BlendLevels) {
  struct Case { uint32_t level; int type; uint32_t alpha; };
  const Case cases[] = {{0, -1, 0}, {1, 8, 8}, {15, 8, 232}, {16, 2, 0}, {200, 2, 0}};
  for (const Case& c : cases) {
    SysRig r;
    Params p;
    // Parameter 0 is 4, then come the source corners, source surface 1, the destination point,
    // destination surface 2 and, at index 9, the level. The corners are inclusive, so 0 to 9 makes
    // a width of 10.
    p.num(4).num(0).num(0).num(9).num(9).num(1).num(20).num(30).num(2).num(c.level);
    EXPECT_EQ(sys_common(r.t, kBlend, p.p), Error::None) << c.level;
    if (c.type < 0) {
      EXPECT_TRUE(r.commands.empty());
      continue;
    }
    ASSERT_EQ(r.commands.size(), 1u) << c.level;
    EXPECT_EQ(engine_command_number(r.commands[0]), c.type) << c.level;
    EXPECT_EQ(sys_command_field(r.commands[0], 2), 10u);  // width
    EXPECT_EQ(sys_command_field(r.commands[0], 7), 2u);   // destination surface
    // Field 8 holds the alpha in command 8, so it is not read for command 2.
    if (c.type == 8) {
      EXPECT_EQ(sys_command_field(r.commands[0], 8), c.alpha);
    }
  }
}

// Nine parameters leave index 9, the level, absent. The report names the operation and that index,
// and its answer becomes the result: None lets the script go on without a draw, ExitRequested
// stops it.
TEST(SysCommon, MissingBlendLevelIsReportedAndDrawsNothing) {
  SysRig r;
  Params p;
  p.num(4).num(0).num(0).num(9).num(9).num(1).num(20).num(30).num(2);
  EXPECT_EQ(sys_common(r.t, kBlend, p.p), Error::None);
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_EQ(r.missing[0], (std::pair<std::string, uint32_t>{"sys_graphics_blend", 9}));
  EXPECT_TRUE(r.commands.empty());
  r.missing_answer = Error::ExitRequested;
  EXPECT_EQ(sys_common(r.t, kBlend, p.p), Error::ExitRequested);
}

TEST(SysCommon, MaskedBlendBoundsAreSixtyFourBit) {
  SysRig r;
  Params ok;
  ok.num(5).num(0).num(0).num(9).num(9).num(1).num(0).num(0).num(0).num(1000);
  EXPECT_EQ(sys_common(r.t, kBlendMasked, ok.p), Error::None);
  ASSERT_EQ(r.commands.size(), 1u);
  // The mask's pixels start 4 bytes after the address given, so 1000 becomes 1004.
  EXPECT_EQ(sys_command_field(r.commands[0], 8), 1004u);
  // An address whose sum with 4 + w * h wraps 32 bits is still refused.
  Params wrap;
  // The area is 10 x 10, so the end is 0xFFFFFFF0 + 4 + 100. In 32 bits that wraps to 88, which
  // would pass a bounds check; in 64 bits it lies far past the memory.
  wrap.num(5).num(0).num(0).num(9).num(9).num(1).num(0).num(0).num(0).num(0xFFFFFFF0u);
  EXPECT_EQ(sys_common(r.t, kBlendMasked, wrap.p), Error::ExitRequested);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].runtime_record[15], 19);
  // Still the one command of the good call: the refused blend sent nothing.
  EXPECT_EQ(r.commands.size(), 1u);
  Params huge;
  // Inclusive corners 0 and 0xFFFF make 65536 on each side, and 65536 x 65536 is 2^32, one more
  // than 32 bits can hold. The size is refused before an address matters.
  huge.num(5).num(0).num(0).num(0xFFFF).num(0xFFFF).num(1).num(0).num(0).num(0).num(0);
  EXPECT_EQ(sys_common(r.t, kBlendMasked, huge.p), Error::MaskSizeOverflow);
}

// The mask colour has two possible sources, and the game's row picks one: Tesparole takes the
// 32-bit value at system pointer entry 12, Vexa the MaskColor variable. Both are set, to different
// values, so reading the wrong one shows.
TEST(SysCommon, ComposeMaskFollowsTheRow) {
  for (GameId g : {GameId::Vexa, GameId::Tesparole}) {
    SysRig r(g);
    ASSERT_EQ(vm_sysvar_write(r.memory, SysVar::MaskColor, 0x1234), Error::None);
    ASSERT_EQ(vm_mem_write32(r.memory, vm_sysptr32_raw_offset(r.memory, 12), 0xABCDEF), Error::None);
    Params p;
    p.num(7);
    // Parameters 1 to 11 carry their own index as value, so a command field tells which parameter
    // it came from. Field 5 being 9 means parameter 9.
    for (uint32_t i = 1; i <= 11; ++i) p.num(i);
    EXPECT_EQ(sys_common(r.t, kCompose, p.p), Error::None);
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_EQ(engine_command_number(r.commands[0]), 7);
    EXPECT_EQ(sys_command_field(r.commands[0], 11), g == GameId::Tesparole ? 0xABCDEFu : 0x1234u);
    EXPECT_EQ(sys_command_field(r.commands[0], 5), 9u);  // background x
  }
}

// The answer in 32-bit variable 18 is 1 when the input's state agrees with the mode: mode 0 asks
// for not held, mode 1 for held. A missing mode is reported as index 1 and counts as 0.
TEST(SysCommon, CheckInput) {
  SysRig r;
  Params without_mode;
  without_mode.num(3);
  EXPECT_EQ(sys_common(r.t, kCheckInput, without_mode.p), Error::None);
  ASSERT_EQ(r.missing.size(), 1u);
  EXPECT_EQ(r.missing[0].second, 1u);
  EXPECT_EQ(r.var32(18), 1u);  // not held, p1 0

  r.held.insert(3);
  Params held_mode;
  held_mode.num(3).num(1);
  EXPECT_EQ(sys_common(r.t, kCheckInput, held_mode.p), Error::None);
  EXPECT_EQ(r.var32(18), 1u);

  Params bad;
  // Input 16 is one past the last. The script gets 0 and goes on, and the warning travels as an
  // engine command that sys_diag_report turns into text.
  bad.num(16).num(1);
  EXPECT_EQ(sys_common(r.t, kCheckInput, bad.p), Error::None);
  EXPECT_EQ(r.var32(18), 0u);
  ASSERT_EQ(r.commands.size(), 1u);
  testing::MemoryConsole con;
  EXPECT_EQ(sys_diag_report(&con.console, r.commands[0]), Error::None);
  EXPECT_EQ(con.err(), "*WARNING*(sys:sys_check_input:506): Invalid input number: 16\n");
}

// The arguments are the value, the digit count and whether to use single-byte digits. A count pads
// with zeros or keeps the lowest digits, so 1234567 in 3 becomes 567. Count 0 means as many as the
// value needs, at least one. Two-byte digits double the length: 5 in 4 digits takes 8 bytes.
TEST(SysCommon, Digits) {
  SysRig r;
  EXPECT_EQ(sys_display_number_digits(r.t, 5, 4, false),
            std::string_view("\x82\x4F\x82\x4F\x82\x4F\x82\x54", 8));
  EXPECT_EQ(sys_display_number_digits(r.t, 1234567, 3, true), "567");
  EXPECT_EQ(sys_display_number_digits(r.t, 0, 0, true), "0");
  EXPECT_EQ(sys_display_number_digits(r.t, 4294967295u, 0, true), "4294967295");
  // A count above 10, the digits of the largest 32-bit value, is cut to 10, so 12 gives ten
  // characters.
  EXPECT_EQ(sys_display_number_digits(r.t, 42, 12, true), "0000000042");
}

// Flag 0x400 stores the length in variable 18 and prints nothing. The length is in bytes: 123
// takes 3 with the single-byte digits of flag 0x100 and 6 without. With 0x100 alone the text is
// printed.
TEST(SysCommon, DisplayNumberLengthOnly) {
  for (uint16_t flags : {0x500, 0x400}) {
    SysRig r;
    ASSERT_EQ(vm_sysvar_write(r.memory, SysVar::DisplayNumberFlags, flags), Error::None);
    Params p;
    p.num(123);
    EXPECT_EQ(sys_common(r.t, kDisplay, p.p), Error::None);
    EXPECT_EQ(r.var32(18), flags & 0x100 ? 3u : 6u);
    EXPECT_TRUE(r.texts.empty());
  }
  SysRig r;
  ASSERT_EQ(vm_sysvar_write(r.memory, SysVar::DisplayNumberFlags, 0x100), Error::None);
  Params p;
  p.num(77);
  EXPECT_EQ(sys_common(r.t, kDisplay, p.p), Error::None);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"77"}));
}

TEST(SysCommon, GetTimeUnderUtc) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer getenv gave. The zone belongs to the
  // whole process, so it is put back at the end, and tzset must follow each change for the C
  // library to notice it.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  SysRig r;
  r.now = 1700000000;
  Params none;  // 2023-11-14 22:13:20, a Tuesday
  EXPECT_EQ(sys_common(r.t, kTime, none.p), Error::None);
  // The weekday stands between month and day: 2 for Tuesday, then 14. Without parameters the seven
  // values go to 16-bit variables 0 to 6.
  const uint16_t want[7] = {2023, 11, 2, 14, 22, 13, 20};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(r.var16(i), want[i]) << i;
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The last ten bytes hold no NUL, so the count must stop at the end of memory and give 10 instead
// of reading on.
TEST(SysCommon, StrlenCountsToTheEndOfMemory) {
  SysRig r;
  std::memset(r.image.data() + kVmMemorySize - 10, 'a', 10);
  Params p;
  p.num(kVmMemorySize - 10);
  EXPECT_EQ(sys_common(r.t, kStrlen, p.p), Error::None);
  EXPECT_EQ(r.var32(18), 10u);
  Params bad;
  bad.num(8531572);
  EXPECT_EQ(sys_common(r.t, kStrlen, bad.p), Error::ExitRequested);
  // Byte 15 of the record tells these fatal reports apart: 19 for the mask, 20 for the far call,
  // 21 here.
  EXPECT_EQ(r.diagnostics.back().runtime_record[15], 21);
}

// A far call points the reader at other code and runs a nested loop. Code pointer, position and
// code base must all be back afterwards, or the caller would go on reading in the wrong place.
TEST(SysCommon, FarcallRestoresTheCaller) {
  SysRig r;
  static const uint8_t kCaller[4] = {1, 2, 3, 4};
  r.vm->reader.code = kCaller;
  r.vm->reader.code_length = 4;
  r.vm->reader.ip = 2;
  r.vm->code_base = 77;
  // The far code is empty: the nested loop ends at once.
  r.memory.size = 5000;
  Params p;
  p.num(4999);
  EXPECT_EQ(sys_common(r.t, kFarcall, p.p), Error::None);
  EXPECT_EQ(r.vm->reader.code, kCaller);
  EXPECT_EQ(r.vm->reader.ip, 2u);
  EXPECT_EQ(r.vm->code_base, 77u);
  Params bad;
  bad.num(8531572);
  // The full size is restored first, so the refusal comes from the address and not from the memory
  // shortened above.
  r.memory.size = kVmMemorySize;
  EXPECT_EQ(sys_common(r.t, kFarcall, bad.p), Error::ExitRequested);
  EXPECT_EQ(r.diagnostics.back().runtime_record[15], 20);
}

// Counts 1 to 3 are too short to wait for: the text capture, command 13, is still sent, but no
// frame runs. The timed_wait flag ends as 1 here too.
TEST(SysWait, ShortTimedWaitsOnlyCapture) {
  for (uint32_t n : {1u, 2u, 3u}) {
    SysRig r;
    Params p;
    p.num(n);
    EXPECT_EQ(sys_common(r.t, kWait, p.p), Error::None);
    EXPECT_EQ(r.command_types(), (std::vector<uint8_t>{13}));
    EXPECT_EQ(r.frames(), 0u);
    EXPECT_EQ(r.t.timed_wait, 1);
  }
}

// One unit lasts 3.75 ms, so 4 units take 15 ms and 100 take 375. The fake clock starts at 1000
// and is expected to stop exactly at the end, with the last sleep not overshooting.
TEST(SysWait, TimedWaitLasts) {
  struct Case { uint32_t n; uint32_t ms; };
  for (Case c : {Case{4, 15}, Case{8, 30}, Case{100, 375}}) {
    SysRig r;
    Params p;
    p.num(c.n);
    EXPECT_EQ(sys_common(r.t, kWait, p.p), Error::None);
    EXPECT_EQ(r.clock, 1000 + c.ms) << c.n;
    EXPECT_GE(r.frames(), 1u);
    // The flag is 0 in the frames of the wait and returns to 1 when the wait is over.
    for (uint8_t flag : r.timed_wait_seen) EXPECT_EQ(flag, 0);
    EXPECT_EQ(r.t.timed_wait, 1);
  }
}

// A held input ends a wait early. With input 6 down, a timed wait of 100 units runs no frame at
// all.
TEST(SysWait, InputEndsWaits) {
  SysRig shift;
  shift.held.insert(6);
  Params timed;
  timed.num(100);
  EXPECT_EQ(sys_common(shift.t, kWait, timed.p), Error::None);
  EXPECT_EQ(shift.frames(), 0u);

  // No parameter means waiting for input instead of time. Input 7 skips: one frame runs, command
  // 14 follows, and the skip delay of 40 ms moves the clock from 1000 to 1040. Input 0 ends the
  // wait with command 15 before a frame runs.
  Params input;
  SysRig ctrl;
  ctrl.held.insert(7);
  ctrl.skip_delay = 40;
  EXPECT_EQ(sys_common(ctrl.t, kWait, input.p), Error::None);
  EXPECT_EQ(ctrl.frames(), 1u);
  EXPECT_EQ(ctrl.command_types(), (std::vector<uint8_t>{13, 14}));
  EXPECT_EQ(ctrl.clock, 1040u);

  SysRig activate;
  activate.held.insert(0);
  EXPECT_EQ(sys_common(activate.t, kWait, input.p), Error::None);
  EXPECT_EQ(activate.command_types(), (std::vector<uint8_t>{13, 15}));
  EXPECT_EQ(activate.frames(), 0u);
}

// The paced frame of a wait on the player: N frames take N x 16 ms of the
// clock, each frame sleeping what the one before left of its 16 ms; a
// frame that took its 16 ms itself sleeps nothing.
TEST(SysWait, WaitFramesArePacedTo16Ms) {
  SysRig r;
  // Holds the clock value of the last frame between calls. The caller keeps it and starts it at 0,
  // so the first frame has nothing to wait for.
  uint32_t mark = 0;
  const uint32_t start = r.clock;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sys_wait_frame(r.t, &mark), Error::None);
  EXPECT_EQ(r.frames(), 10u);
  // The first frame starts the pacing; nine more wait out 16 ms each.
  EXPECT_EQ(r.clock, start + 9 * kSysWaitFrameMs);
  const size_t sleeps = r.commands.size();
  // 20 ms have passed since the mark, more than the 16 of a frame, so no sleep is sent. The mark
  // then moves to the present clock, so the 4 ms of delay are not made up by shorter frames later.
  r.clock += 20;
  ASSERT_EQ(sys_wait_frame(r.t, &mark), Error::None);
  EXPECT_EQ(r.commands.size(), sleeps);
  EXPECT_EQ(mark, r.clock);
}

TEST(SysSegments, FindsTheFirstMatch) {
  SysRig r;
  // The offset 100 passed to the lookup counts from the start of the file data area, so the table
  // is written at that base plus 100.
  const uint32_t base = r.memory.layout->file_data_offset + 100;
  // One segment: its number 7, the corners (10,10) and (20,20), then 0xFFFF as the end mark. Both
  // corners belong to the segment, so (20,20) matches and (21,20) does not. Without a match the
  // answer is 0xFFFF.
  const uint16_t table[] = {7, 10, 10, 20, 20, 0xFFFF};
  for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(vm_mem_write16(r.memory, base + 2 * i, table[i]), Error::None);
  struct Case { uint32_t x, y; uint16_t want; };
  for (Case c : {Case{20, 20, 7}, Case{10, 10, 7}, Case{21, 20, 0xFFFF}, Case{15, 9, 0xFFFF}}) {
    EXPECT_EQ(_sys_get_cursor_segment(r.t, c.x, c.y, 100), Error::None);
    EXPECT_EQ(r.var16(18), c.want) << c.x << "," << c.y;
  }
  // A marker value: x = 640 is refused with a warning and must leave the variable as it was, not
  // store a "no match".
  ASSERT_EQ(vm_mem_write16(r.memory, vm_var16_offset(r.memory, 18), 555), Error::None);
  EXPECT_EQ(_sys_get_cursor_segment(r.t, 640, 0, 100), Error::None);
  EXPECT_EQ(r.var16(18), 555);
  ASSERT_EQ(r.commands.size(), 1u);
  testing::MemoryConsole con;
  EXPECT_EQ(sys_diag_report(&con.console, r.commands[0]), Error::None);
  EXPECT_EQ(con.err(),
            "*WARNING*(sys:_sys_get_cursor_segment:463): "
            "Invalid argument to System.get_cursor_segment: (640,0)\n");
  // A table offset near 4 GiB runs past the area, never wraps into it.
  EXPECT_EQ(_sys_get_cursor_segment(r.t, 1, 1, 0xFFFFFFFEu), Error::None);
  // Leaving the area answers 0, which differs from the 0xFFFF of a table that ended properly
  // without a match.
  EXPECT_EQ(r.var16(18), 0);
}

TEST(SysLoads, DataFileMustFitTheArea) {
  SysRig r;
  static std::vector<uint8_t> bytes;
  // Exactly the bytes left between offset 16 and the end of the file data area. A file of this
  // size must fit, with its last byte landing on the last byte of the area; one byte more must
  // not.
  const uint32_t room = kVmFileDataEnd - r.memory.layout->file_data_offset - 16;
  r.vm->services.open_file = [](void*, uint32_t, std::string_view name, LoadedFile* out) {
    out->found = 1;
    out->name = name;
    out->bytes = bytes.data();
    out->size = bytes.size();
    return Error::None;
  };
  r.vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
  bytes.assign(room, 0x5A);
  EXPECT_EQ(vm_load_data_file(*r.vm, "DATA.BIN", 16), Error::None);
  EXPECT_EQ(r.image[kVmFileDataEnd - 1], 0x5A);
  r.requests.clear();
  // Cleared so that a partial copy of the oversized file would show here. A file that is too large
  // goes to the host as a request, while the load itself returns None and writes nothing to this
  // byte.
  r.image[kVmFileDataEnd - 1] = 0;
  bytes.assign(room + 1, 0x5B);
  EXPECT_EQ(vm_load_data_file(*r.vm, "DATA.BIN", 16), Error::None);
  EXPECT_EQ(r.requests, (std::vector<HostRequestKind>{HostRequestKind::FileTooLarge}));
  EXPECT_EQ(r.image[kVmFileDataEnd - 1], 0);
  // An offset whose sum with the length wraps 32 bits is too large too.
  r.requests.clear();
  EXPECT_EQ(vm_load_data_file(*r.vm, "DATA.BIN", 0xFFFFFFF0u), Error::None);
  EXPECT_EQ(r.requests, (std::vector<HostRequestKind>{HostRequestKind::FileTooLarge}));
}

TEST(SysLoads, ImageSetsPositionAndDraws) {
  SysRig r;
  // Static because the hooks are plain function pointers and their lambdas cannot capture. The
  // bytes stay owned by the vector, so the release hook has nothing to free.
  static std::vector<uint8_t> file(64, 1);
  r.t.asset_load = [](void*, std::string_view name, LoadedFile* out) {
    out->found = 1;
    out->name = name;
    out->bytes = file.data();
    out->size = file.size();
    return Error::None;
  };
  r.vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
  r.t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
    auto img = cg_alloc(Allocator{}, 640, 2);
    if (!img.ok()) return img.error;
    // The position and size variables count in units of 8 pixels: x = 64 is stored as 8 and the
    // width of 640 as 80.
    img.value->x = 64;
    *out = img.value;
    return Error::None;
  };
  r.t.asset_release = [](void*, CgImage* image) { return cg_free(image); };
  EXPECT_EQ(_sys_load_image(r.t, "BG.G24", 3, 8), Error::None);
  EXPECT_EQ(vm_sysvar_read(r.memory, SysVar::CgX).value, 8);
  EXPECT_EQ(vm_sysvar_read(r.memory, SysVar::CgW).value, 80);
  // The two requests frame the writes to VM memory, so the host is told before and after the
  // variables change.
  EXPECT_EQ(r.requests, (std::vector<HostRequestKind>{HostRequestKind::MemoryWriteBegin,
                                                      HostRequestKind::MemoryWritten}));
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(engine_command_number(r.commands[0]), 12);
  EXPECT_EQ(engine_command_payload<CmdDrawCg>(r.commands[0]).slot, 3u);
}

// pallowen's start-up image: drawn, then 944 palette bytes to the executor.
TEST(SysLoads, CgPaletteForTheModuleExecutor) {
  // One start-up image case: what the asset and image hooks return, the expected result and the
  // tags the executor should receive, in order. Tag 4 hands over a palette, tag 0 a notice. A
  // missing file is not an error: it gives a notice and None.
  struct Case {
    const char* what;
    bool found;
    uint64_t palette;  // 0: none
    Error want;
    std::vector<uint8_t> tags;
  };
  const Case cases[] = {
      {"whole palette", true, 1024, Error::None, {4}},
      {"missing file", false, 1024, Error::None, {0}},
      {"no palette", true, 0, Error::MissingImagePalette, {}},
      {"short palette", true, 943, Error::InvalidPaletteStorage, {}},
  };
  for (const Case& c : cases) {
    SysRig r;
    // The hooks reach these through static storage, which outlives a round, so the three are set
    // anew for each case. The live count goes up on load and down on release.
    static bool found;
    static uint64_t palette;
    static int live;
    found = c.found;
    palette = c.palette;
    live = 0;
    r.t.asset_load = [](void*, std::string_view name, LoadedFile* out) {
      out->found = found ? 1 : 0;
      out->name = name;
      return Error::None;
    };
    r.vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
    r.t.cg_load = [](void*, const LoadedFile&, CgImage** out) {
      // A palette of 0 makes an image without one. Otherwise an indexed image is made and its
      // stated length overwritten: 943 is one byte short of the 944 needed, so the load must fail
      // and still release the image.
      auto img = palette ? cg_alloc_indexed(Allocator{}, 4, 4) : cg_alloc(Allocator{}, 4, 4);
      if (!img.ok()) return img.error;
      if (palette) img.value->palette_len = palette;
      ++live;
      *out = img.value;
      return Error::None;
    };
    r.t.asset_release = [](void*, CgImage* image) {
      --live;
      if (palette) image->palette_len = 1024;  // freed with its real size
      return cg_free(image);
    };
    struct Seen {
      std::vector<uint8_t> tags;
      PallowenPaletteSet set;
      uint16_t code = 0;
    } seen;
    // The record is untyped, and the tag decides what it points to: PallowenPaletteSet for 4,
    // PallowenNotice for 0. Casting by the wrong tag would read another structure.
    PallowenCommandHook exec{&seen, [](void* ctx, uint8_t tag, const void* rec) {
      auto& s = *static_cast<Seen*>(ctx);
      s.tags.push_back(tag);
      if (tag == 4) s.set = *static_cast<const PallowenPaletteSet*>(rec);
      if (tag == 0) s.code = static_cast<const PallowenNotice*>(rec)->code;
      return Error::None;
    }};
    EXPECT_EQ(driver_load_cg_palette(r.t, exec, "selwaku.gpx", 5), c.want) << c.what;
    EXPECT_EQ(seen.tags, c.tags) << c.what;
    EXPECT_EQ(live, 0) << c.what;  // every image given back
    if (c.tags == std::vector<uint8_t>{4}) {
      EXPECT_EQ(seen.set.length, 944u);
      // Four bytes per colour: 944 / 4 = 236 entries.
      EXPECT_EQ(seen.set.count, 236u);
      ASSERT_EQ(r.commands.size(), 1u);
      EXPECT_EQ(engine_command_payload<CmdDrawCg>(r.commands[0]).slot, 5u);
    }
    if (c.tags == std::vector<uint8_t>{0}) EXPECT_EQ(seen.code, 59);
  }
  SysRig r;
  std::vector<std::string> told;
  r.t.missing_context = &told;
  r.t.missing = [](void* ctx, std::string_view what, Error) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(what);
  };
  // An executor without a function is told through the missing hook and answered with
  // Unimplemented.
  EXPECT_EQ(driver_load_cg_palette(r.t, PallowenCommandHook{}, "bll.gpx", 0), Error::Unimplemented);
  EXPECT_EQ(told, std::vector<std::string>{"pallowen_exec_command is not built"});
}

TEST(SysLoads, AssetReadFile) {
  testing::MemoryConsole con;
  FileAccessContext fac;
  fac.warn_sink.console = &con.console;
  fac.warn = file_read_warn;
  // A null path is not followed: it leaves EFAULT in the context, warns as a failed stat would and
  // returns no owned bytes.
  const AssetFileBytes none = asset_read_file(fac, nullptr);
  EXPECT_EQ(none.owned, 0);
  EXPECT_EQ(fac.last_errno, EFAULT);
  EXPECT_NE(con.err().find("stat_utf8: "), std::string::npos);
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/kz3-readfile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/RES.DLL";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite("MZ\x90", 1, 3, f);
  std::fclose(f);
  const std::string_view p = path;
  const AssetFileBytes got = asset_read_file(fac, &p);
  EXPECT_EQ(got.owned, 1);
  ASSERT_EQ(got.bytes.size(), 3u);
  EXPECT_EQ(got.bytes.data()[0], 'M');
  const std::string_view missing = "/nonexistent/kz3/RES.DLL";
  EXPECT_EQ(asset_read_file(fac, &missing).owned, 0);
  // The file has to go first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(SysHooks, PaletteBacklogChannelsAndQuit) {
  uint8_t display[1024] = {};
  // Entry 1 of the display palette, at 4 bytes per entry. Reading it swaps the first and third
  // bytes and sets the fourth to 0xFF, so 1, 2, 3 comes out as 3, 2, 1, 0xFF.
  display[4] = 1, display[5] = 2, display[6] = 3;
  uint8_t dest[8] = {};
  EXPECT_EQ(sys_hook_palette_read(display, dest, 1, 2), Error::None);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), (std::vector<uint8_t>{3, 2, 1, 0xFF}));
  // The last two arguments are the first entry and the one past the last. An end of 257 exceeds
  // the 256 entries, and 0 to 3 needs 12 bytes where dest has 8. The empty range 10 to 10 needs no
  // room, so an empty destination is accepted.
  EXPECT_EQ(sys_hook_palette_read(display, dest, 0, 257), Error::InvalidPalette);
  EXPECT_EQ(sys_hook_palette_read(display, dest, 0, 3), Error::InvalidPalette);
  EXPECT_EQ(sys_hook_palette_read(display, {dest, 0}, 10, 10), Error::None);

  SysRig r;
  BacklogRing ring;
  ring.memory = &r.memory;
  testing::MemoryConsole con;
  EXPECT_EQ(backlog_ring_op(ring, &con.console, 3, 0).value, 0u);
  const BacklogOpResult bad = backlog_ring_op(ring, &con.console, 4, 64);
  EXPECT_EQ(bad.value, 0u);
  EXPECT_EQ(bad.error, Error::None);
  EXPECT_EQ(con.err(), "*WARNING*(backlog:backlog_get_pointer:144): Invalid backlog index: 64\n");
  ring.empty = 0;
  // Indexes count from the oldest entry, so with 63 as the oldest, index 0 is entry 63 and index 1
  // wraps round to entry 0. Entry buffers lie 2048 bytes apart, which puts index 0 at 63 x 2048.
  ring.oldest = 63;
  ring.entries[63].finished = 1;
  ring.entries[0].finished = 2;
  ring.entries[0].voice = 1;
  EXPECT_EQ(backlog_ring_op(ring, nullptr, 3, 0).value, 2u);
  EXPECT_EQ(backlog_ring_op(ring, nullptr, 4, 0).value, kVmBacklogBuffers + 63 * 2048);
  EXPECT_EQ(backlog_ring_op(ring, nullptr, 4, 1).value, 0u);

  SysServiceContext sc;
  // Voice 0 is a real voice and -1 means none, so a channel is active when the answer is not
  // negative. Testing for non-zero would miss channel 2. Channel 5 is still accepted, 6 is
  // refused.
  sc.audio.stream_voice = [](void*, uint32_t ch) -> Result<int32_t> { return ch == 2 ? 0 : -1; };
  EXPECT_EQ(sys_service_channel_active(&sc, 6).error, Error::InvalidAudioChannel);
  EXPECT_EQ(sys_service_channel_active(&sc, 5).value, 0);
  EXPECT_EQ(sys_service_channel_active(&sc, 2).value, 1);

  // Without the host's question the answer is "stay" and no box opens,
  // even where a box would have answered "quit".
  PlatformContext p;
  static int boxes = 0;
  // This box would answer "quit" if it were opened, and counts its calls, so a query that fell
  // back to a box would show twice. The hook is global and is removed below so that it does not
  // reach later tests.
  platform_set_message_box_hook(
      [](void*, const PlatformMessageBox&, int32_t* button) {
        ++boxes;
        *button = 1;
        return 0;
      },
      nullptr);
  EXPECT_EQ(sys_hook_state_query(p), 0);
  EXPECT_EQ(boxes, 0);
  platform_set_message_box_hook(nullptr, nullptr);
  p.gfx.quit_override = {nullptr, [](void*, PlatformContext&) { return true; }, 1};
  EXPECT_EQ(sys_hook_state_query(p), 1);

  LocalTime lt;
  // Such a time has no calendar date that fits the record. The call still returns None, and the
  // caller must look at valid before using the zeroed fields.
  EXPECT_EQ(sys_service_localtime(nullptr, INT64_MAX, &lt), Error::None);
  EXPECT_EQ(lt.valid, 0);
  EXPECT_EQ(lt.year, 0);
}

}  // namespace
}  // namespace kz3

namespace kz3 {
namespace {

using testing::Params;
using testing::SysRig;

TEST(SysAdapters, StringsAndParameters) {
  SysRig r;
  const uint32_t heap = r.memory.layout->heap_initial;
  // The offset counts from the start of the heap, not of memory, and the text reads back only up
  // to its first NUL.
  EXPECT_EQ(vm_store_cstring(r.t, 4, std::string_view("abc\0def", 7)), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.image.data() + heap + 4)), "abc");
  // Added to the heap start in 32 bits this offset would wrap to a low address; it must be refused
  // instead.
  EXPECT_EQ(vm_store_cstring(r.t, 0xFFFFFFFFu, "x"), Error::OutOfBounds);

  char name[128];
  std::memset(name, 'n', sizeof name);
  // A name that fills all 128 bytes has no NUL, so the slice ends at the array's size. Otherwise
  // it ends before the first NUL.
  EXPECT_EQ(cstring_slice128(name).size(), 128u);
  name[5] = 0;
  EXPECT_EQ(cstring_slice128(name), "nnnnn");

  Params anim;
  // The slot number is built from two parameters as 10 x the first + the second: 12 and 4 give
  // 124. By the same rule 100 and 4 give 1004, which is refused below.
  anim.num(3).num(12).num(4);
  EXPECT_EQ(vm_anim_slot_param(r.t, anim.p, nullptr, nullptr).value, 124u);
  Params bad;
  bad.num(3).num(100).num(4);
  EXPECT_EQ(vm_anim_slot_param(r.t, bad.p, nullptr, nullptr).error, Error::FatalCallbackReturned);

  Params ten;
  ten.num(0);
  // Parameter i holds 3 x i. The array skips parameter 0, so out[9] is parameter 10, which is 30.
  for (uint32_t i = 1; i <= 10; ++i) ten.num(i * 3);
  uint32_t out[10];
  EXPECT_EQ(vm_read_param_array10(out, r.t, ten.p, "ostrel_graphics"), Error::None);
  EXPECT_EQ(out[9], 30u);
  // Index 20 is absent. This reader answers 0 for it without a report, which the empty missing
  // list confirms.
  EXPECT_EQ(vm_param_number_or_zero(r.t, ten.p, 20).value, 0u);
  EXPECT_TRUE(r.missing.empty());
}

}  // namespace
}  // namespace kz3
