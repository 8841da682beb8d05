// fuzz_classic_bytecmd_run: the byte-command dialect's loop, commands, menu,
// grid cursor and images on an arbitrary MES, run the way the classic loop
// runs it (load, run, follow chains), with the data memory's first bytes
// and the input frames from the input, a load-file table that serves
// START.MES and a data file, a step limit of 100,000 and a wait limit of
// 64. No crash, no hang, no access outside the memories or the planes,
// every buffer freed. The host stops the run after kHookBudget frames, as
// a player's host would.
//
// Input: flags (bit 0 line doubling), data length L (two bytes), L bytes
// into the data memory at 0x1800 (the flags, letters and arrays), input
// frames (the count, then nine bytes each), then the script; any name
// other than START.MES loads the data bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtimes/classic/bytecmd/classic_bytecmd.h"
#include "fuzz_classic_input.h"

namespace {

constexpr size_t kHookBudget = 256;

struct Feed : FuzzClassicFrames {
  const uint8_t* script = nullptr;
  size_t script_size = 0;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};
const Feed* feed_of(kz3::ClassicMachine* m) { return static_cast<const Feed*>(&fuzz_classic_frames(m)); }

kz3::Result<kz3::OwnedBytes> fuzz_load(kz3::ClassicMachine* m, kz3::Allocator a,
                                       std::string_view name) {
  const Feed* f = feed_of(m);
  if (name.empty()) return kz3::Error::FileNotFound;
  if (name == "START.MES") return kz3::OwnedBytes::copy_of(a, {f->script, f->script_size});
  return kz3::OwnedBytes::copy_of(a, {f->data, f->data_size});
}

kz3::Error fuzz_load_flags(kz3::ClassicMachine* m, uint8_t block, uint8_t* bytes,
                           kz3::ClassicFlagLoad* out) {
  const Feed* f = feed_of(m);
  if (block & 1) return kz3::Error::None;  // odd blocks were never saved
  const size_t n = f->data_size < kz3::kClassicFlagBlock ? f->data_size : kz3::kClassicFlagBlock;
  if (n) std::memcpy(bytes, f->data, n);
  out->found = true;
  out->count = static_cast<uint32_t>(n);
  return kz3::Error::None;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClassicScreen& screen = fuzz_classic_screen();
  static kz3::ByteCommandState* state = new kz3::ByteCommandState;
  if (size < 4) return 0;
  size_t at = 3;
  const size_t length = data[1] | data[2] << 8;
  if (size - at < length + 1) return 0;
  fuzz_classic_clear(screen);
  screen.planes.line_double = data[0] & 1;
  *state = kz3::ByteCommandState{};
  kz3::ByteCommandState& s = *state;
  kz3::classic_bytecmd_init(s);
  Feed feed;
  feed.budget = kHookBudget;
  feed.data = data + at;
  feed.data_size = length;
  std::memcpy(s.data + 0x1800, data + at, length < 0xE800 ? length : 0xE800);
  at += length;
  feed.frame_count = data[at] % 8;
  ++at;
  if (size - at < 9 * feed.frame_count) return 0;
  feed.frames = data + at;
  at += 9 * feed.frame_count;
  feed.script = data + at;
  feed.script_size = size - at;

  s.memory = &screen.memory;
  s.planes = &screen.planes;
  s.text = &screen.text;
  s.hooks.context = fuzz_classic_context(feed);
  s.hooks.load_file = fuzz_load;
  s.hooks.save_flags = fuzz_classic_drop_save;
  s.hooks.load_flags = fuzz_load_flags;
  s.hooks.wait_frame = fuzz_classic_wait;
  s.hooks.play_audio = fuzz_classic_drop_audio;
  s.hooks.present = fuzz_classic_present;
  s.step_limit = 100000;
  s.wait_limit = 64;
  kz3::ClassicServices sv;
  sv.mes_load = kz3::classic_mes_load;
  sv.mes_run = kz3::classic_mes_run;
  (void)kz3::classic_byte_command_run(sv, s, "START.MES");
  if (s.step_count > 100001) __builtin_trap();
  return 0;
}
