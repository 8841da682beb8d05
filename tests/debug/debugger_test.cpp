// The console debugger over a real VM record and VM memory, a memory-stream
// console and fake surfaces: the prompt and its table, the inspection
// commands and the breakpoints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debugger.h"

namespace kz3::test {
namespace {

// A debugger over a vorimel VM of the full image size (or less), with the
// console's input given as text and its output kept in memory.
struct Rig {
  std::vector<uint8_t> bytes;
  // A copy of the descriptor's layout, so a test can change a field such as flag_width without
  // touching the shared descriptor.
  MemoryLayout layout = *game_descriptor(GameId::Vorimel)->layout;
  VmMemory mem{};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  MemoryFileList files;
  DebuggerState d;
  Palette palette;
  std::string input;
  FILE* in = nullptr;
  char* out_buf = nullptr;
  size_t out_len = 0;
  std::vector<VmDiagnostic> reported;
  // Fake surfaces: 4 x 2 RGB24 and one 8-bit.
  uint8_t rgb[4 * 2 * 3] = {};
  uint8_t indexed[4 * 2] = {};
  std::vector<std::string> saved;

  // The VM, the debugger and the callbacks hold pointers into this object, so a Rig has to stay
  // where it was built. A size below the full image gives commands an address range that ends
  // early.
  explicit Rig(uint64_t size = kVmMemorySize) : bytes(size) {
    const GameDescriptor& g = *game_descriptor(GameId::Vorimel);
    // The memory view takes the address of the layout member, which is why a change to r.layout
    // made after construction still reaches the commands.
    mem = VmMemory{bytes.data(), size, &layout, g.profile, g.flag_masks};
    vm->memory = &mem;
    vm->service_context = this;
    // Stands in for the host's diagnostic screen: it keeps a copy of the diagnostic and answers
    // FatalExitRequested. Tests recognise a reported diagnostic by that error coming back from the
    // debugger call.
    vm->services.text_command_execute = [](void* ctx, GameVmState&, const HostRequest& r) {
      static_cast<Rig*>(ctx)->reported.push_back(*r.diagnostic);
      return Error::FatalExitRequested;
    };
    d.vm = vm.get();
    d.files = &files;
    d.palette = &palette;
    // The stream updates out_buf and out_len only on a flush or close, so printed() flushes before
    // it reads them.
    d.out = open_memstream(&out_buf, &out_len);
    // Only surfaces 0 and 15 are given a size here. A test that needs another one sets its entry
    // itself.
    d.surface_sizes[0] = {4, 2};
    d.surface_sizes[15] = {4, 2};
    d.bits_per_pixel = 24;
    d.services.ctx = this;
    // The surface number is ignored and the view is chosen from bits_per_pixel at each call, so a
    // test can switch depth midway. The RGB view has a stride of 12 bytes, 4 pixels of 3 bytes,
    // and the indexed view a stride of 4.
    d.services.get_surface = [](void* ctx, uint32_t) {
      Rig& r = *static_cast<Rig*>(ctx);
      GfxPixelViewAnswer a;
      if (r.d.bits_per_pixel == 8)
        a.view = {r.indexed, sizeof r.indexed, 4, 4, 2, 1};
      else
        a.view = {r.rgb, sizeof r.rgb, 12, 4, 2, 3};
      return a;
    };
    d.services.save_surface = [](void* ctx, uint32_t, std::string_view name) {
      static_cast<Rig*>(ctx)->saved.emplace_back(name);
      return Error::None;
    };
    // The script name is the NUL-terminated text at address 0. The search for the NUL is bounded
    // by the memory size and comes first, because building a view from a bare char pointer would
    // read on past the end if there were none.
    d.services.script_name = [](void* ctx, std::string_view* name, bool* present) {
      Rig& r = *static_cast<Rig*>(ctx);
      const void* nul = std::memchr(r.bytes.data(), 0, r.bytes.size());
      *present = nul != nullptr;
      if (nul) *name = std::string_view(reinterpret_cast<const char*>(r.bytes.data()));
      return Error::None;
    };
  }
  // The output stream is closed before its buffer is freed, since closing flushes into that buffer
  // and may move it. The input stream exists only in tests that opened one.
  ~Rig() {
    debugger_free(d);
    memory_files_free(files);
    if (in) std::fclose(in);
    std::fclose(d.out);
    std::free(out_buf);
  }
  // Runs the prompt over these lines.
  Error repl(const std::string& lines) {
    // fmemopen reads from the buffer it is given, so the text is kept in a member that lives as
    // long as the stream.
    input = lines;
    if (in) std::fclose(in);
    in = fmemopen(input.data(), input.size(), "r");
    d.in = in;
    return debug_repl(d);
  }
  // One line through the dispatcher; what it printed.
  std::string run(const std::string& line, Result<uint8_t>* result = nullptr) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < line.size()) {
      const size_t sp = line.find(' ', at);
      parts.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    // The views point into the strings in parts, so they are made only once that vector has
    // stopped growing; a reallocation would leave them dangling.
    std::vector<std::string_view> words(parts.begin(), parts.end());
    // Output accumulates over the life of the Rig, so the length before the command marks where
    // its own text starts.
    const size_t before = printed().size();
    const Result<uint8_t> r = debug_command_dispatch(d, words);
    if (result) *result = r;
    return printed().substr(before);
  }
  std::string printed() {
    std::fflush(d.out);
    return std::string(out_buf, out_len);
  }
  // The file is registered in the list first and then announced to the debugger, which arms
  // pending breakpoints. A failed assertion here leaves only this helper, and the calling test
  // goes on.
  void load(const char* name, uint32_t start, uint32_t size) {
    ASSERT_EQ(memory_files_register(files, name, start, size), Error::None);
    ASSERT_EQ(dbg_file_loaded(d, name, start, size), Error::None);
  }
};

// Command names are case-sensitive, the argument count is checked per command, and an error names
// the full command even when its short form was typed.
TEST(DebuggerPrompt, DispatchAndArgumentCounts) {
  Rig r;
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"B START.MES:0", "Invalid command: B (type 'help' for a list of commands)\n"},
      {"help a b c", "Wrong number of arguments to 'help' command\n"},
      {"c now", "Wrong number of arguments to 'continue' command\n"},
      {"help b", "breakpoint, b <file:address>\n\tSet breakpoint\n"},
      {"help continue", "continue, c\n\tContinue running\n"},
      {"help zz", "ERROR: 'zz' is not a command or module"},
      {"help b x", "ERROR: 'b' is not a command module"},
      {"b START.MES:0x40", "Set breakpoint at START.MES:0x00000040\n"},
      {"breakpoint START.MES:64", "Set breakpoint at START.MES:0x00000040\n"},
  };
  // The lines share one Rig, so state carries over. The last two set the same breakpoint twice, as
  // 0x40 and as 64, and print the same address.
  for (const Case& c : cases) EXPECT_EQ(r.run(c.line), c.output) << c.line;
  Result<uint8_t> res;
  // The dispatcher's value tells the prompt what to do next: 1 resumes the program and 2 quits.
  r.run("c", &res);
  EXPECT_EQ(res.value, 1);
  r.run("q", &res);
  EXPECT_EQ(res.value, 2);
}

TEST(DebuggerPrompt, HelpListing) {
  Rig r;
  const std::string text = r.run("help");
  // rfind with position 0 can match only at the very start, so this checks a prefix without
  // depending on the rest of the listing.
  EXPECT_EQ(text.rfind("\nAvailable Commands\n==================\n", 0), 0u);
  EXPECT_NE(text.find("\n  breakpoint (b)   -- Set breakpoint\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n       clear       -- Clear breakpoint\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n     palette (pal) -- Print the current palette\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(DebuggerPrompt, LinesWordsAndEndOfInput) {
  Rig r;
  // 32 words are dispatched (and refused for their count); 33 end the prompt.
  std::string line32 = "c";
  // The "c" is the first word and the loop adds 31 more, which makes exactly 32.
  for (int i = 1; i < 32; ++i) line32 += " x";
  EXPECT_EQ(r.repl(line32 + "\n"), Error::None);  // then the input ends: continue
  EXPECT_NE(r.printed().find("Wrong number of arguments to 'continue' command\n"),
            std::string::npos);
  // The extra word makes 33. The call fails on that line, so the "c" after it is not what ends the
  // prompt.
  EXPECT_EQ(r.repl(line32 + " x\nc\n"), Error::IndeterminateWordOverflow);
  // Blank lines show the prompt again; "continue" leaves it.
  const size_t before = r.printed().size();
  // Four prompts are expected: one for each blank line, one for get-var16 and one for continue.
  // The second get-var16 is left unread, so its output must not appear.
  EXPECT_EQ(r.repl("\n \t\nget-var16 1\ncontinue\nget-var16 2\n"), Error::None);
  EXPECT_EQ(r.printed().substr(before), "dbg> dbg> dbg> var16[1] = 0\ndbg> ");
  // An explicit quit is an error to the caller, while the end of the input counts as continue and
  // gives None.
  EXPECT_EQ(r.repl("quit\n"), Error::ExitRequested);
}

// The prefix selects the base, so 037 is 3 * 8 + 7 = 31 and 08 fails because 8 is no octal digit.
// Leading blanks and a plus sign are accepted, but anything after the digits is not. Values
// outside 64 bits are clamped to the nearest limit and stay valid.
TEST(DebuggerPrompt, NumberSyntax) {
  struct Case {
    const char* word;
    bool valid;
    int64_t value;
  };
  const Case cases[] = {
      {"0x1F", true, 31},   {"037", true, 31},  {"31", true, 31},   {" \t+31", true, 31},
      {"-5", true, -5},     {"0", true, 0},     {"08", false, 0},   {"0x", false, 0},
      {"31 ", false, 0},    {"", false, 0},     {"-", false, 0},    {"1a", false, 0},
      {"-0x8000000000000001", true, INT64_MIN}, {"99999999999999999999", true, INT64_MAX},
  };
  for (const Case& c : cases) {
    const DebugNumber n = debug_parse_number(c.word);
    EXPECT_EQ(n.valid, c.valid) << c.word;
    if (c.valid) EXPECT_EQ(n.value, c.value) << c.word;
  }
}

TEST(DebuggerInspect, FlagsAndVariables) {
  Rig r;
  // With this width two flags share a byte, the even one in the high half. Flags 4 and 5 are
  // therefore both in byte 2 of the flag area.
  r.layout.flag_width = 16;
  const uint32_t base = r.layout.flag_area_offset;
  r.bytes[base + 2] = 0x70;  // flag 4 = 7, flag 5 = 0
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"set-flag 5 0x1F", ""},  // its low four bits
      {"set-flag 5 256", "Invalid flag value: 256\n"},
      {"get-flag 5", "flag[5] = 15\n"},
      {"get-flag 4", "flag[4] = 7\n"},
      {"get-flag -1", "Invalid flag number: -1\n"},
      {"set-var16 3 65535", ""},
      {"get-var16 3", "var16[3] = 65535\n"},
      {"set-var16 3 65536", "Invalid var16 value: 65536\n"},
      {"get-var16 99999999", "Invalid var16 number: 99999999\n"},
  };
  // Order matters, since the reads check what the earlier writes stored. 0x1F is accepted and cut
  // to 15, while 256 is refused and leaves the 15 in place.
  for (const Case& c : cases) EXPECT_EQ(r.run(c.line), c.output) << c.line;
  EXPECT_EQ(r.bytes[base + 2], 0x7F);
}

TEST(DebuggerInspect, FourBitFlagWritesKeepTheOtherNibble) {
  Rig r;
  r.layout.flag_width = 16;
  const uint32_t base = r.layout.flag_area_offset;
  r.bytes[base + 2] = 0x70;
  // 31 is cut to 15 and goes into the low half, turning 0x70 into 0x7F.
  EXPECT_EQ(r.run("set-flag 5 31"), "");
  EXPECT_EQ(r.bytes[base + 2], 0x7F);
  // Now the high half is replaced by 2 and the low half has to keep its 15, giving 0x2F.
  EXPECT_EQ(r.run("set-flag 4 2"), "");
  EXPECT_EQ(r.bytes[base + 2], 0x2F);
}

TEST(DebuggerInspect, PixelsMapAndPalette) {
  Rig r;
  // Row 1 starts at byte 12 and column 1 lies 3 bytes further on, so the pixel occupies bytes 15
  // to 17.
  r.rgb[12 + 3] = 9;  // (1, 1): bytes 9, 8, 7
  r.rgb[12 + 4] = 8;
  r.rgb[12 + 5] = 7;
  EXPECT_EQ(r.run("get-pixel 1 1"), "surface[0].pixel(1,1) = 9,8,7\n");
  // The surface is 4 by 2, so 4 and 2 are the first coordinates outside it.
  EXPECT_EQ(r.run("get-pixel 4 0"), "Invalid x-coordinate: 4\n");
  EXPECT_EQ(r.run("get-pixel 0 2"), "Invalid y-coordinate: 2\n");
  // Surface 15 is refused although it has a size, and surface 3 because it has none.
  EXPECT_EQ(r.run("get-pixel 0 0 15"), "Invalid surface number: 15\n");
  EXPECT_EQ(r.run("get-pixel 0 0 3"), "Invalid surface number: 3\n");
  EXPECT_EQ(r.run("map").find("[PALETTE]"), std::string::npos);
  r.d.bits_per_pixel = 8;
  // Row 1 times the stride of 4, plus column 1, is byte 5.
  r.indexed[5] = 200;
  EXPECT_EQ(r.run("get-pixel 1 1"), "surface[0].pixel(1,1) = 200\n");
  EXPECT_NE(r.run("map").find("00802000 -> 00802400: [PALETTE]\n"), std::string::npos);

  r.palette.entries[0] = {0x11, 0x22, 0x33, 0};
  // The memory palette is printed with its bytes reversed, so 44 55 66 appears as 665544, whereas
  // the entry of the graphics palette above appears in the order it is written.
  r.bytes[0x802000] = 0x44;
  r.bytes[0x802001] = 0x55;
  r.bytes[0x802002] = 0x66;
  const std::string pal = r.run("pal");
  EXPECT_EQ(pal.rfind("gfx.palette[0] = 112233 000000", 0), 0u) << pal.substr(0, 64);
  EXPECT_NE(pal.find("\nmemory.palette[0] =  665544 000000"), std::string::npos);

  // Once surface 3 has a size it is saved too, in index order between 0 and 15; surfaces without a
  // size are skipped.
  r.d.surface_sizes[3] = {2, 2};
  EXPECT_EQ(r.run("sd"), "");
  EXPECT_EQ(r.saved, (std::vector<std::string>{"surface0.png", "surface3.png", "surface15.png"}));
}

TEST(DebuggerInspect, PaletteBeyondShortMemory) {
  // The memory ends 0x100 bytes into the palette at 0x802000, so the command can still print the
  // graphics palette but must end with the message instead of reading beyond the buffer.
  Rig r(0x802100);
  const std::string pal = r.run("palette");
  EXPECT_EQ(pal.rfind("gfx.palette[0] =", 0), 0u);
  EXPECT_EQ(pal.substr(pal.size() - kDebugPaletteOutsideMemory.size()),
            kDebugPaletteOutsideMemory);
}

TEST(DebuggerInspect, VmStateWithAnEmptyCallStack) {
  Rig r;
  // Ten bytes are the nine characters and the NUL that the script_name callback looks for.
  std::memcpy(r.bytes.data(), "START.MES", 10);
  r.vm->reader.ip = 1;
  const std::string text = r.run("vm");
  EXPECT_EQ(text.rfind("\nSTART.MES @ 00000001\n\nvar16[0] = 0000\tvar32[0] = 00000000\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("System.heap = "), std::string::npos);
}

TEST(DebuggerBreakpoints, SetBeforeLoadThenHit) {
  Rig r;
  r.bytes[0x1040] = 0x2A;
  // The offset 64 is relative to a file that is not loaded yet, so nothing is written. Loading at
  // 0x1000 turns it into address 0x1040, and the names match regardless of case.
  EXPECT_EQ(r.run("b start.mes:64"), "Set breakpoint at start.mes:0x00000040\n");
  EXPECT_EQ(r.bytes[0x1040], 0x2A);
  r.load("START.MES", 0x1000, 0x100);
  // Arming replaces the opcode with 0xFF, and the breakpoint keeps the original byte.
  EXPECT_EQ(r.bytes[0x1040], 0xFF);
  // The hit opens the prompt itself, so its input has to be in place beforehand. Storing the
  // stream in r.in lets the destructor close it.
  r.input = "c\n";
  r.in = fmemopen(r.input.data(), r.input.size(), "r");
  r.d.in = r.in;
  const size_t before = r.printed().size();
  Result<uint8_t> op = dbg_handle_breakpoint(r.d, 0x1040);
  ASSERT_TRUE(op.ok());
  // The caller gets the displaced opcode back, so the VM can execute 0x2A in place of the 0xFF it
  // fetched.
  EXPECT_EQ(op.value, 0x2A);
  EXPECT_EQ(r.printed().substr(before),
            "Hit breakpoint at start.mes:00001040. Entering REPL...\ndbg> ");
  // No entry at 0x1041: the diagnostic reports it, its answer ends the step.
  EXPECT_EQ(dbg_handle_breakpoint(r.d, 0x1041).error, Error::FatalExitRequested);
  ASSERT_EQ(r.reported.size(), 1u);
  EXPECT_EQ(r.reported[0].runtime_record[15], kRuntimeDiagBreakpointMissing);
  // This is the first address that does not fit in 32 bits, and it gives a range error instead of
  // the missing-breakpoint diagnostic.
  EXPECT_EQ(dbg_handle_breakpoint(r.d, 0x100000000ull).error, Error::DebugAddressOutOfRange);
}

TEST(DebuggerBreakpoints, ArgumentsAndClear) {
  Rig r;
  // With a size of 100 the valid offsets are 0 to 99, so 100 is the first one refused.
  r.load("START.MES", 0x1000, 100);
  r.bytes[0x1010] = 0x33;
  struct Case {
    const char* line;
    const char* output;
  };
  const Case cases[] = {
      {"b START.MES", "Invalid breakpoint: START.MES\n"},
      {"b START.MES:zz", "Invalid address: zz\n"},
      {"b START.MES:-1", "Invalid address: -1\n"},
      // Past the loaded file's end: refused, nothing written.
      {"b START.MES:100", "Invalid address: 100\n"},
      {"b START.MES:16", "Set breakpoint at START.MES:0x00000010\n"},
      {"b start.mes:16", "Set breakpoint at start.mes:0x00000010\n"},
      {"clear START.MES:16", "Cleared breakpoint at START.MES:0x00000010\n"},
      {"clear START.MES:16", "Cleared breakpoint at START.MES:0x00000010\n"},
      {"clear START.MES:16", "No breakpoint set at START.MES:0x00000010\n"},
  };
  std::vector<uint8_t> bytes_after;
  for (const Case& c : cases) {
    EXPECT_EQ(r.run(c.line), c.output) << c.line;
    // The byte is recorded after every command, so the list below shows exactly which command
    // armed or restored it.
    bytes_after.push_back(r.bytes[0x1010]);
  }
  EXPECT_EQ(r.bytes[0x1000 + 100], 0);
  // Set twice: 0xFF; one clear keeps it armed; the second restores it.
  EXPECT_EQ(bytes_after, (std::vector<uint8_t>{0x33, 0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF, 0x33,
                                               0x33}));
  // A cleared entry answers no hit.
  EXPECT_EQ(dbg_handle_breakpoint(r.d, 0x1010).error, Error::FatalExitRequested);
}

TEST(DebuggerBreakpoints, PendingAcrossLoads) {
  Rig r;
  r.bytes[0x1000] = 0x11;
  // No file is loaded to check the offset against, so even this huge one is accepted as pending.
  EXPECT_EQ(r.run("b START.MES:0xFFFFF000"), "Set breakpoint at START.MES:0xfffff000\n");
  EXPECT_EQ(r.run("b START.MES:0"), "Set breakpoint at START.MES:0x00000000\n");
  // A marker at address 0, where a wrapped sum would land, so that a stray write would show.
  r.bytes[0] = 0x5A;
  r.load("START.MES", 0x1000, 0x40);
  EXPECT_EQ(r.bytes[0], 0x5A);  // 0x1000 + 0xFFFFF000 in 32 bits is 0: never touched
  EXPECT_EQ(r.bytes[0x1000], 0xFF);
  // Overwritten: pending again, and armed again at the next load.
  r.bytes[0x1000] = 0x11;
  dbg_files_forget(r.d, 0x1000, 0x40);
  ASSERT_EQ(memory_files_forget(r.files, 0x1000, 0x40), Error::None);
  // The breakpoint follows the file to its new address: offset 0 now means 0x3000, and the old
  // place stays unarmed.
  r.load("START.MES", 0x3000, 0x40);
  EXPECT_EQ(r.bytes[0x3000], 0xFF);
  EXPECT_EQ(r.bytes[0x1000], 0x11);
  // Loaded again while armed: the diagnostic's answer ends the load.
  ASSERT_EQ(memory_files_register(r.files, "START.MES", 0x4000, 0x40), Error::None);
  // Called directly because load() asserts success, and here the second announcement without a
  // forget in between has to fail.
  EXPECT_EQ(dbg_file_loaded(r.d, "START.MES", 0x4000, 0x40), Error::FatalExitRequested);
  ASSERT_FALSE(r.reported.empty());
  EXPECT_EQ(r.reported.back().runtime_record[15], kRuntimeDiagBreakpointLoaded);
}

TEST(DebuggerBreakpoints, AddingAtAHitInvalidatesIt) {
  Rig r;
  r.load("START.MES", 0x1000, 0x100);
  r.run("b START.MES:0");
  std::string lines;
  // These name a file that is never loaded, so they only lengthen the breakpoint list while the
  // hit on START.MES is still being handled.
  for (int i = 0; i < 8; ++i) lines += "b OTHER.MES:" + std::to_string(i) + "\n";
  lines += "c\n";
  r.input = lines;
  r.in = fmemopen(r.input.data(), r.input.size(), "r");
  r.d.in = r.in;
  // The prompt ends with continue, yet the handler returns an error and no opcode, because the
  // list changed under the breakpoint it was working on. No current breakpoint may remain
  // afterwards.
  EXPECT_EQ(dbg_handle_breakpoint(r.d, 0x1000).error, Error::InvalidatedBreakpointPointer);
  EXPECT_FALSE(r.d.current.has_value());
}

}  // namespace
}  // namespace kz3::test
