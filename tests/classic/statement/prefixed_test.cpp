// The prefixed statements for control, events, menus, pointer input, other
// scripts, saves, hit tests, jumps and calls, the button strip and the grid
// cursor, run through the walker over code built in the tests.
#include <map>

#include "runtimes/classic/classic_hooks.h"
#include "statement_support.h"

namespace kz3::testing {
namespace {
namespace prefixed {

// The statement rig with flag blocks and audio commands of its own.
struct Prefixed : StatementFake {
  std::map<uint8_t, Bytes> blocks;  // found blocks, perhaps shorter than 3,072 bytes
  std::vector<std::pair<uint8_t, Bytes>> saved;
  std::vector<AudioCommand> audio;

  static Prefixed& of(ClassicMachine* m) { return static_cast<Prefixed&>(StatementFake::of(m)); }
  static Error save(ClassicMachine* m, uint8_t n, const uint8_t* bytes) {
    of(m).saved.emplace_back(n, Bytes(bytes, bytes + kClassicFlagBlock));
    return Error::None;
  }
  static Error load(ClassicMachine* m, uint8_t n, uint8_t* bytes, ClassicFlagLoad* out) {
    Prefixed& f = of(m);
    *out = {};
    auto it = f.blocks.find(n);
    if (it == f.blocks.end()) return Error::None;
    std::memcpy(bytes, it->second.data(), it->second.size());
    *out = {true, static_cast<uint32_t>(it->second.size())};
    return Error::None;
  }
  static void play(ClassicMachine* m, AudioCommand& c) { of(m).audio.push_back(c); }

  Prefixed() {
    state->hooks.save_flags = &Prefixed::save;
    state->hooks.load_flags = &Prefixed::load;
    state->hooks.play_audio = &Prefixed::play;
  }
};

constexpr uint16_t kAt = 0x100;

struct Walk {
  ExecResult r;
  uint16_t end = 0;
};
// Runs `code` from kAt of the code copy at `depth`.
Walk run_code(Prefixed& f, const Bytes& code, uint32_t depth = 0) {
  for (size_t i = 0; i < code.size(); ++i) f.state->code[kAt + i] = code[i];
  uint16_t p = kAt;
  Walk w;
  w.r = classic_mes_execute(*f.state, p, depth);
  w.end = p;
  return w;
}
// Puts `code` at `at` of the code copy.
void put_code(Prefixed& f, uint16_t at, const Bytes& code) {
  for (size_t i = 0; i < code.size(); ++i) f.state->code[static_cast<uint16_t>(at + i)] = code[i];
}

void set_var(Prefixed& f, char v, uint16_t value) { put_word(*f.memory, 0xE220 + 2 * (v - 0x40), value); }
uint16_t sysvar(const Prefixed& f, uint32_t n) { return classic_read_system_var(*f.memory, n); }

// The three bytes of code position q (0x09 digits without the prefix).
Bytes position_bytes(uint16_t q) {
  return {static_cast<uint8_t>(((q >> 12) & 15) << 2 | 3), static_cast<uint8_t>(((q >> 6) & 63) << 2 | 3),
          static_cast<uint8_t>((q & 63) << 2 | 3)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

ClassicInput keys(uint8_t confirm, uint8_t cancel, uint16_t x = 0, uint16_t y = 0) {
  ClassicInput in;
  in.confirm = confirm;
  in.cancel = cancel;
  in.x = x;
  in.y = y;
  return in;
}

// A = A + 1, then the statement `tail`, then B = 9 (never reached when the
// tail leaves the block).
Bytes loop_body(std::initializer_list<uint8_t> tail) {
  Bytes b = {0x01, 0x0C, 0x41, 0x41, 0x31, 0x20, 0x03};
  b.insert(b.end(), tail);
  b.insert(b.end(), {0x0C, 0x42, 0x39, 0x03, 0x00});
  return b;
}

TEST(ClassicPrefixed, LoopRetestsOnContinueAndLeavesOnBreak) {
  // while A < 3 { A += 1; continue; B = 9 }; C = 7
  Prefixed f;
  Walk w = run_code(f, cat({{0x04, 0x10, 0x0F, 0x41, 0x33, 0x2A, 0x03}, loop_body({0x04, 0x11}),
                            {0x0C, 0x43, 0x37, 0x03, 0x00}}));
  EXPECT_EQ(w.r.error, Error::None);
  EXPECT_EQ(w.r.status, kFlowEnd);
  EXPECT_EQ(variable(f, 'A'), 3);
  EXPECT_EQ(variable(f, 'B'), 0);
  EXPECT_EQ(variable(f, 'C'), 7);
  // while 1 { A += 1; break; B = 9 }; C = 7: the walk goes on after the block.
  Prefixed g;
  w = run_code(g, cat({{0x04, 0x10, 0x31, 0x03}, loop_body({0x04, 0x12}), {0x0C, 0x43, 0x37, 0x03, 0x00}}));
  EXPECT_EQ(w.r.status, kFlowEnd);
  EXPECT_EQ(variable(g, 'A'), 1);
  EXPECT_EQ(variable(g, 'B'), 0);
  EXPECT_EQ(variable(g, 'C'), 7);
  // A false condition skips the body; a return leaves the loop and the walk.
  Prefixed h;
  w = run_code(h, cat({{0x04, 0x10, 0x30, 0x03}, loop_body({}), {0x04, 0x10, 0x31, 0x03},
                       loop_body({0x04, 0x2B}), {0x0C, 0x43, 0x37, 0x03, 0x00}}));
  EXPECT_EQ(w.r.status, kFlowReturn);
  EXPECT_EQ(variable(h, 'A'), 1);
  EXPECT_EQ(variable(h, 'C'), 0);
}

// An event loop whose handlers end it: confirm sets A, cancel sets B, each
// then clears system variable 27.
struct EventLoop {
  Prefixed f;
  EventLoop(uint16_t mask) {
    classic_write_system_var(*f.memory, 9, static_cast<uint16_t>(mask << 8));
    // 0x0D 0x40 27: system variable 27 = 0.
    put_code(f, 0x400, {0x01, 0x0C, 0x41, 0x31, 0x03, 0x0D, 0x40, 0x07, 0x6C, 0x03, 0x30, 0x03, 0x00});
    put_code(f, 0x500, {0x01, 0x0C, 0x42, 0x31, 0x03, 0x0D, 0x40, 0x07, 0x6C, 0x03, 0x30, 0x03, 0x00});
    f.state->labels[32] = 0x400;
    f.state->labels[33] = 0x500;
  }
};

TEST(ClassicPrefixed, EventLoopRunsTheFirstMaskedEvent) {
  struct Case {
    uint16_t mask;
    ClassicInput input;
    uint16_t a, b;
    uint8_t confirm_latch;
    uint8_t flow;
  };
  const Case cases[] = {
      {0x00, keys(1, 1), 1, 0, 0, kFlowEnd},  // mask 0 acts as 0x7E: confirm comes first
      {0x7E, keys(1, 1), 1, 0, 0, kFlowEnd},
      {0x04, keys(1, 1), 0, 1, 1, kFlowEnd},  // cancel only; confirm stays latched
      {0x04, keys(1, 0), 0, 0, 1, kFlowStop},  // nothing ends it: the frame limit does
  };
  for (const Case& t : cases) {
    EventLoop e(t.mask);
    e.f.state->frame_limit = 4;
    e.f.inputs.push_back(t.input);
    const Walk w = run_code(e.f, {0x04, 0x13, 0x00});
    SCOPED_TRACE(t.mask);
    EXPECT_EQ(w.r.error, Error::None);
    EXPECT_EQ(w.r.status, t.flow);
    EXPECT_EQ(variable(e.f, 'A'), t.a);
    EXPECT_EQ(variable(e.f, 'B'), t.b);
    EXPECT_EQ(e.f.state->latches[0], t.confirm_latch);
    if (t.flow == kFlowStop) {
      EXPECT_EQ(e.f.state->run_state, 3);
      EXPECT_EQ(e.f.presents, 4u);
    }
  }
}

TEST(ClassicPrefixed, EventLoopStartAndFrameLabels) {
  // Label 38 runs once and label 39 every frame; the menu label goes to 40.
  EventLoop e(0);
  put_code(e.f, 0x600, {0x01, 0x0C, 0x43, 0x43, 0x31, 0x20, 0x03, 0x00});  // C += 1
  put_code(e.f, 0x700, {0x01, 0x0C, 0x44, 0x44, 0x31, 0x20, 0x03, 0x00});  // D += 1
  e.f.state->labels[38] = 0x600;
  e.f.state->labels[39] = 0x700;
  e.f.state->labels[5] = 0x1234;
  e.f.inputs = {keys(0, 0), keys(0, 0), keys(1, 0)};
  e.f.text.pending = 2;
  std::memcpy(e.f.text.line, "Hi", 2);
  // 0x13 with op1 5: the menu position is label 5.
  EXPECT_EQ(run_code(e.f, {0x04, 0x13, 0x35, 0x03, 0x00}).r.error, Error::None);
  EXPECT_EQ(e.f.recorder.lines, std::vector<std::string>{"Hi"});
  EXPECT_EQ(variable(e.f, 'C'), 1);
  EXPECT_EQ(variable(e.f, 'D'), 3);
  EXPECT_EQ(variable(e.f, 'A'), 1);
  EXPECT_EQ(e.f.state->labels[40], 0x1234);
  EXPECT_EQ(e.f.state->frames, 3u);

  // A chain named in the start label ends the loop with flow 3 before any frame.
  EventLoop c(0);
  put_code(c.f, 0x600, {0x01, 0x04, 0x1E, 0x06, 'N', 0x06, 0x00});
  c.f.state->labels[38] = 0x600;
  const Walk w = run_code(c.f, {0x04, 0x13, 0x00});
  EXPECT_EQ(w.r.status, kFlowChain);
  EXPECT_EQ(c.f.waits, 0u);
  // Wait errors end the loop unchanged.
  EventLoop s(0);
  s.f.wait_error = Error::HostStopRequested;
  EXPECT_EQ(run_code(s.f, {0x04, 0x13, 0x00}).r.error, Error::HostStopRequested);
}

TEST(ClassicPrefixed, EventLoopCountsAnEventsFrameAfterItsHandler) {
  // The confirm handler reads the frame counter into A (0x19 sub 12, A = S) or
  // resets it (0x19 sub 10), then ends the loop.
  struct Case {
    const char* what;
    Bytes handler;
    uint32_t frames_before;
    uint16_t a;
    uint32_t frames_after;
  };
  const Case cases[] = {
      {"read", {0x01, 0x19, 0x3C, 0x03, 0x0C, 0x41, 0x53, 0x03, 0x0D, 0x40, 0x07, 0x6C, 0x03, 0x30, 0x03, 0x00}, 0,
       0, 1},
      {"reset", {0x01, 0x19, 0x3A, 0x03, 0x0D, 0x40, 0x07, 0x6C, 0x03, 0x30, 0x03, 0x00}, 40, 0, 1},
  };
  for (const Case& t : cases) {
    Prefixed f;
    put_code(f, 0x400, t.handler);
    f.state->labels[32] = 0x400;
    f.state->frames = t.frames_before;
    f.inputs.push_back(keys(1, 0));
    const Walk w = run_code(f, {0x04, 0x13, 0x00});
    EXPECT_EQ(w.r.error, Error::None) << t.what;
    EXPECT_EQ(w.r.status, kFlowEnd) << t.what;
    EXPECT_EQ(variable(f, 'A'), t.a) << t.what;
    EXPECT_EQ(f.state->frames, t.frames_after) << t.what;
    EXPECT_EQ(f.waits, 1u) << t.what;
  }
}

TEST(ClassicPrefixed, PointerIsScaledIn480LineMode) {
  struct Case {
    uint8_t line_480, alternate;
    uint16_t x, y;
  };
  const Case cases[] = {{0, 0, 320, 200}, {1, 0, 256, 240}, {1, 1, 256, 240}};
  for (const Case& t : cases) {
    Prefixed f;
    f.planes.p.line_480 = t.line_480;
    f.state->alternate_numbering = t.alternate;
    f.inputs.push_back(keys(1, 0, 320, 200));
    // 0x15 sub 2 (under the alternate numbering, code 0x17 runs 0x15).
    const uint8_t code = t.alternate ? 0x17 : 0x15;
    EXPECT_EQ(run_code(f, {0x04, code, 0x32, 0x03, 0x00}).r.error, Error::None);
    EXPECT_EQ(sysvar(f, 10), t.x);
    EXPECT_EQ(sysvar(f, 11), t.y);
    EXPECT_EQ(f.state->latches[0], 1);
    EXPECT_EQ(classic_read_system_slot(*f.memory, 191), t.alternate ? t.x : 0);
    EXPECT_EQ(classic_read_system_slot(*f.memory, 192), t.alternate ? t.y : 0);
  }
  // Sub 3 sets the pointer; subs 0 and 1 do nothing.
  Prefixed f;
  run_code(f, {0x04, 0x15, 0x33, 0x03, 0x02, 0x37, 0x03, 0x02, 0x38, 0x03, 0x04, 0x15, 0x31, 0x03, 0x00});
  EXPECT_EQ(sysvar(f, 10), 7);
  EXPECT_EQ(sysvar(f, 11), 8);
  EXPECT_EQ(f.waits, 0u);
}

// A menu block at 0x300 of `items`, each an optional condition and a text.
uint16_t put_menu(Prefixed& f, const std::vector<int>& conditions) {
  Bytes b = {0x01};
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) b.push_back(0x02);
    if (conditions[i] >= 0) b.insert(b.end(), {0x0F, static_cast<uint8_t>(0x30 + conditions[i]), 0x03});
    b.insert(b.end(), {0x06, static_cast<uint8_t>('a' + i), 0x06});
  }
  b.push_back(0x00);
  put_code(f, 0x300, b);
  f.state->labels[40] = 0x300;
  return 0x300;
}

TEST(ClassicPrefixed, MenuCountsEnabledItems) {
  Prefixed f;
  put_menu(f, {-1, 0, 1});
  EXPECT_EQ(run_code(f, {0x04, 0x14, 0x31, 0x03, 0x00}).r.error, Error::None);
  EXPECT_EQ(sysvar(f, 26), 2);
  // Without a menu position nothing happens.
  Prefixed g;
  classic_write_system_var(*g.memory, 26, 9);
  run_code(g, {0x04, 0x14, 0x31, 0x03, 0x00});
  EXPECT_EQ(sysvar(g, 26), 9);
}

TEST(ClassicPrefixed, MenuTableSkipsAndLimits) {
  {
    // K 1, N 2 over four enabled items: items 2 and 3.
    Prefixed f;
    put_menu(f, {-1, -1, -1, -1});
    classic_write_system_var(*f.memory, 22, 0x9000);
    classic_write_system_var(*f.memory, 24, 1);
    classic_write_system_var(*f.memory, 25, 2);
    run_code(f, {0x04, 0x14, 0x00});
    EXPECT_EQ(word_at(*f.memory, 0x9000), 0x305);
    EXPECT_EQ(word_at(*f.memory, 0x9002), 2);
    EXPECT_EQ(word_at(*f.memory, 0x9004), 0x309);
    EXPECT_EQ(word_at(*f.memory, 0x9006), 3);
  }
  Prefixed f;
  put_menu(f, {-1, -1, 0, -1, -1});  // item 3 disabled
  classic_write_system_var(*f.memory, 22, 0x9000);
  classic_write_system_var(*f.memory, 24, 1);  // skip the first enabled item
  classic_write_system_var(*f.memory, 25, 2);  // two entries
  std::memset(f.memory->bytes + 0x9000, 0xFF, 12);
  EXPECT_EQ(run_code(f, {0x04, 0x14, 0x00}).r.error, Error::None);
  // Item texts: 0x301 a, 0x305 b, 0x30C c (after its condition), 0x310 d.
  EXPECT_EQ(word_at(*f.memory, 0x9000), 0x305);
  EXPECT_EQ(word_at(*f.memory, 0x9002), 2);
  EXPECT_EQ(word_at(*f.memory, 0x9004), 0x310);
  EXPECT_EQ(word_at(*f.memory, 0x9006), 4);
  EXPECT_EQ(word_at(*f.memory, 0x9008), 0xFFFF) << "only N x 4 bytes are cleared";
  // N 0 counts as 16: all four enabled items after none skipped, the rest zeroed.
  classic_write_system_var(*f.memory, 24, 0);
  classic_write_system_var(*f.memory, 25, 0);
  std::memset(f.memory->bytes + 0x9000, 0xFF, 64);
  run_code(f, {0x04, 0x14, 0x00});
  EXPECT_EQ(word_at(*f.memory, 0x900C), 0x314);
  EXPECT_EQ(word_at(*f.memory, 0x900E), 5);
  EXPECT_EQ(word_at(*f.memory, 0x9010), 0);
  EXPECT_EQ(word_at(*f.memory, 0x903E), 0);
}

TEST(ClassicPrefixed, ChainNamesFromStringsAndMemory) {
  Prefixed f;
  Walk w = run_code(f, {0x04, 0x1E, 0x06, 'N', 'E', 'X', 'T', '.', 'M', 'E', 'S', 0x06, 0x0C, 0x41,
                        0x31, 0x03, 0x00});
  EXPECT_EQ(w.r.status, kFlowChain);
  EXPECT_EQ(std::string(f.state->chain_name, f.state->chain_length), "NEXT.MES");
  EXPECT_EQ(f.state->chain_pending, 1);
  EXPECT_EQ(variable(f, 'A'), 0);
  // A number is a bank-0 address; a long name keeps 64 bytes.
  Prefixed g;
  std::memset(g.memory->bytes + 0x8000, 'Q', 100);
  w = run_code(g, {0x04, 0x1E, 0x09, 0x20, 0x00, 0x00, 0x03, 0x00});
  EXPECT_EQ(w.r.status, kFlowChain);
  EXPECT_EQ(std::string(g.state->chain_name, g.state->chain_length), std::string(64, 'Q'));
}

// MAIN.MES calls SUB.MES, which sets A and may chain or not; MAIN then
// sets B from its own code.
struct Call {
  Prefixed f;
  uint16_t start = 0;
  explicit Call(const Bytes& sub) {
    if (!sub.empty()) f.files["SUB.MES"] = sub;
    f.files["MAIN.MES"] = {0x02, 0x00, 0x04, 0x1F, 0x06, 'S', 'U', 'B', '.', 'M', 'E', 'S', 0x06,
                           0x0C, 0x42, 0x32, 0x03, 0x00};
    start = classic_load_file_to_memory(*f.state, "MAIN.MES").value;
    f.state->labels[7] = 5;  // inside the script: a load clears it
    f.state->handlers[1] = 0x2222;
  }
  Walk run() {
    uint16_t p = start;
    Walk w;
    w.r = classic_mes_execute(*f.state, p, 0);
    w.end = p;
    return w;
  }
};

TEST(ClassicPrefixed, CallRunsAnotherScriptAndComesBack) {
  Call c({0x02, 0x00, 0x0C, 0x41, 0x31, 0x03, 0x04, 0x2B, 0x00});  // A = 1, then a return
  const Walk w = c.run();
  EXPECT_EQ(w.r.error, Error::None);
  EXPECT_EQ(w.r.status, kFlowEnd) << "the callee's return stays inside the call";
  EXPECT_EQ(variable(c.f, 'A'), 1);
  EXPECT_EQ(variable(c.f, 'B'), 2);
  EXPECT_EQ(classic_mes_name(*c.f.memory), "MAIN.MES");
  EXPECT_EQ(c.f.state->labels[7], 5);
  EXPECT_EQ(c.f.state->handlers[1], 0x2222);

  // A missing script changes nothing.
  Call missing({});
  const uint8_t before = missing.f.state->code[missing.start + 2];
  EXPECT_EQ(missing.run().r.error, Error::None);
  EXPECT_EQ(variable(missing.f, 'B'), 2);
  EXPECT_EQ(missing.f.state->code[missing.start + 2], before);
  EXPECT_EQ(missing.f.state->labels[7], 5);
  EXPECT_EQ(missing.f.state->handlers[1], 0x2222);

  // A chain in the callee is answered at once: the caller is not reloaded.
  Call chained({0x02, 0x00, 0x04, 0x1E, 0x06, 'X', 0x06, 0x00});
  EXPECT_EQ(chained.run().r.status, kFlowChain);
  EXPECT_EQ(classic_mes_name(*chained.f.memory), "SUB.MES");
  EXPECT_EQ(variable(chained.f, 'B'), 0);
}

TEST(ClassicPrefixed, HandlersAreSetFromBlocks) {
  Prefixed f;
  f.state->handlers[0] = 9;
  f.state->handlers[2] = 9;
  // 0x20 1 block: handler 1 is the block's 0x01; 0x20 2: handler 2 = 0;
  // 0x20 4 block: nothing; 0x20 alone: handler 0 = 0.
  run_code(f, {0x04, 0x20, 0x31, 0x03, 0x02, 0x01, 0x00, 0x04, 0x20, 0x32, 0x03, 0x04, 0x20, 0x34,
               0x03, 0x02, 0x01, 0x00, 0x04, 0x20, 0x00});
  EXPECT_EQ(f.state->handlers[0], 0);
  EXPECT_EQ(f.state->handlers[1], kAt + 5);
  EXPECT_EQ(f.state->handlers[2], 0);
  EXPECT_EQ(f.state->handlers[3], 0);
}

// 0x21 sub n.
Bytes save_code(uint8_t sub, uint8_t n) {
  return {0x04, 0x21, static_cast<uint8_t>(0x30 + sub), 0x03, 0x02, static_cast<uint8_t>(0x30 + n), 0x03, 0x00};
}

TEST(ClassicPrefixed, SaveGameWritesTheWholeBlock) {
  Prefixed f;
  for (uint32_t i = 0; i < kClassicFlagBlock; ++i) f.memory->bytes[0xE000 + i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(run_code(f, save_code(1, 3)).r.error, Error::None);
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].first, 3);
  EXPECT_TRUE(std::equal(f.saved[0].second.begin(), f.saved[0].second.end(), f.memory->bytes + 0xE000));
}

Bytes block_named(const char* name, size_t size, uint16_t word544) {
  Bytes b(size, 0x11);
  std::memset(b.data(), 0, 32);
  std::memcpy(b.data(), name, std::strlen(name));
  if (size >= 546) {
    b[544] = static_cast<uint8_t>(word544);
    b[545] = static_cast<uint8_t>(word544 >> 8);
  }
  return b;
}

TEST(ClassicPrefixed, LoadGameAppliesWholeBlocksAndChains) {
  struct Case {
    const char* what;
    size_t size;
    uint16_t word544;
    uint8_t byte_600;  // memory 0xE000 + 600 afterwards (0x22 before)
    uint8_t flag_byte;   // memory 0xE020 afterwards (0x22 before)
    bool chains;
  };
  const Case cases[] = {
      {"flags only", kClassicFlagBlock, 0, 0x22, 0x11, true},
      {"whole", kClassicFlagBlock, 0x1234, 0x11, 0x11, true},
      {"cut short", 500, 0, 0x22, 0x22, false},
  };
  for (const Case& t : cases) {
    Prefixed f;
    std::memset(f.memory->bytes + 0xE000, 0x22, kClassicFlagBlock);
    f.blocks[2] = block_named("GAME.MES", t.size, t.word544);
    const Walk w = run_code(f, save_code(0, 2));
    SCOPED_TRACE(t.what);
    EXPECT_EQ(w.r.error, Error::None);
    EXPECT_EQ(f.memory->bytes[0xE000 + 600], t.byte_600);
    EXPECT_EQ(f.memory->bytes[0xE020], t.flag_byte);
    EXPECT_EQ(w.r.status, t.chains ? kFlowChain : kFlowEnd);
    EXPECT_EQ(f.state->chain_pending, t.chains ? 1 : 0);
    if (t.chains) EXPECT_EQ(std::string(f.state->chain_name, f.state->chain_length), "GAME.MES");
  }
  // Without a block nothing changes; an unnamed block applies and does not chain.
  Prefixed f;
  EXPECT_EQ(run_code(f, save_code(0, 2)).r.status, kFlowEnd);
  f.blocks[2] = block_named("", kClassicFlagBlock, 0);
  EXPECT_EQ(run_code(f, save_code(0, 2)).r.status, kFlowEnd);
  EXPECT_EQ(f.memory->bytes[0xE020], 0x11);
}

TEST(ClassicPrefixed, FlagLoadsAndMerges) {
  // Sub 2 copies bytes 32-543 only, and only from a block that holds them.
  for (size_t size : {size_t{kClassicFlagBlock}, size_t{500}}) {
    Prefixed f;
    std::memset(f.memory->bytes + 0xE000, 0x22, kClassicFlagBlock);
    f.blocks[4] = block_named("OTHER", size, 0);
    run_code(f, save_code(2, 4));
    const uint8_t expected = size == kClassicFlagBlock ? 0x11 : 0x22;
    EXPECT_EQ(f.memory->bytes[0xE020], expected) << size;
    EXPECT_EQ(f.memory->bytes[0xE000 + 543], expected) << size;
    EXPECT_EQ(f.memory->bytes[0xE000], 0x22) << "the name stays";
    EXPECT_EQ(f.memory->bytes[0xE000 + 544], 0x22);
    EXPECT_EQ(f.state->chain_pending, 0);
  }
  // Sub 3 ORs the flags into the block, found or not, and saves it.
  Prefixed f;
  f.memory->bytes[0xE020] = 0x0F;
  f.memory->bytes[0xE21F] = 0x80;
  f.memory->bytes[0xE000] = 'Z';
  run_code(f, save_code(3, 5));
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0].first, 5);
  EXPECT_EQ(f.saved[0].second[32], 0x0F);
  EXPECT_EQ(f.saved[0].second[543], 0x80);
  EXPECT_EQ(f.saved[0].second[0], 0) << "only the flags are merged";
  f.blocks[5] = f.saved[0].second;
  f.blocks[5][32] = 0x30;
  run_code(f, save_code(3, 5));
  EXPECT_EQ(f.saved[1].second[32], 0x3F);
}

TEST(ClassicPrefixed, VariableSIsClearedExceptBy3And4) {
  for (uint8_t op : {0, 1, 2, 3, 4, 5}) {
    Prefixed f;
    set_var(f, 'S', 77);
    run_code(f, {0x04, 0x22, static_cast<uint8_t>(0x30 + op), 0x03, 0x00});
    EXPECT_EQ(variable(f, 'S'), op == 3 || op == 4 ? 77 : 0) << int{op};
  }
}

TEST(ClassicPrefixed, HitTestTable) {
  // Records in bank 2: a degenerate one over everything, two rectangles,
  // then the end record.
  const uint16_t records[][5] = {
      {1, 0, 0, 0, 0}, {2, 10, 10, 20, 20}, {3, 15, 15, 40, 40}, {0xFFFF, 0, 0, 639, 399}};
  struct Case {
    uint16_t x, y, s;
  };
  const Case cases[] = {{0, 0, 0xFFFF}, {10, 20, 2}, {30, 30, 3}, {41, 30, 0xFFFF}};
  for (const Case& t : cases) {
    Prefixed f;
    classic_write_system_var(*f.memory, 7, 2);
    for (size_t r = 0; r < 4; ++r)
      for (size_t k = 0; k < 5; ++k) put_word(*f.memory, 0x28000 + 10 * r + 2 * k, records[r][k]);
    // 0x23 0x8000, x, y, given through variables X and Y.
    set_var(f, 'X', t.x);
    set_var(f, 'Y', t.y);
    run_code(f, {0x04, 0x23, 0x09, 0x20, 0x00, 0x00, 0x03, 0x02, 0x58, 0x03, 0x02, 0x59, 0x03, 0x00});
    EXPECT_EQ(variable(f, 'S'), t.s) << t.x << "," << t.y;
  }
  // A table that starts with the end record.
  Prefixed f;
  put_word(*f.memory, 0x8000, 0xFFFF);
  put_word(*f.memory, 0x8006, 639);
  put_word(*f.memory, 0x8008, 399);
  set_var(f, 'S', 5);
  run_code(f, {0x04, 0x23, 0x09, 0x20, 0x00, 0x00, 0x03, 0x00});
  EXPECT_EQ(variable(f, 'S'), 0xFFFF);
}

TEST(ClassicPrefixed, JumpOrTrack) {
  // 29 33 03 is an operand list: CD-DA track 3.
  Prefixed f;
  set_var(f, 'S', 9);
  EXPECT_EQ(run_code(f, {0x04, 0x29, 0x33, 0x03, 0x00}).r.error, Error::None);
  ASSERT_EQ(f.audio.size(), 1u);
  EXPECT_EQ(f.audio[0].tag, ClassicAudioTag::PlayTrack);
  EXPECT_EQ(f.audio[0].value, 3);
  EXPECT_EQ(variable(f, 'S'), 0);
  // A leading 0x03 is stepped over; track 0 plays nothing.
  Prefixed g;
  run_code(g, {0x04, 0x29, 0x03, 0x30, 0x03, 0x00});
  EXPECT_TRUE(g.audio.empty());
  // A code position jumps: the A = 1 at kAt + 5 is passed over.
  Prefixed h;
  const Walk w = run_code(h, cat({{0x04, 0x29}, position_bytes(kAt + 10),
                                  {0x0C, 0x41, 0x31, 0x03, 0x00, 0x0C, 0x42, 0x31, 0x03, 0x00}}));
  EXPECT_EQ(w.r.error, Error::None);
  EXPECT_EQ(variable(h, 'A'), 0);
  EXPECT_EQ(variable(h, 'B'), 1);
  EXPECT_EQ(w.end, kAt + 15);
}

TEST(ClassicPrefixed, CallCodeTurnsReturnsIntoItsOwn) {
  struct Case {
    std::initializer_list<uint8_t> callee;
    uint8_t flow;  // of the caller's walk
    uint16_t b;    // B after: 1 when the caller went on
  };
  const Case cases[] = {
      {{0x04, 0x2B}, kFlowEnd, 1},     // a return ends the call
      {{0x04, 0x2C}, kFlowReturn, 0},  // a return through two calls returns from the caller
      {{0x04, 0x12}, kFlowEnd, 1},     // a loop's break stays inside
      {{0x04, 0x1E, 0x06, 'N', 0x06}, kFlowChain, 0},
  };
  for (const Case& t : cases) {
    Prefixed f;
    Bytes callee(t.callee);
    callee.push_back(0x00);
    put_code(f, 0x800, callee);
    const Walk w = run_code(f, cat({{0x04, 0x2A}, position_bytes(0x800), {0x0C, 0x42, 0x31, 0x03, 0x00}}));
    EXPECT_EQ(w.r.error, Error::None);
    EXPECT_EQ(w.r.status, t.flow) << int{t.flow};
    EXPECT_EQ(variable(f, 'B'), t.b);
  }
}

TEST(ClassicPrefixed, StatementsThatWalkStopAtDepth64) {
  const uint16_t sub = kAt + 0x40;
  struct Case {
    const char* what;
    Bytes code;
  };
  const Case cases[] = {
      {"loop", {0x04, 0x10, 0x31, 0x03, 0x01, 0x00, 0x00}},
      {"event loop", {0x04, 0x13, 0x00}},
      {"call", {0x04, 0x1F, 0x06, 'S', 0x06, 0x00}},
      {"call code", cat({{0x04, 0x2A}, position_bytes(sub + 1), {0x00}})},
  };
  for (const Case& t : cases) {
    Prefixed f;
    f.files["S"] = {0x02, 0x00, 0x00};
    f.state->labels[38] = sub;
    put_code(f, sub, {0x01, 0x00});
    EXPECT_EQ(run_code(f, t.code, kClassicMaxDepth).r.error, Error::StackOverflow) << t.what;
    Prefixed g;
    g.files["S"] = {0x02, 0x00, 0x00};
    g.state->labels[38] = sub;
    put_code(g, sub, {0x01, 0x00});
    g.state->step_limit = 50;  // the loop runs until the step limit
    g.state->frame_limit = 2;  // the event loop until the frame limit
    EXPECT_NE(run_code(g, t.code, kClassicMaxDepth - 1).r.error, Error::StackOverflow) << t.what;
  }
  // A false loop condition at the limit only skips the block.
  Prefixed f;
  EXPECT_EQ(run_code(f, {0x04, 0x10, 0x30, 0x03, 0x01, 0x00, 0x00}, kClassicMaxDepth).r.error,
            Error::None);
}

TEST(ClassicPrefixed, ButtonStrip) {
  struct Case {
    Bytes operands;
    uint16_t s, x, y;
  };
  constexpr uint16_t kKept = 0xAAAA;  // S, X and Y before
  const Case cases[] = {
      {operand_list({1, 300, 280}), 0, kKept, kKept},  // between buttons 5 and 6
      {operand_list({1, 250, 280}), 5, 240, 256},
      {operand_list({1, 16, 256}), 1, 16, 256},
      {operand_list({1, 622, 303}), 10, 576, 256},
      {operand_list({1, 63, 280}), 0, kKept, kKept},
      {operand_list({1, 250, 304}), 0, kKept, kKept},
      {operand_list({1, 250}), 0, kKept, kKept},
      {operand_list({2, 10}), kKept, 576, 256},
      {operand_list({2, 6}), kKept, 352, 256},
      {operand_list({2, 11}), kKept, kKept, kKept},
      {operand_list({2}), kKept, kKept, kKept},
      {operand_list({3, 5}), kKept, 30, 302},
      {operand_list({3, 13}), kKept, 0, 350},
      {operand_list({3, 14}), kKept, kKept, kKept},
      {operand_list({3}), kKept, 0, 302},
      {operand_list({4, 1, 1}), kKept, kKept, kKept},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& t = cases[i];
    Prefixed f;
    for (char v : {'S', 'X', 'Y'}) set_var(f, v, kKept);
    run_code(f, cat({{0x04, 0x31}, t.operands, {0x00}}));
    EXPECT_EQ(variable(f, 'S'), t.s) << i;
    EXPECT_EQ(variable(f, 'X'), t.x) << i;
    EXPECT_EQ(variable(f, 'Y'), t.y) << i;
  }
}

TEST(ClassicPrefixed, ButtonPollReportsClicksAndCountsIdlePolls) {
  Prefixed f;
  f.state->frame_limit = 2;
  f.state->latches[1] = 1;
  f.inputs = {keys(1, 0, 100, 200), keys(0, 0), keys(0, 0)};
  const Bytes poll = {0x04, 0x31, 0x00};
  EXPECT_EQ(run_code(f, poll).r.status, kFlowEnd);
  EXPECT_EQ(variable(f, 'S'), 0x101) << "confirm reported, cancel latched";
  EXPECT_EQ(variable(f, 'X'), 100);
  EXPECT_EQ(variable(f, 'Y'), 200);
  EXPECT_EQ(sysvar(f, 10), 100);
  EXPECT_EQ(f.state->latches[1], 0);
  EXPECT_EQ(run_code(f, poll).r.status, kFlowEnd);
  EXPECT_EQ(variable(f, 'S'), 0);
  // The second idle poll in a row reaches the frame limit.
  EXPECT_EQ(run_code(f, poll).r.status, kFlowStop);
  EXPECT_EQ(f.state->run_state, 3);
  EXPECT_EQ(f.state->idle_polls, 0u);
  EXPECT_EQ(f.presents, 3u);
  EXPECT_EQ(f.state->frames, 3u);
}

TEST(ClassicPrefixed, OtherCodesAreDecodedAndIgnored) {
  for (uint8_t code : {0x05, 0x2D, 0x30, 0x32, 0xFF}) {
    Prefixed f;
    const Walk w = run_code(f, {0x04, code, 0x31, 0x03, 0x02, 0x32, 0x03, 0x0C, 0x41, 0x35, 0x03, 0x00});
    EXPECT_EQ(w.r.error, Error::None) << int{code};
    EXPECT_EQ(variable(f, 'A'), 5) << int{code};
  }
}

TEST(ClassicPrefixed, GraphicsCodesReachTheirStatements) {
  // 0x28 presents; 0x17 fills in the text's background colour.
  Prefixed f;
  classic_write_system_var(*f.memory, 19, 0x40);
  EXPECT_EQ(run_code(f, cat({{0x04, 0x28, 0x04, 0x17}, operand_list({10, 100, 20, 149}), {0x00}})).r.error,
            Error::None);
  EXPECT_EQ(f.presents, 1u);
  EXPECT_EQ(f.planes.at(0, 120, 120), 4);
  EXPECT_EQ(f.planes.at(0, 168, 120), 0);
  // 0x2A is the palette bytes under the alternate numbering, a code call otherwise.
  Prefixed g;
  g.state->alternate_numbering = 1;
  EXPECT_EQ(run_code(g, cat({{0x04, 0x2A}, operand_list({1, 5}), {0x00}})).r.error, Error::None);
  EXPECT_EQ(g.memory->bytes[0xE295], 5);
  Prefixed h;
  put_code(h, 0x800, {0x04, 0x2C, 0x00});
  EXPECT_EQ(run_code(h, cat({{0x04, 0x2A}, position_bytes(0x800), {0x00}})).r.status, kFlowReturn);
}

// --- The grid cursor ------------------------------------------------------------------------------

// Alternate code 0x2C with (0, sub, a, b).
Bytes grid(uint8_t sub, std::initializer_list<uint8_t> ab = {}) {
  Bytes b = {0x04, 0x2C, 0x30, 0x03, 0x02, 0x07, static_cast<uint8_t>(sub << 2), 0x03};
  for (uint8_t v : ab) b.insert(b.end(), {0x02, 0x08, static_cast<uint8_t>((v >> 6) << 2), static_cast<uint8_t>((v & 63) << 2), 0x03});
  b.push_back(0x00);
  return b;
}

struct Grid {
  Prefixed f;
  explicit Grid(uint8_t columns = 30, uint8_t rows = 12) {
    f.state->alternate_numbering = 1;
    classic_write_system_var(*f.memory, 7, 2);
    f.memory->bytes[0x20000 + 0x40 + 1] = columns;
    f.memory->bytes[0x20000 + 0x40 + 3] = rows;
    run_code(f, grid(0, {0x40, 0x80}));
  }
  ClassicGridCursor& g() { return f.state->grid; }
};

TEST(ClassicPrefixed, GridSetUp) {
  Grid a;
  EXPECT_EQ(a.g().active, 1);
  EXPECT_EQ(a.g().bank, 2u);
  EXPECT_EQ(a.g().columns, 30);
  EXPECT_EQ(a.g().rows, 12);
  EXPECT_EQ(variable(a.f, 'A'), 13);
  EXPECT_EQ(variable(a.f, 'B'), 8);
  // Sizes out of range take 19 x 9; the cursor stays inside small grids.
  Grid b(70, 5);
  EXPECT_EQ(b.g().columns, 19);
  EXPECT_EQ(b.g().rows, 9);
  Grid c(8, 6);
  EXPECT_EQ(variable(c.f, 'A'), 7);
  EXPECT_EQ(variable(c.f, 'B'), 5);
  // Fewer than two operands, or a sub above 32: S = 0 and nothing else.
  Prefixed f;
  f.state->alternate_numbering = 1;
  set_var(f, 'S', 3);
  run_code(f, {0x04, 0x2C, 0x30, 0x03, 0x00});
  EXPECT_EQ(variable(f, 'S'), 0);
  EXPECT_EQ(f.state->grid.active, 0);
}

TEST(ClassicPrefixed, GridCursorMovesWithRepeatAndPointer) {
  Grid a;
  ClassicInput right;
  right.right = 1;
  // Held right: moves, then waits 7 polls, then moves again.
  for (int i = 0; i < 9; ++i) a.f.inputs.push_back(right);
  std::vector<uint16_t> columns;
  for (int i = 0; i < 9; ++i) {
    const Walk w = run_code(a.f, grid(3));
    ASSERT_EQ(w.r.error, Error::None);
    columns.push_back(variable(a.f, 'A'));
  }
  EXPECT_EQ(columns, (std::vector<uint16_t>{14, 14, 14, 14, 14, 14, 14, 14, 15}));
  EXPECT_EQ(variable(a.f, 'S'), 0xFFFF);
  // The window scrolls to keep column 19 visible.
  a.g().cursor_column = 18;
  a.f.inputs = {ClassicInput{}, right};
  run_code(a.f, grid(3));
  run_code(a.f, grid(3));
  EXPECT_EQ(a.g().cursor_column, 19);
  EXPECT_EQ(a.g().first_column, 1);
  // The pointer picks a cell of the shown window; confirm answers S 0.
  a.f.inputs = {keys(1, 0, 16 + 32 * 2 + 5, 16 + 32 * 3)};
  run_code(a.f, grid(18));
  EXPECT_EQ(variable(a.f, 'A'), 3);
  EXPECT_EQ(variable(a.f, 'B'), 3);
  EXPECT_EQ(variable(a.f, 'S'), 0);
  // Polls without a move or confirm reach the frame limit.
  a.f.state->frame_limit = 3;
  a.f.inputs.clear();
  EXPECT_EQ(run_code(a.f, grid(3)).r.status, kFlowEnd);
  EXPECT_EQ(run_code(a.f, grid(3)).r.status, kFlowEnd);
  EXPECT_EQ(run_code(a.f, grid(3)).r.status, kFlowStop);
  EXPECT_EQ(a.f.state->run_state, 3);
}

TEST(ClassicPrefixed, GridEntryQueries) {
  Grid a;
  // Entries at 0x80 of bank 2: entry 1 at cell (4, 5), entry 2 there too
  // but taken (byte 2 set), entry 3 gone (byte 1 0xFF).
  auto entry = [&](uint32_t i, std::initializer_list<uint8_t> bytes) {
    uint32_t k = 0;
    for (uint8_t b : bytes) a.f.memory->bytes[0x20080 + 8 * i + k++] = b;
  };
  entry(1, {1, 0, 0, 4, 5});
  entry(2, {1, 0, 1, 6, 6});
  entry(3, {1, 0xFF, 0, 7, 7});
  run_code(a.f, grid(5, {4, 5}));
  EXPECT_EQ(variable(a.f, 'S'), 1);
  run_code(a.f, grid(5, {7, 7}));
  EXPECT_EQ(variable(a.f, 'S'), 0xFFFF);
  const std::pair<uint8_t, uint16_t> free_cases[] = {{1, 1}, {2, 0}, {3, 0}, {0, 0}, {64, 0}};
  for (auto [n, s] : free_cases) {
    run_code(a.f, grid(32, {n}));
    EXPECT_EQ(variable(a.f, 'S'), s) << int{n};
  }
}

}  // namespace prefixed
}  // namespace
}  // namespace kz3::testing
