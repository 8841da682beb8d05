// The block walker: end bytes, nested blocks and their depth limit, text,
// two-byte and dictionary characters, the input poll with its click
// handlers, the step limit and the alternate numbering's flows. Scripts
// load through the real loader from files built here.
#include "statement_support.h"

namespace kz3::testing {
namespace {

// A script file: header word H, the dictionary entries, then the code.
Bytes script(const std::vector<uint16_t>& dictionary, const Bytes& code) {
  Bytes f;
  append_le16(f, static_cast<uint32_t>(2 + 2 * dictionary.size()));
  for (uint16_t c : dictionary) append_be16(f, c);
  f.insert(f.end(), code.begin(), code.end());
  return f;
}

struct Walk {
  ExecResult r;
  uint16_t start = 0;
  uint16_t end = 0;
};
Walk run(StatementFake& f, const Bytes& file, uint32_t depth = 0) {
  f.files["T.MES"] = file;
  const Result<uint16_t> start = classic_load_file_to_memory(*f.state, "T.MES");
  EXPECT_TRUE(start.ok());
  Walk w;
  w.start = start.value;
  uint16_t p = start.value;
  w.r = classic_mes_execute(*f.state, p, depth);
  w.end = p;
  return w;
}


TEST(ClassicWalker, EndBytesBlocksAndText) {
  {
    StatementFake f;  // an empty block runs nothing; the walk goes on
    const Walk w = run(f, script({}, {0x01, 0x00, 0x06, 'A', 0x06, 0x02, 0x06, 'B', 0x06}));
    EXPECT_EQ(w.r.error, Error::None);
    EXPECT_EQ(w.r.status, kFlowEnd);
    EXPECT_EQ(pending_line(f), "A");
    EXPECT_EQ(w.end, w.start + 6) << "0x02 is stepped past";
  }
  {
    StatementFake f;  // 0x03 ends the block where it stands
    const Walk w = run(f, script({}, {0x06, 'A', 0x00, 0x03, 0x06, 'B', 0x06}));
    EXPECT_EQ(pending_line(f), "A");  // the text ended at 0x00
    EXPECT_EQ(w.end, w.start + 3);
  }
  {
    StatementFake f;  // a nested block's text, and the walk continues after it
    run(f, script({}, {0x01, 0x06, 'X', 0x06, 0x00, 0x06, 'Y', 0x0D, 'Z', 0x06, 0x00}));
    EXPECT_EQ(pending_line(f), "XYZ");
    EXPECT_EQ(classic_read_system_var(*f.memory, 18), 16) << "CR started a line";
  }
  {
    StatementFake f;  // a lead byte 0x60-0x7F gains 0x20
    run(f, script({}, {0x62, 0xA0, 0x00}));
    EXPECT_EQ(pending_line(f), "\xE3\x81\x82");
  }
  {
    StatementFake f;  // a prefixed statement's error ends the walk
    EXPECT_EQ(run(f, script({}, {0x04, 0x10, 0x20, 0x03, 0x01, 0x00, 0x00})).r.error,
              Error::StackUnderflow);
  }
}

TEST(ClassicWalker, DictionaryCharacters) {
  {
    StatementFake f;  // size 3, raw-text 0: 0xD1 and 0x81 are both entry 1
    run(f, script({0x82A0, 0x82A2, 0x82A4}, {0xD1, 0x81, 0x80, 0x00}));
    EXPECT_EQ(f.state->dictionary_size, 3u);
    EXPECT_EQ(pending_line(f), "\xE3\x81\x84\xE3\x81\x84\xE3\x81\x82");
  }
  {
    StatementFake f;  // size 0x60: 0xD1 is entry 0x51
    std::vector<uint16_t> dict(0x60, 0x82A0);
    dict[0x51] = 0x82A4;
    run(f, script(dict, {0xD1, 0x00}));
    EXPECT_EQ(pending_line(f), "\xE3\x81\x86");
  }
  {
    StatementFake f;  // bit 3 of system variable 9: raw pairs
    classic_write_system_var(*f.memory, 9, 0x7E08);
    run(f, script({0x82A0}, {0x82, 0xA2, 0x00}));
    EXPECT_EQ(pending_line(f), "\xE3\x81\x84");
  }
}

TEST(ClassicWalker, NestingStopsAtDepth64) {
  StatementFake f;
  EXPECT_EQ(run(f, script({}, {0x01, 0x00}), kClassicMaxDepth).r.error, Error::StackOverflow);
  StatementFake g;
  EXPECT_EQ(run(g, script({}, {0x01, 0x00}), kClassicMaxDepth - 1).r.error, Error::None);
  // 70 nested blocks from depth 0.
  StatementFake h;
  Bytes deep(70, 0x01);
  deep.insert(deep.end(), 70, 0x00);
  EXPECT_EQ(run(h, script({}, deep)).r.error, Error::StackOverflow);
}

// `count` one-letter texts, then 0x00.
Bytes texts(uint32_t count, char letter = 'A') {
  Bytes code;
  for (uint32_t i = 0; i < count; ++i) code.insert(code.end(), {0x06, uint8_t(letter), 0x06});
  code.push_back(0x00);
  return code;
}

TEST(ClassicWalker, The64thStatementPollsAndRunsTheConfirmHandler) {
  StatementFake f;
  Bytes code = texts(70);
  const size_t handler = code.size();
  code.insert(code.end(), {0x01, 0x06, 'H', 0x06, 0x00});
  f.files["T.MES"] = script({}, code);
  const uint16_t start = classic_load_file_to_memory(*f.state, "T.MES").value;
  f.state->handlers[0] = static_cast<uint16_t>(start + handler);
  ClassicInput click;
  click.x = 300;
  click.y = 200;
  click.confirm = 1;
  click.left = 1;
  f.inputs.push_back(click);
  uint16_t p = start;
  const ExecResult r = classic_mes_execute(*f.state, p, 0);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(f.waits, 1u);
  EXPECT_EQ(classic_read_system_var(*f.memory, 10), 300);
  EXPECT_EQ(classic_read_system_var(*f.memory, 11), 200);
  EXPECT_EQ(pending_line(f), std::string(63, 'A') + "H" + std::string(7, 'A'));
  EXPECT_EQ(f.state->latches[0], 0) << "the handler took the confirm";
  EXPECT_EQ(f.state->latches[4], 1) << "left stays latched";
  EXPECT_EQ(f.state->in_handler, 0);
}

TEST(ClassicWalker, ClicksDuringAHandlerOrSuspendedOnlyLatch) {
  for (int c = 0; c < 2; ++c) {
    StatementFake f;
    Bytes code = texts(64);
    f.files["T.MES"] = script({}, code);
    const uint16_t start = classic_load_file_to_memory(*f.state, "T.MES").value;
    f.state->handlers[1] = start;  // would print "A" again
    if (c == 0) f.state->in_handler = 1;
    if (c == 1) classic_write_system_var(*f.memory, 9, 0x7E04);
    ClassicInput cancel;
    cancel.cancel = 1;
    f.inputs.push_back(cancel);
    uint16_t p = start;
    EXPECT_EQ(classic_mes_execute(*f.state, p, 0).error, Error::None);
    EXPECT_EQ(pending_line(f), std::string(64, 'A')) << c;
    EXPECT_EQ(f.state->latches[1], 1) << c;
  }
}

TEST(ClassicWalker, AHandlersFlowStaysInsideIt) {
  StatementFake f;
  f.state->alternate_numbering = 1;
  Bytes code = texts(66);
  const size_t handler = code.size();
  code.insert(code.end(), {0x01, 0x04, 0x12, 0x00});  // flow 2 under the alternate numbering
  f.files["T.MES"] = script({}, code);
  const uint16_t start = classic_load_file_to_memory(*f.state, "T.MES").value;
  f.state->handlers[0] = static_cast<uint16_t>(start + handler);
  ClassicInput confirm;
  confirm.confirm = 1;
  f.inputs.push_back(confirm);
  uint16_t p = start;
  const ExecResult r = classic_mes_execute(*f.state, p, 0);
  EXPECT_EQ(r.error, Error::None);
  EXPECT_EQ(r.status, kFlowEnd);
  EXPECT_EQ(pending_line(f), std::string(66, 'A'));

  // The handler's errors do end the walk, and a wait-frame error too.
  StatementFake g;
  g.wait_error = Error::HostStopRequested;
  EXPECT_EQ(run(g, script({}, texts(64))).r.error, Error::HostStopRequested);
}

TEST(ClassicWalker, StepLimitStopsWithFlow4) {
  StatementFake f;
  f.state->step_limit = 3;
  const Walk w = run(f, script({}, texts(10)));
  EXPECT_EQ(w.r.status, kFlowStop);
  EXPECT_EQ(f.state->run_state, 4);
  EXPECT_EQ(pending_line(f), "AAA");
}

TEST(ClassicWalker, AlternateNumbering) {
  StatementFake f;
  f.state->alternate_numbering = 1;
  EXPECT_EQ(run(f, script({}, {0x04, 0x11, 0x00})).r.status, kFlowContinue);
  StatementFake g;
  g.state->alternate_numbering = 1;
  // Codes outside 0x10-0x2C skip their operands and do nothing.
  const Walk w = run(g, script({}, {0x04, 0x05, 0x31, 0x03, 0x02, 0x32, 0x03, 0x06, 'A', 0x06,
                                    0x00}));
  EXPECT_EQ(w.r.error, Error::None);
  EXPECT_EQ(pending_line(g), "A");
}

TEST(ClassicWalker, UnendedTextEndsAtTheScanLimit) {
  StatementFake f;
  f.state->step_limit = 1;
  for (uint32_t i = 0; i < 65536; ++i) f.state->code[i] = 'A';
  f.state->code[0x100] = 0x06;
  uint16_t p = 0x100;
  const ExecResult r = classic_mes_execute(*f.state, p, 0);
  EXPECT_EQ(r.error, Error::None);
  // All the way round the code copy: the 65,536th byte read is the
  // opening 0x06 itself.
  EXPECT_EQ(p, 0x101);
  EXPECT_EQ(f.state->statements, 2u) << "the second statement hit the step limit";
}

}  // namespace
}  // namespace kz3::testing
