// fuzz_classic_opcode_run: the opcode-loop dialect's opcodes on an arbitrary
// script, run by the classic loop's byte loop with its menu, over real
// planes and text output. The small and large memories start with bytes
// from the input; every load (scripts, overlays, other scripts' runs,
// pictures) is answered from a small table of files cut from the input; the
// step limit is 100,000, the wait limit 64, and the wait-frame hook reads
// input frames from the input. No crash, no hang, no access outside the
// memories, the code memory or the planes, every buffer freed. Loads and
// hook calls have a budget after which the host stops the run, as a
// player's host would, keeping every input within seconds.
//
// Input: flags (bit 0 mode byte, bit 1 480 lines), the frame count F (mod
// 8), F frames of nine bytes, the small-memory length S (two bytes) and S
// bytes, the large-memory length L (two bytes) and L bytes, then the files:
// START.MES is the rest; a name whose first byte is odd is its second half,
// any other is missing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtimes/classic/opcode/classic_opcode.h"
#include "fuzz_classic_input.h"

namespace {

constexpr size_t kLoadBudget = 256;
constexpr size_t kHookBudget = 4096;

struct Feed : FuzzClassicFrames {
  const uint8_t* script = nullptr;
  size_t script_size = 0;
  size_t loads = 0;
};
Feed* feed_of(kz3::ClassicMachine* m) { return static_cast<Feed*>(&fuzz_classic_frames(m)); }

kz3::Result<kz3::OwnedBytes> fuzz_load(kz3::ClassicMachine* m, kz3::Allocator a,
                                       std::string_view name) {
  Feed* f = feed_of(m);
  if (++f->loads > kLoadBudget) return kz3::Error::HostStopRequested;
  if (name == "START.MES") return kz3::OwnedBytes::copy_of(a, {f->script, f->script_size});
  if (name.empty() || (name[0] & 1) == 0) return kz3::Error::FileNotFound;
  const size_t half = f->script_size / 2;
  return kz3::OwnedBytes::copy_of(a, {f->script + half, f->script_size - half});
}

kz3::Error fuzz_load_flags(kz3::ClassicMachine* m, uint8_t block, uint8_t* bytes,
                           kz3::ClassicFlagLoad* out) {
  const Feed* f = feed_of(m);
  // Block n: the first n x 300 bytes of the script.
  const size_t n = block * size_t{300} < f->script_size ? block * size_t{300} : f->script_size;
  std::memcpy(bytes, f->script, n < kz3::kClassicFlagBlock ? n : kz3::kClassicFlagBlock);
  *out = {block != 0, static_cast<uint32_t>(n)};
  return kz3::Error::None;
}

size_t take16(const uint8_t* data, size_t size, size_t& at) {
  if (size - at < 2) return 0;
  const size_t v = data[at] | data[at + 1] << 8;
  at += 2;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClassicScreen& screen = fuzz_classic_screen();
  static kz3::OpcodeLoopState* state = new kz3::OpcodeLoopState;
  if (size < 2) return 0;
  size_t at = 0;
  const uint8_t flags = data[at++];
  Feed feed;
  feed.budget = kHookBudget;
  feed.frame_count = data[at++] % 8;
  if (size - at < 9 * feed.frame_count) return 0;
  feed.frames = data + at;
  at += 9 * feed.frame_count;

  fuzz_classic_clear(screen);
  kz3::ClassicMemory& m = screen.memory;
  screen.planes.line_480 = flags >> 1 & 1;
  *state = kz3::OpcodeLoopState{};
  kz3::OpcodeLoopState& s = *state;
  m.bytes[kz3::kClassicModeByte] = flags & 1;

  size_t n = take16(data, size, at);
  n = n < size - at ? n : size - at;
  std::memcpy(s.small, data + at, n < sizeof s.small ? n : sizeof s.small);
  at += n;
  n = take16(data, size, at);
  n = n < size - at ? n : size - at;
  std::memcpy(s.large, data + at, n);
  at += n;
  feed.script = data + at;
  feed.script_size = size - at;

  s.memory = &m;
  s.planes = &screen.planes;
  s.text = &screen.text;
  s.hooks.context = fuzz_classic_context(feed);
  s.hooks.load_file = fuzz_load;
  s.hooks.wait_frame = fuzz_classic_wait;
  s.hooks.present = fuzz_classic_present;
  s.hooks.save_flags = fuzz_classic_drop_save;
  s.hooks.load_flags = fuzz_load_flags;
  s.hooks.play_audio = fuzz_classic_drop_audio;
  s.step_limit = 100000;
  s.wait_limit = 64;
  const kz3::ClassicBlockRun run{&s, kz3::classic_opcode_execute, kz3::classic_plane_xor_rect,
                                 nullptr, nullptr};
  const kz3::Error e = kz3::classic_block_run(run, "START.MES");
  if (e == kz3::Error::None && s.status == 0) __builtin_trap();
  if (s.step_count > 100001 + kz3::kOpcodeRunNestLimit) __builtin_trap();
  if (s.run_depth != 0) __builtin_trap();
  return 0;
}
