// fuzz_brenn95_anim: the animation channels on the process's runtime. The
// input's head picks the record form, the source of programs and records
// (record table or code bank), the record base, the surfaces, the delay and
// the transparent index; the rest is both the record table and the start of
// code bank 0.
// Every channel is defined from its program and started, then 1,000 ticks
// run with script flags from the input, and between them the services are
// called as the input's command bytes say: define, start, finish, stop, a
// table replaced, the surfaces and delay set, a short run to the end.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_brenn95.h"
#include "runtimes/brenn95/brenn95_anim.h"

namespace {

using namespace kz3;

constexpr size_t kHead = 8;
constexpr uint32_t kTicks = 1000;
// Code bank 0 keeps one size: a replaced bank is kept until teardown.
constexpr uint64_t kBankSize = 65536;

void reset(Brenn95Runtime& r) {
  Brenn95AnimHooks& a = r.anim_hooks;
  for (Brenn95AnimationChannel& ch : a.channels) ch = Brenn95AnimationChannel{};
  a.record_table.reset();
  a.has_table = 0;
  a.surfaces[0] = 0;
  a.surfaces[1] = 1;
  a.delay = 0;
  a.code_bank_records = 1;
  a.wide_records = 1;
}

// The table as a load leaves it: the old one dropped, the generation moved.
void replace_table(Brenn95Runtime& r, std::span<const uint8_t> bytes) {
  (void)brenn95_animation_load_table(r, 0, std::nullopt);
  Result<OwnedBytes> copy = OwnedBytes::copy_of(r.allocator, bytes);
  if (!copy.ok()) return;
  r.anim_hooks.record_table = std::move(copy.value);
  r.anim_hooks.has_table = 1;
  r.anim_hooks.code_bank_records = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead + 1 || size > kHead + kBankSize) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  kz3::fuzz_b95::state().step_limit = 40;
  reset(r);
  Brenn95AnimHooks& a = r.anim_hooks;
  const std::span<const uint8_t> body(data + kHead, size - kHead);
  Brenn95Bank& bank = r.banks.banks[0];
  if (bank.size != kBankSize && brenn95_alloc_bank(r.banks, 0, kBankSize) != Error::None) return 0;
  std::memset(bank.data, 0, kBankSize);
  std::memcpy(bank.data, body.data(), body.size());
  store_le16(r.guest + 2148, 0);
  store_le16(r.guest + 2138, load_le16(data + 1) % (body.size() + 8));
  replace_table(r, body);
  a.wide_records = data[0] & 1;
  a.code_bank_records = (data[0] >> 1) & 1;
  a.surfaces[0] = data[3] % 17;  // 16 is refused by every draw
  a.surfaces[1] = data[4] % 17;
  a.delay = data[5] % 4;
  r.raster->key_colour = data[6];
  const uint16_t flags = data[7] & 2;
  for (uint32_t c = 0; c < kBrenn95ChannelCount; ++c) {
    (void)brenn95_channel_define(r, c, c);
    (void)brenn95_channel_start(r, c);
  }
  size_t command = 0;
  for (uint32_t t = 0; t < kTicks; ++t) {
    (void)brenn95_animation_tick(r, t % 64 == 63 ? flags : 0);
    if (t % 50 != 49) continue;
    const uint8_t op = body[command++ % body.size()];
    const uint32_t c = op % kBrenn95ChannelCount;
    switch (op >> 5) {
      case 0: (void)brenn95_channel_define(r, c, op >> 4 & 9); break;
      case 1: (void)brenn95_channel_start(r, c); break;
      case 2: (void)brenn95_channels_finish(r); break;
      case 3: brenn95_stop_animation_channels(r); break;
      case 4: replace_table(r, body.subspan(op % body.size())); break;
      case 5: {
        const uint16_t v[3] = {static_cast<uint16_t>(op % 17), static_cast<uint16_t>(op % 3), 1};
        (void)brenn95_animation_set_params(r, v, op % 4);
        break;
      }
      case 6: a.wide_records ^= 1; break;
      default:
        kz3::fuzz_b95::state().steps = 0;
        (void)brenn95_channel_run_to_end(r, c);
        break;
    }
  }
  reset(r);
  return 0;
}
