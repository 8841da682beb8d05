// fuzz_ostrel_calls: ostrel's System (0..22) and Util (6, 11, 12) calls and
// raw command records (mask, rectangles and slots) with fuzzed parameters
// and 8 KiB of VM memory, against recording services, small 24-bit surface
// slots, a backlog ring and a temporary save folder. Clocks jump, inputs
// end every wait and frames stop animations, so no wait is long.
#include <cstring>

#include "fuzz_game_rig.h"
#include "games/ostrel/ostrel.h"
#include "rows/game_descriptor.h"

namespace {

struct Rig : kz3::fuzz::GameCallRig {
  kz3::OstrelState s;
  kz3::OstrelDriver d;
  uint32_t volumes[3] = {2, 2, 2};
  std::vector<uint8_t> mask;

  Rig() : GameCallRig("ostrel", 6, 0) {
    const kz3::GameDescriptor& row = *kz3::game_descriptor(kz3::GameId::Ostrel);
    use_row(row);
    anim->layout.slot_limit = row.layout->anim_slot_limit;
    anim->vm.memory = image.data();
    anim->vm.size = image.size();
    anim->format.type = kz3::AnimType::A;
    s.gfx = &gfx;
    s.anim = anim.get();
    s.memory = &memory;
    s.backlog = &backlog;
    s.audio.ctx = this;
    s.audio.volume_fade = [](void*, uint32_t, int32_t, uint32_t, uint8_t, uint8_t) {
      return kz3::Error::None;
    };
    s.audio.warn = [](void*, uint8_t, uint32_t) { return kz3::Error::None; };
    s.se_stop = [](void*, uint32_t) { return kz3::Error::None; };
    // Warnings answer 0; errors (kinds 108 and above) a code of their own.
    s.diag = {this, [](void*, const kz3::GameDiagnostic& g) {
                return g.kind >= 108 ? kz3::Error::ExitRequested : kz3::Error::None;
              }};
    for (int i = 0; i < 3; ++i) s.mirror.engine[i] = &volumes[i];
    kz3::ostrel_driver_init(d, &t, &s, &backend);
  }
};

int32_t i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A raw command record: the tag, four numbers, three points, three slots,
// the mask row length and the mask bytes.
void run_record(Rig& r, const uint8_t* data, size_t size) {
  if (size < 48) return;
  kz3::OstrelCommand c;
  c.tag = data[0] % 10;
  // Small rectangles and slots most of the time, any value sometimes.
  const bool wide = data[1] & 1;
  auto small = [&](const uint8_t* p) { return wide ? i32(p) : int32_t(p[0] % 40) - 4; };
  c.rect = {small(data + 4), small(data + 8), small(data + 12), small(data + 16)};
  c.q_point = {small(data + 20), small(data + 24)};
  c.r_point = {small(data + 28), small(data + 32)};
  c.p_slot = wide ? uint32_t(i32(data + 36)) : data[36] % 8;
  c.q_slot = wide ? uint32_t(i32(data + 40)) : data[40] % 8;
  c.r_slot = data[44] % 30;
  c.mask_width = uint16_t(data[45] | data[46] << 8);
  c.slot = data[2] % 120;
  c.stream = uint32_t(i32(data + 8)) % 400;
  c.offset = uint32_t(i32(data + 12)) % 0x20000;
  c.channel = data[3] % 5;
  c.level = i32(data + 16);
  c.duration = uint32_t(i32(data + 20));
  r.mask.assign(data + 47, data + size);
  c.mask = r.mask.data();
  c.mask_length = r.mask.size();
  // The running slots the re-point and resume walk.
  for (uint32_t i = 0; i < 8; ++i)
    r.anim->slots[i].state = static_cast<kz3::AnimSlotState>((data[47 % size] >> i) % 6);
  (void)kz3::ostrel_exec_command(r.s, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig r;
  if (!r.ready || size < 8) return 0;
  r.budget = 32;
  const uint8_t mode = data[0];
  uint32_t n;
  std::memcpy(&n, data + 1, 4);
  kz3::VmParams p;
  uint8_t text[1024];
  r.read_input(data, size, 5, p, text);
  switch (mode % 4) {
    case 0: (void)kz3::ostrel_system_call(r.d, n % 24, p); break;
    case 1: {
      static constexpr uint32_t kUtils[] = {6, 11, 12, 0};
      (void)kz3::ostrel_util_call(r.d, kUtils[n % 4], p);
      break;
    }
    case 2: {
      // Save numbers stay small: the folder holds at most sixteen files.
      if (p.count > 1) {
        p.entries[1].value[0] %= 16;
        std::memset(p.entries[1].value + 1, 0, 7);
      }
      (void)kz3::ostrel_system_call(r.d, 4, p);
      break;
    }
    case 3: run_record(r, data + 5, size - 5); break;
  }
  for (auto& slot : r.anim->slots) slot = kz3::AnimSlot{};
  r.settle();
  return 0;
}
