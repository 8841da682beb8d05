// runtimes/classic/classic_loop.cpp: the classic kind's run loops. After the
// first frame one of three interpreters runs the start script and the
// scripts it chains to: the byte-command dialect, the opcode-loop dialect
// (whose byte loop and choice menu live here) or the statement dialect
// inside the machine. Every end of a run publishes the pending text line.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/classic/opcode/classic_opcode.h"
#include "runtimes/classic/classic_private.h"

namespace kz3 {
namespace {

// --- The byte-command dialect ---------------------------------------------------------------

Error run_byte_command(const ClassicServices& sv, ClassicMachine& m) {
  return classic_byte_command_run(sv, *m.byte_command,
                                  std::string_view(m.start_name, m.start_length));
}

}  // namespace

Error classic_byte_command_run(const ClassicServices& sv, ByteCommandState& s,
                               std::string_view start_name) {
  char name[kClassicNameMax] = {};
  size_t length = start_name.size() < kClassicNameMax ? start_name.size() : kClassicNameMax;
  std::memcpy(name, start_name.data(), length);
  s.status = 0;
  s.chain_pending = 0;
  for (;;) {
    Result<uint16_t> pc = sv.mes_load(s, std::string_view(name, length));
    if (!pc.ok()) return pc.error;
    uint16_t at = pc.value;
    const MesRunResult r = sv.mes_run(s, at, 0);
    if (r.error != Error::None) return r.error;
    if (r.completion == 3 && s.chain_pending == 1) {
      length = s.chain_length < kClassicNameMax ? s.chain_length : kClassicNameMax;
      std::memset(name, 0, sizeof name);
      std::memcpy(name, s.chain_name, length);
      s.chain_pending = 0;
      continue;
    }
    if ((s.status & 7) == 0) s.status = static_cast<uint8_t>((s.status & ~7) | 4);
    classic_text_flush(*s.text);
    return Error::None;
  }
}

namespace {

// --- The statement dialect --------------------------------------------------------------------

Error run_statements(const ClassicServices& sv, ClassicMachine& m) {
  ClassicStatementContext& c = m.statement;
  char name[kClassicNameMax] = {};
  size_t length = m.start_length < kClassicNameMax ? m.start_length : kClassicNameMax;
  std::memcpy(name, m.start_name, length);
  for (;;) {
    c.chain_pending = 0;
    Result<uint16_t> pos = sv.load_file_to_memory(c, std::string_view(name, length));
    if (!pos.ok()) {
      // A chained script that is missing ends the game; a missing first
      // script is the run's error.
      if (pos.error == Error::FileNotFound && c.statements != 0) {
        c.run_state = 4;
        classic_text_flush(*c.text);
        return Error::None;
      }
      return pos.error;
    }
    const ClassicWalk w = sv.mes_execute(c, pos.value, 0);
    if (w.error != Error::None) return w.error;
    if (c.chain_pending == 1) {
      length = c.chain_length < kClassicNameMax ? c.chain_length : kClassicNameMax;
      std::memset(name, 0, sizeof name);
      std::memcpy(name, c.chain_name, length);
      continue;
    }
    if (w.status != 4) c.run_state = 4;
    classic_text_flush(*c.text);
    return Error::None;
  }
}

// --- The opcode-loop dialect's byte loop and choice menu ----------------------------------------

// The text window the menu lays its highlights out in.
struct MenuGeometry {
  uint32_t right = 0;   // the window's right column
  uint32_t width = 0;   // W, in columns
  uint32_t height = 0;  // H, in pixels
  uint32_t last_line = 0;
  bool vertical = false;
};

struct BlockLoop {
  const ClassicBlockRun& run;
  OpcodeLoopState& s;
  bool ended = false;
};

MenuGeometry menu_geometry(const OpcodeLoopState& s, uint32_t n) {
  const ClassicMemory& mem = *s.memory;
  const bool layout1 = mem.bytes[kClassicModeByte] != 0;
  const uint32_t left = load_le16(mem.bytes + (layout1 ? 0xE286 : 0xE270));
  const uint32_t right = load_le16(mem.bytes + (layout1 ? 0xE28A : 0xE274));
  const uint32_t line = mem.bytes[layout1 ? 0xE26E : 0xE280];
  MenuGeometry g;
  g.right = right;
  g.width = right < left ? 0 : (right - left) / 2;
  if (g.width < 20) g.width = 20;
  g.height = line < 16 ? 16 : line;
  g.vertical = n >= 1 && n <= 4 && s.choice_columns[n - 1] == s.choice_columns[0];
  const ClassicPlanes& p = *s.planes;
  g.last_line = p.line_480 ? 479 : (p.height > 0 ? p.height - 1u : 0);
  return g;
}

void highlight(const BlockLoop& b, const MenuGeometry& g, uint32_t i) {
  const OpcodeLoopState& s = b.s;
  const uint32_t column = s.choice_columns[i] < 79 ? s.choice_columns[i] : 79;
  const uint32_t row = s.choice_rows[i];
  const uint64_t end = g.vertical ? g.right : uint64_t{column} + g.width - 1;
  const uint64_t right = (end < 79 ? end : 79) * 8 + 7;
  const uint64_t bottom = uint64_t{row} + g.height - 1;
  b.run.xor_rect(*b.s.planes, 0, int64_t{column} * 8, row, static_cast<int64_t>(right),
                 static_cast<int64_t>(bottom < g.last_line ? bottom : g.last_line), 7);
}

Error refresh(const OpcodeLoopState& s) {
  return s.hooks.present ? s.hooks.present(s.hooks.context) : Error::None;
}

// The pointer's choice: the first one it is over, in index order.
bool pointed_choice(const OpcodeLoopState& s, const MenuGeometry& g, uint32_t n,
                    const ClassicInput& in, uint32_t* out) {
  if (in.x == 0 && in.y == 0) return false;
  const uint64_t x = in.x;
  const uint64_t y = in.y;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t column = s.choice_columns[i];
    const uint64_t row = s.choice_rows[i];
    const bool inside_x =
        g.vertical ? x <= uint64_t{g.right} * 8 + 7 : x < (column + g.width) * 8;
    if (column * 8 <= x && row <= y && y < row + g.height && inside_x) {
      *out = i;
      return true;
    }
  }
  return false;
}

// The choice menu; answers with `b.ended` set when it ran out of polls.
Error choice_menu(BlockLoop& b) {
  OpcodeLoopState& s = b.s;
  const uint32_t n = static_cast<uint32_t>(s.choice_count < kClassicChoiceMax ? s.choice_count
                                                                              : kClassicChoiceMax);
  // A selection outside the list (a script's own) starts on the first.
  uint32_t sel = s.selection < n ? static_cast<uint32_t>(s.selection) : 0;
  s.menu_pending = 0;
  classic_text_flush(*s.text);
  KZ3_TRY(refresh(s));
  const MenuGeometry g = menu_geometry(s, n);
  if (n != 0) highlight(b, g, sel);
  uint32_t polls = 0;
  for (;;) {
    s.quiet_fetches = 0;
    ClassicInput in;
    if (s.hooks.wait_frame) KZ3_TRY(s.hooks.wait_frame(s.hooks.context, &in));
    if (n != 0) {
      const uint32_t old = sel;
      uint32_t hit = 0;
      if (pointed_choice(s, g, n, in, &hit)) sel = hit;
      if ((in.up & 1) && sel > 0)
        --sel;
      else if ((in.down & 1) && sel + 1 < n)
        ++sel;
      if (sel != old) {
        highlight(b, g, old);
        highlight(b, g, sel);
        KZ3_TRY(refresh(s));
      }
    }
    s.selection = sel;
    if ((in.confirm & 1) || (in.control & 1)) {
      if (n != 0) highlight(b, g, sel);
      s.small[kOpcodeChosenValue] = n != 0 ? static_cast<uint8_t>(s.choice_values[sel]) : 1;
      s.small[kOpcodeMenuResult] = 1;
      s.pc = s.menu_return;
      return Error::None;
    }
    if (in.cancel & 1) {
      if (n != 0) highlight(b, g, sel);
      s.small[kOpcodeMenuResult] = 2;
      s.pc = s.menu_return;
      return Error::None;
    }
    ++polls;
    // A limit of 0 never gives up: 0 - 1 is the largest count.
    if (polls <= s.wait_limit - 1u) continue;
    if (n != 0) highlight(b, g, sel);
    s.status = 3;
    b.ended = true;
    return Error::None;
  }
}

// One statement of the byte loop.
Error block_step(BlockLoop& b, bool* go_on) {
  OpcodeLoopState& s = b.s;
  ++s.step_count;
  if (s.step_limit != 0 && s.step_count > s.step_limit) {
    s.status = 4;
    *go_on = false;
    return Error::None;
  }
  KZ3_TRY(classic_opcode_count_fetch(s));
  const uint8_t op = s.code[s.pc];
  s.pc = static_cast<uint16_t>(s.pc + 1);
  if (op >= 0x30) {
    const ClassicOpcodeResult r = b.run.execute(s, op, s.pc);
    if (r.error != Error::None) return r.error;
    if (r.go_on == 0) *go_on = false;
    return Error::None;
  }
  if (op != 0x00) return Error::None;  // 0x01-0x2F: nothing
  if (!s.menu_pending) {
    *go_on = false;
    return Error::None;
  }
  KZ3_TRY(choice_menu(b));
  if (b.ended) *go_on = false;
  return Error::None;
}

// Ignored bytes and opcodes that only jump never meet the host: the host's
// poll runs between statements all the same, so a stop ends the run.
Error block_poll(BlockLoop& b) { return b.run.poll ? b.run.poll(b.run.poll_ctx) : Error::None; }

// The byte loop as the step driver runs it: it runs until a step ends it.
struct BlockStepper {
  BlockLoop& b;
  bool running() const { return true; }
  Error poll(bool*) { return block_poll(b); }
  Error run(uint64_t n, bool* go_on) {
    for (uint64_t i = 0; i < n && *go_on; ++i) KZ3_TRY(block_step(b, go_on));
    return Error::None;
  }
};

Error host_poll(void* ctx) {
  const RuntimeHostHooks& h = static_cast<ClassicHost*>(ctx)->hooks;
  return h.enabled && h.poll && h.session ? h.poll(*h.session) : Error::None;
}

}  // namespace

Error classic_block_run(const ClassicBlockRun& r, std::string_view start_name) {
  OpcodeLoopState& s = *r.state;
  s.status = 0;
  if (!s.hooks.load_file) return Error::Unimplemented;
  Result<OwnedBytes> file = s.hooks.load_file(s.hooks.context, s.allocator, start_name);
  if (!file.ok()) return file.error;
  const size_t n = file.value.size() < sizeof s.code ? file.value.size() : sizeof s.code;
  if (n) std::memcpy(s.code, file.value.data(), n);
  file.value.reset();
  s.pc = load_le16(s.code);
  classic_set_mes_name(*s.memory, start_name);

  BlockLoop b{r, s};
  BlockStepper stepper{b};
  KZ3_TRY(special_step_loop<kBlockPollEvery>(stepper));
  if (s.status == 0) s.status = 4;
  classic_text_flush(*s.text);
  return Error::None;
}

Error classic_special_run(SpecialRuntime& rt) {
  ClassicHost& h = classic_host_of(rt);
  const ClassicServices& sv = *rt.row->classic;
  ClassicMachine& m = *h.machine;
  classic_present_frame(h);
  if (!classic_dialect_bound(sv, m.engine)) {
    // The runtime is built but not the dialect its game needs.
    if (h.hooks.session)
      special_post_not_built(*h.hooks.session, ProfileRuntime::LegacyPlatform,
                             h.hooks.session->profile.text());
    return Error::Unimplemented;
  }
  if (m.byte_command) return run_byte_command(sv, m);
  if (m.opcode_loop) {
    const ClassicBlockRun run{m.opcode_loop, sv.opcode_execute, sv.plane_xor_rect, &h, host_poll};
    return classic_block_run(run, std::string_view(m.start_name, m.start_length));
  }
  return run_statements(sv, m);
}

}  // namespace kz3
