// Fuzzes the classic opcode-loop dialect's byte loop and choice menu: a
// script, the text window and memory layout, the statement and poll limits
// and a stream of wait-frame input from the input. A stand-in executor opens
// menus of up to 40 choices at positions the script gives, jumps, stops and
// fails; the highlight is drawn into a real plane, clipped as the planes'
// own primitive clips it. The host stops the run after a few polls.
#include <memory>

#include "core/byte_order.h"
#include "fuzz_assets.h"
#include "runtimes/classic/classic_special.h"

using namespace kz3;

namespace {

struct Rig {
  const uint8_t* script = nullptr;
  size_t script_size = 0;
  const uint8_t* input = nullptr;
  size_t input_size = 0;
  size_t polls = 0;
};
Rig g_rig;

uint8_t code_byte(const OpcodeLoopState& s, uint16_t& pc) { return s.code[pc++]; }

ClassicOpcodeResult execute(OpcodeLoopState& s, uint8_t op, uint16_t& pc) {
  switch (op) {
    case 0x39: {  // a menu: n, then column and row of each choice
      const uint8_t n = code_byte(s, pc) % 41;
      s.choice_count = n;
      for (uint8_t i = 0; i < n; ++i) {
        const uint8_t column = code_byte(s, pc);
        const uint8_t row = code_byte(s, pc);
        if (i < kClassicChoiceMax) {
          s.choice_columns[i] = column;
          s.choice_rows[i] = static_cast<uint16_t>(row * 3);
          s.choice_values[i] = column * 0x101u;
        }
      }
      s.menu_pending = 1;
      s.menu_return = pc;
      return {};
    }
    case 0x4A: {  // a jump
      const uint8_t lo = code_byte(s, pc);
      pc = static_cast<uint16_t>(lo | code_byte(s, pc) << 8);
      return {};
    }
    case 0x53:
      return {Error::None, 0};
    case 0x45:
      return {Error::BadImmediate, 1};
    default:
      return {};
  }
}

// The planes' primitive clips to 640 x 480.
void xor_rect(ClassicPlanes& p, uint32_t plane, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
              uint8_t v) {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > 639) x2 = 639;
  if (y2 > 479) y2 = 479;
  for (int64_t y = y1; y <= y2; ++y)
    for (int64_t x = x1; x <= x2; ++x) p.planes[plane][y * 640 + x] ^= v;
}

Result<OwnedBytes> load(ClassicMachine*, Allocator a, std::string_view) {
  return OwnedBytes::copy_of(a, {g_rig.script, g_rig.script_size});
}

Error wait_frame(ClassicMachine*, ClassicInput* out) {
  if (g_rig.input_size < 5) {
    out->cancel = 1;  // the host has no more input: cancel
    return Error::None;
  }
  const uint8_t* b = g_rig.input;
  out->x = static_cast<uint16_t>(b[0] * 3);
  out->y = static_cast<uint16_t>(b[1] * 2);
  out->confirm = b[2] & 1;
  out->cancel = (b[2] >> 1) & 1;
  out->up = (b[2] >> 2) & 1;
  out->down = (b[2] >> 3) & 1;
  out->control = (b[2] >> 4) & 1;
  g_rig.input += 3;
  g_rig.input_size -= 3;
  return (b[2] & 0xE0) == 0xE0 ? Error::HostStopRequested : Error::None;
}

Error present(ClassicMachine*) { return Error::None; }

Error poll(void*) { return ++g_rig.polls >= 3 ? Error::HostStopRequested : Error::None; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const Allocator a = fuzz::bounded();
  // Made once: a fresh state and memory per input would cost most of the
  // run. What the loop reads is reset below.
  static auto* memory = new ClassicMemory;
  static auto* plane = new uint8_t[kClassicPlaneBytes];
  auto s = std::make_unique<OpcodeLoopState>();
  std::memset(memory->bytes + 0xE000, 0, 0x300);
  std::memset(plane, 0, kClassicPlaneBytes);
  ClassicPlanes planes;
  planes.planes[0] = plane;
  planes.line_480 = data[0] & 1;
  ClassicTextOutput text;
  text.pending = data[1];  // bytes of a pending line
  s->memory = memory;
  s->planes = &planes;
  s->text = &text;
  s->allocator = a;
  s->hooks.load_file = load;
  s->hooks.wait_frame = wait_frame;
  s->hooks.present = present;
  s->step_limit = 1 + load_le16(data + 2) % 4096;
  s->wait_limit = 1 + data[4] % 64;
  s->selection = data[5];
  memory->bytes[kClassicModeByte] = data[6] & 1;
  // The text window of either layout.
  store_le16(memory->bytes + 0xE270, data[7] % 100);
  store_le16(memory->bytes + 0xE286, data[7] % 100);
  store_le16(memory->bytes + 0xE274, data[8]);
  store_le16(memory->bytes + 0xE28A, data[8]);
  memory->bytes[0xE280] = data[9];
  memory->bytes[0xE26E] = data[9];
  // Then the script's length, the script and the input.
  const size_t rest = size - 12;
  const size_t script = rest == 0 ? 0 : load_le16(data + 10) % (rest + 1);
  g_rig = Rig{data + 12, script, data + 12 + script, rest - script, 0};
  const ClassicBlockRun run{s.get(), execute, xor_rect, nullptr, poll};
  const Error e = classic_block_run(run, "GO.MES");
  if (e == Error::None && s->status != 3 && s->status != 4) __builtin_trap();
  return 0;
}
