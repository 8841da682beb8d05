// fuzz_classic_statement_run: the statement dialect's walker and statements
// on an arbitrary script, run the way the classic loop runs it (load, walk,
// follow chains), with the memory layout, the dialect's flags, system
// variable 9 and an animation table from the input, a step limit of
// 100,000, a frame limit of 64 and input frames read from the input. No
// crash, no hang, no access outside the memory, the code copy or the
// planes, every buffer freed. A statement may read up to 64 KiB of code (a
// crafted ring of repeats), so the host stops the run after kHookBudget
// frames, as a player's host would, keeping every input within seconds.
// Flag blocks are kept in one block between a save and the loads after it;
// sound commands are dropped.
//
// Input: mode byte, flags (bit 0 raw text, bit 1 alternate numbering, bit
// 2 archive game), system variable 9 (two bytes), animation table length
// L, then L bytes of table at 0x8000, then input frames (the count, then
// nine bytes each), then the script file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtimes/classic/classic_hooks.h"
#include "runtimes/classic/statement/classic_statement.h"
#include "fuzz_classic_input.h"

namespace {

constexpr size_t kHookBudget = 128;  // twice the frame limit

struct Feed : FuzzClassicFrames {
  const uint8_t* script = nullptr;
  size_t script_size = 0;
};

kz3::Result<kz3::OwnedBytes> fuzz_load(kz3::ClassicMachine* m, kz3::Allocator a,
                                       std::string_view name) {
  const auto* f = static_cast<const Feed*>(&fuzz_classic_frames(m));
  if (name != "START.MES") return kz3::Error::FileNotFound;
  return kz3::OwnedBytes::copy_of(a, {f->script, f->script_size});
}


kz3::Error fuzz_present(kz3::ClassicMachine*) { return kz3::Error::None; }

// One flag block kept between a save and the loads after it.
struct FlagStore {
  uint8_t bytes[kz3::kClassicFlagBlock] = {};
  bool saved = false;
};
FlagStore& flag_store() {
  static FlagStore f;
  return f;
}
kz3::Error fuzz_save_flags(kz3::ClassicMachine*, uint8_t, const uint8_t* bytes) {
  std::memcpy(flag_store().bytes, bytes, kz3::kClassicFlagBlock);
  flag_store().saved = true;
  return kz3::Error::None;
}
kz3::Error fuzz_load_flags(kz3::ClassicMachine*, uint8_t block, uint8_t* bytes,
                           kz3::ClassicFlagLoad* out) {
  *out = {};
  if (!flag_store().saved) return kz3::Error::None;
  // Odd blocks come back cut short, as a damaged file would.
  const uint32_t n = block & 1 ? 500 : static_cast<uint32_t>(kz3::kClassicFlagBlock);
  std::memcpy(bytes, flag_store().bytes, n);
  *out = {true, n};
  return kz3::Error::None;
}

struct Rig {
  kz3::ClassicStatementContext state;
  kz3::ClassicLayer layers[kz3::kClassicLayers];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClassicScreen& screen = fuzz_classic_screen();
  static Rig* rig = new Rig;
  if (size < 6) return 0;
  size_t at = 5;
  const size_t table = data[4];
  if (size - at < table + 1) return 0;
  fuzz_classic_clear(screen);
  kz3::ClassicMemory& m = screen.memory;
  rig->state = kz3::ClassicStatementContext{};
  for (kz3::ClassicLayer& l : rig->layers) l = kz3::ClassicLayer{};
  kz3::ClassicStatementContext& s = rig->state;
  m.bytes[kz3::kClassicModeByte] = data[0] & 1;
  kz3::classic_write_system_var(m, 2, 0x8000);
  kz3::classic_write_system_var(m, 9, static_cast<uint16_t>(data[2] | data[3] << 8));
  std::memcpy(m.bytes + 0x8000, data + at, table);
  at += table;
  Feed feed;
  feed.budget = kHookBudget;
  feed.frame_count = data[at] % 8;
  ++at;
  if (size - at < 9 * feed.frame_count) return 0;
  feed.frames = data + at;
  at += 9 * feed.frame_count;
  feed.script = data + at;
  feed.script_size = size - at;

  s.memory = &m;
  s.planes = &screen.planes;
  s.text = &screen.text;
  s.layers = rig->layers;
  s.hooks.context = fuzz_classic_context(feed);
  s.hooks.load_file = fuzz_load;
  s.hooks.wait_frame = fuzz_classic_wait;
  s.hooks.present = fuzz_present;
  s.hooks.save_flags = fuzz_save_flags;
  s.hooks.load_flags = fuzz_load_flags;
  s.hooks.play_audio = fuzz_classic_drop_audio;
  flag_store() = FlagStore{};
  s.step_limit = 100000;
  s.frame_limit = 64;
  s.archive_game = data[1] >> 2 & 1;
  kz3::Result<uint16_t> start = kz3::classic_load_file_to_memory(s, "START.MES");
  if (!start.ok()) return 0;
  s.raw_text = data[1] & 1;
  s.alternate_numbering = data[1] >> 1 & 1;
  // The classic loop: a chain loads the named script, which only START.MES
  // answers; a few rounds are enough to cover it.
  for (int round = 0; round < 4; ++round) {
    uint16_t p = start.value;
    const kz3::ExecResult r = kz3::classic_mes_execute(s, p, 0);
    if (r.error != kz3::Error::None || s.chain_pending != 1) break;
    s.chain_pending = 0;
    start = kz3::classic_load_file_to_memory(
        s, std::string_view(s.chain_name, s.chain_length < 64 ? s.chain_length : 64));
    if (!start.ok()) break;
  }
  if (s.statements > 100001 * 4) __builtin_trap();
  return 0;
}
