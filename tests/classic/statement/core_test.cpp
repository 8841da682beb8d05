// The core statements 0x0A-0x1A: flag, variable and array stores, the
// conditional chain, labels and calls, waits, the wait for confirm, the
// system sub-commands, and the depth limit and scan limit they keep.
#include "statement_support.h"

namespace kz3::testing {
namespace {

// Runs `code` from 0x100 of the code copy (bank 0 mirrors it) at `depth`.
struct Core {
  ExecResult r;
  uint16_t end = 0;
};
Core run_code(StatementFake& f, const Bytes& code, uint32_t depth = 0) {
  for (size_t i = 0; i < code.size(); ++i) f.state->code[0x100 + i] = code[i];
  uint16_t p = 0x100;
  Core c;
  c.r = classic_mes_execute(*f.state, p, depth);
  c.end = p;
  return c;
}

uint16_t var(const StatementFake& f, char v) { return word_at(*f.memory, 0xE220 + 2 * (v - 0x40)); }
uint8_t flag(const StatementFake& f, uint32_t n) {
  const uint8_t b = f.memory->bytes[0xE020 + n / 2];
  return n % 2 ? b >> 4 : b & 15;
}

TEST(ClassicCore, FlagStores) {
  StatementFake f;
  put_word(*f.memory, 0xE220, 0xABCD);
  // 0x0A at 1,023: the first value is stored, index 1,024 is skipped.
  EXPECT_EQ(run_code(f, {0x0A, 0x08, 0x3C, 0xFC, 0x35, 0x03, 0x02, 0x36, 0x03, 0x00}).r.error,
            Error::None);
  EXPECT_EQ(flag(f, 1023), 5);
  EXPECT_EQ(word_at(*f.memory, 0xE220), 0xABCD);
  // 0x0B from an expression, values above 15 stored as 15.
  run_code(f, {0x0B, 0x32, 0x31, 0x20, 0x03, 0x07, 0x80, 0x03, 0x02, 0x34, 0x03, 0x00});
  EXPECT_EQ(flag(f, 3), 15);
  EXPECT_EQ(flag(f, 4), 4);
}

TEST(ClassicCore, AssignmentsRepeatOnlyOn0x020x0C) {
  StatementFake f;
  Core c = run_code(f, {0x0C, 0x41, 0x35, 0x03, 0x02, 0x0C, 0x42, 0x36, 0x03, 0x06, 'Z', 0x06,
                        0x00});
  EXPECT_EQ(var(f, 'A'), 5);
  EXPECT_EQ(var(f, 'B'), 6);
  EXPECT_EQ(pending_line(f), "Z");
  StatementFake g;
  c = run_code(g, {0x0C, 0x41, 0x35, 0x03, 0x02, 0x0B, 0x31, 0x03, 0x00});
  EXPECT_EQ(var(g, 'A'), 5);
  EXPECT_EQ(c.end, 0x105) << "the walker took 0x02 as the block's end";
  EXPECT_EQ(flag(g, 1), 0);
}

TEST(ClassicCore, ArrayStores) {
  StatementFake f;
  // V 0x40: system variable slots 2 and 3 only.
  run_code(f, {0x0D, 0x40, 0x32, 0x03, 0x08, 0x04, 0x00, 0x03, 0x02, 0x31, 0x03, 0x00});
  EXPECT_EQ(classic_read_system_slot(*f.memory, 2), 64);
  EXPECT_EQ(classic_read_system_slot(*f.memory, 3), 1);
  EXPECT_EQ(f.state->code[0xE256 + 4], 0);
  // V 'A' = 0x1000 in bank 0: the code copy sees the store.
  put_word(*f.memory, 0xE222, 0x1000);
  run_code(f, {0x0D, 0x41, 0x31, 0x03, 0x35, 0x03, 0x00});
  EXPECT_EQ(word_at(*f.memory, 0x1002), 5);
  EXPECT_EQ(f.state->code[0x1002], 5);
  // Bank 2 leaves the code copy alone; the byte array too.
  classic_write_system_var(*f.memory, 7, 2);
  run_code(f, {0x0D, 0x41, 0x30, 0x03, 0x37, 0x03, 0x00});
  EXPECT_EQ(f.memory->bytes[0x21000], 7);
  EXPECT_EQ(f.state->code[0x1000], 0);
  run_code(f, {0x0E, 0x41, 0x33, 0x03, 0x39, 0x03, 0x02, 0x3A, 0x03, 0x00});
  EXPECT_EQ(f.memory->bytes[0x21003], 9);
  EXPECT_EQ(f.memory->bytes[0x21004], 10);
  classic_write_system_var(*f.memory, 7, 0);
  run_code(f, {0x0E, 0x41, 0x33, 0x03, 0x39, 0x03, 0x00});
  EXPECT_EQ(f.state->code[0x1003], 9);
}

TEST(ClassicCore, ConditionalChains) {
  struct Case {
    Bytes code;
    std::string text;
  };
  const Bytes x{0x01, 0x06, 'X', 0x06, 0x00}, y{0x01, 0x06, 'Y', 0x06, 0x00},
      w{0x01, 0x06, 'W', 0x06, 0x00}, z{0x06, 'Z', 0x06, 0x00};
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Bytes f0{0x30, 0x03}, t1{0x31, 0x03}, elif{0x02, 0x0F}, els{0x02};
  const Case cases[] = {
      {join({{0x0F}, f0, x, elif, f0, y, z}), "Z"},  // all false: after the last block
      {join({{0x0F}, t1, x, elif, t1, y, els, w, z}), "XZ"},
      {join({{0x0F}, f0, x, elif, t1, y, els, w, z}), "YZ"},
      {join({{0x0F}, f0, x, elif, f0, y, els, w, z}), "WZ"},
  };
  for (const Case& c : cases) {
    StatementFake f;
    EXPECT_EQ(run_code(f, c.code).r.error, Error::None) << c.text;
    EXPECT_EQ(pending_line(f), c.text);
  }
}

TEST(ClassicCore, LabelsAndCalls) {
  StatementFake f;
  // Label 1 = 0x200, where a block prints "L".
  const Bytes block{0x01, 0x06, 'L', 0x06, 0x00};
  std::copy(block.begin(), block.end(), f.state->code + 0x200);
  run_code(f, {0x12, 0x31, 0x03, 0x02, 0x09, 0x00, 0x20, 0x00, 0x03, 0x13, 0x31, 0x03, 0x13,
               0x35, 0x03, 0x00});
  EXPECT_EQ(f.state->labels[1], 0x200);
  EXPECT_EQ(pending_line(f), "L") << "empty label 5 does nothing";
  // 0x14 runs from the position itself.
  run_code(f, {0x14, 0x09, 0x00, 0x20, 0x04, 0x03, 0x00});
  EXPECT_EQ(pending_line(f), "LL");
}

TEST(ClassicCore, EmptyMessageBoxLabelsRestoreTheBox) {
  const auto box = [](StatementFake& f, uint16_t w) {
    ClassicMemory& m = *f.memory;
    const uint16_t v[4] = {2, 10, w, 20};  // column 2, line 10, 5 columns, 20 lines
    for (uint32_t i = 0; i < 4; ++i) classic_write_system_slot(m, 126 + i, v[i]);
    classic_write_system_var(m, 15, 79);
    classic_write_system_var(m, 16, 399);
    put_word(m, 0xE294 + 2, 0x0ABC);  // palette word 1 in memory
    f.planes.set(2, 16, 10, 9);
    f.planes.set(2, 55, 29, 4);
    f.planes.set(2, 56, 30, 4);
  };
  StatementFake f;
  box(f, 5);
  EXPECT_EQ(run_code(f, {0x13, 0x3A, 0x03, 0x00}).r.error, Error::None);  // label 10
  EXPECT_EQ(f.planes.at(0, 16, 10), 9);
  EXPECT_EQ(f.planes.at(0, 55, 29), 4);
  EXPECT_EQ(f.planes.at(0, 56, 30), 0) << "outside the box";
  EXPECT_EQ(f.planes.p.palette16[1], 0x0ABC);
  EXPECT_EQ(f.presents, 1u);
  const uint16_t window[6] = {10, 304, 69, 383, 10, 304};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(classic_read_system_var(*f.memory, 13 + i), window[i]);

  StatementFake g;  // label 1 only sets the window
  box(g, 5);
  run_code(g, {0x13, 0x31, 0x03, 0x00});
  EXPECT_EQ(g.planes.at(0, 16, 10), 0);
  EXPECT_EQ(g.presents, 0u);
  EXPECT_EQ(classic_read_system_var(*g.memory, 13), 10);

  StatementFake h;  // a box of width 0: nothing
  box(h, 0);
  run_code(h, {0x13, 0x3A, 0x03, 0x00});
  EXPECT_EQ(h.planes.at(0, 16, 10), 0);
  EXPECT_EQ(classic_read_system_var(*h.memory, 13), 0);
}

TEST(ClassicCore, StatementsThatWalkCheckTheDepth) {
  const Bytes cases[] = {
      {0x0F, 0x31, 0x03, 0x01, 0x00, 0x00},
      {0x13, 0x31, 0x03, 0x00},
      {0x14, 0x09, 0x00, 0x20, 0x00, 0x03, 0x00},
  };
  for (const Bytes& c : cases) {
    StatementFake f;
    f.state->labels[1] = 0x200;
    EXPECT_EQ(run_code(f, c, kClassicMaxDepth).r.error, Error::StackOverflow) << int{c[0]};
    StatementFake g;
    g.state->labels[1] = 0x200;
    EXPECT_EQ(run_code(g, c, kClassicMaxDepth - 1).r.error, Error::None) << int{c[0]};
  }
}

TEST(ClassicCore, Waits) {
  StatementFake f;  // 100 frames wait at most 16
  run_code(f, {0x16, 0x08, 0x04, 0x90, 0x03, 0x00});
  EXPECT_EQ(f.presents, 1u);
  EXPECT_EQ(f.waits, 16u);
  EXPECT_EQ(f.state->frames, 16u);

  StatementFake g;  // a key ends it early and stays latched
  ClassicInput up;
  up.up = 1;
  g.inputs = {ClassicInput{}, up};
  run_code(g, {0x16, 0x35, 0x03, 0x00});
  EXPECT_EQ(g.waits, 2u);
  EXPECT_EQ(g.state->latches[2], 1);

  StatementFake h;  // 0 only presents
  run_code(h, {0x16, 0x30, 0x03, 0x00});
  EXPECT_EQ(h.presents, 1u);
  EXPECT_EQ(h.waits, 0u);
}

TEST(ClassicCore, WaitForConfirmPublishesClearsAndStopsLayers) {
  StatementFake f;
  f.layers[3].start = 0x8000;
  f.layers[3].position = 0x8000;
  f.layers[3].state = 255;
  f.planes.set(0, 100, 100, 6);
  ClassicInput confirm;
  confirm.confirm = 1;
  f.inputs.push_back(confirm);
  EXPECT_EQ(run_code(f, {0x06, 'H', 'i', 0x06, 0x11, 0x00}).r.error, Error::None);
  EXPECT_EQ(f.recorder.lines, std::vector<std::string>{"Hi"});
  EXPECT_EQ(f.planes.at(0, 100, 100), 0) << "the window was cleared";
  EXPECT_EQ(f.layers[3].state, 1);
}

TEST(ClassicCore, SystemSubCommands) {
  StatementFake f;
  f.state->frames = 50;
  run_code(f, {0x19, 0x3B, 0x03, 0x02, 0x07, 0x80, 0x03, 0x00});  // 11 with 32
  EXPECT_EQ(f.state->frames, 50u);
  run_code(f, {0x19, 0x3B, 0x03, 0x02, 0x07, 0xF0, 0x03, 0x00});  // 11 with 60
  EXPECT_EQ(f.state->frames, 60u);
  run_code(f, {0x19, 0x3C, 0x03, 0x00});
  EXPECT_EQ(var(f, 'S'), 60);
  run_code(f, {0x19, 0x3A, 0x03, 0x00});
  EXPECT_EQ(f.state->frames, 0u);
  EXPECT_EQ(var(f, 'S'), 1);
  run_code(f, {0x19, 0x30, 0x03, 0x02, 0x32, 0x03, 0x00});
  EXPECT_EQ(var(f, 'S'), 1);
  run_code(f, {0x19, 0x3F, 0x03, 0x00});
  EXPECT_EQ(var(f, 'S'), 0);
  // Sub-command 2 copies bank 1 to bank 0.
  f.memory->bytes[0x10000] = 0x77;  // from bank 1 at 0 to bank 0 at 64, one byte
  run_code(f, {0x19, 0x32, 0x03, 0x02, 0x07, 0x00, 0x03, 0x02, 0x08, 0x04, 0x00, 0x03, 0x02,
               0x31, 0x03, 0x00});
  EXPECT_EQ(f.memory->bytes[0x40], 0x77);
  // The text colour and the layer command.
  run_code(f, {0x18, 0x07, 0x14, 0x03, 0x1A, 0x37, 0x03, 0x00});
  EXPECT_EQ(classic_read_system_var(*f.memory, 19), 5);
}

TEST(ClassicCore, PaletteAndFillSubCommands) {
  StatementFake f;
  ClassicMemory& m = *f.memory;
  put_word(m, 0xE294 + 4, 0x0123);
  run_code(f, {0x19, 0x34, 0x03, 0x00});  // 4: the memory palette into the planes
  EXPECT_EQ(f.planes.p.palette16[2], 0x123);
  // 9: columns 1-2, lines 2-3 with the background nibble, the line published.
  classic_write_system_var(m, 19, 0x57);
  const char text[] = "Hi";
  std::memcpy(f.text.line, text, 2);
  f.text.pending = 2;
  run_code(f, {0x19, 0x39, 0x03, 0x02, 0x31, 0x03, 0x02, 0x32, 0x03, 0x02, 0x32, 0x03, 0x02,
               0x33, 0x03, 0x00});
  EXPECT_EQ(f.planes.at(0, 8, 2), 5);
  EXPECT_EQ(f.planes.at(0, 23, 3), 5);
  EXPECT_EQ(f.planes.at(0, 24, 3), 0);
  EXPECT_EQ(f.planes.at(0, 8, 4), 0);
  EXPECT_EQ(f.recorder.lines, std::vector<std::string>{"Hi"});
  EXPECT_EQ(var(f, 'S'), 0);
  // Out of range: nothing drawn, S = 0 all the same.
  run_code(f, {0x0C, 0x53, 0x35, 0x03, 0x19, 0x39, 0x03, 0x02, 0x33, 0x03, 0x02, 0x32, 0x03,
               0x02, 0x32, 0x03, 0x02, 0x33, 0x03, 0x00});
  EXPECT_EQ(f.planes.at(0, 24, 2), 0);
  EXPECT_EQ(var(f, 'S'), 0);
}

TEST(ClassicCore, DungeonCommand) {
  StatementFake f;
  // Sub-command 0 with six operands and P = 0 sets the view up.
  EXPECT_EQ(run_code(f, {0x19, 0x30, 0x03, 0x02, 0x30, 0x03, 0x02, 0x3A, 0x03, 0x02, 0x31, 0x03,
                         0x02, 0x32, 0x03, 0x02, 0x33, 0x03, 0x00})
                .r.error,
            Error::None);
  EXPECT_EQ(f.state->map.map_address, 10);
  EXPECT_EQ(f.state->map.facing, 1);
  EXPECT_EQ(f.state->map.orientation, 1);
  EXPECT_EQ(f.presents, 0u);
  // With the orientation set, a short sub-command 0 is a dungeon command:
  // P 1 draws and presents.
  run_code(f, {0x19, 0x30, 0x03, 0x02, 0x31, 0x03, 0x00});
  EXPECT_EQ(f.presents, 1u);
  // P 2 waits for an answer until the frame limit: S = 0, stop reason 3.
  put_word(*f.memory, 0xE220 + 2 * (0x53 - 0x40), 9);
  f.state->frame_limit = 3;
  const Core c = run_code(f, {0x19, 0x30, 0x03, 0x02, 0x32, 0x03, 0x00});
  EXPECT_EQ(c.r.error, Error::None);
  EXPECT_EQ(c.r.status, kFlowStop);
  EXPECT_EQ(f.state->run_state, 3);
  EXPECT_EQ(f.waits, 3u);
  EXPECT_EQ(var(f, 'S'), 0);
}

TEST(ClassicCore, RepeatedAssignmentsEndAtTheScanLimit) {
  StatementFake f;
  // 0C 41 03 02 over the whole code copy: every assignment is followed by
  // 0x02 0x0C.
  for (uint32_t i = 0; i < 65536; i += 4) {
    f.state->code[i] = 0x0C;
    f.state->code[i + 1] = 0x41;
    f.state->code[i + 2] = 0x03;
    f.state->code[i + 3] = 0x02;
  }
  uint16_t p = 1;
  const ExecResult r = classic_mes_statement_ext(*f.state, 0x0C, p, 0);
  EXPECT_EQ(r.error, Error::None);
  // The form with a number ends at its first 0x02: an expression ends only
  // at 0x03 or 0x00.
  for (uint32_t i = 0; i < 65536; i += 4) f.state->code[i + 2] = 0x30;
  p = 1;
  EXPECT_EQ(classic_mes_statement_ext(*f.state, 0x0C, p, 0).error, Error::BadExpressionOp);
}

TEST(ClassicCore, ConditionalChainsEndAtTheScanLimit) {
  // A taken condition whose block is the only one in a code copy of
  // separators: skipping the "rest of the chain" finds that same block
  // again, round the whole copy, and each skip ends where it began. The
  // bytes the skips read count, so the statement ends.
  StatementFake f;
  std::fill(f.state->code, f.state->code + 65536, uint8_t{0x02});
  const Core c = run_code(f, {0x0F, 0x31, 0x03, 0x01, 0x00});
  EXPECT_EQ(c.r.error, Error::None);
  // A skip that finds no block at all reads the copy once and stays.
  StatementFake g;
  std::fill(g.state->code, g.state->code + 65536, uint8_t{0x02});
  uint16_t p = 0x100;
  EXPECT_EQ(classic_mes_skip_block(*g.state, p), 65536u);
  EXPECT_EQ(p, 0x100);
  // A block found ahead: the bytes up to it and through its end.
  const Bytes block{0x35, 0x01, 0x01, 0x00, 0x00};
  std::copy(block.begin(), block.end(), g.state->code + 0x100);
  EXPECT_EQ(classic_mes_skip_block(*g.state, p), 5u);
  EXPECT_EQ(p, 0x105);
}

}  // namespace
}  // namespace kz3::testing
