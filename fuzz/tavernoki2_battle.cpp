// fuzz_tavernoki2_battle: a tavernoki2 battle from the input on one real
// runtime a process (SDL's dummy video, a fake audio device, a scripted
// platform whose clock moves with every sleep). The input gives the unit
// types, the map, its background and the tile image, each either built from
// a few fields or taken whole from the input, then the Util sub-commands to
// run after the load and a stream of pointer moves, clicks and keys that the
// battle's screens read one step at a time. When the stream ends the player
// cancels, then quits; a budget of steps stops what still runs, the
// computer's turns included. No crash, leak, or index outside the cells,
// units, layer or surfaces.
// After each input the runtime is put back as the launch left it: the
// game's records, the VM image, the surfaces and palettes, the input state,
// the sound channels and the scripted platform. The screens present after
// every drawing step, and the frame's conversion (the whole screen through
// the palette, whatever was drawn) was most of an input's time: here a
// present only marks the screen clean.
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/byte_order.h"
#include "fuzz_reuse.h"
#include "tavernoki2/t2_rig.h"

using namespace kz3;
using namespace kz3::t2test;

namespace {

constexpr int kStepBudget = 3000;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  Bytes blob(size_t limit) {
    const size_t len = std::min<size_t>(u16() % (limit + 1), n);
    Bytes b(p, p + len);
    p += len;
    n -= len;
    return b;
  }
};

// Two to four unit types whose fields come from the input.
Bytes unit_dat(Reader& r) {
  Bytes f(3456, 0);
  const uint32_t types = 2 + r.byte() % 3;
  for (uint32_t t = 0; t < types; ++t) {
    Tavernoki2UnitType u;
    const uint8_t flags = r.byte();
    u.type_flags = static_cast<uint8_t>(t == 0 ? flags | 0x05 : flags | 0x01);
    u.attack = r.byte();
    u.defence = r.byte();
    u.attack_range = static_cast<uint8_t>(1 + r.byte() % 3);
    u.promotion_type = r.byte();
    u.move_class = static_cast<uint8_t>(r.byte() % 4);
    u.move_points = static_cast<uint8_t>(r.byte() % 8);
    u.picture = r.byte();
    u.max_hp = static_cast<uint16_t>(1 + r.byte());
    u.experience_reward = r.byte();
    u.experience_threshold = static_cast<uint16_t>(1 + r.byte());
    u.name[0] = 'U';
    std::memcpy(&f[36 * t], &u, 36);
  }
  return f;
}

// Map number 1 of w x h cells: its units (index, type, column, row) and
// terrain kinds from the input.
Bytes map_file(Reader& r, uint8_t& w, uint8_t& h) {
  w = static_cast<uint8_t>(1 + r.byte() % 26);
  h = static_cast<uint8_t>(1 + r.byte() % 27);
  Bytes f(32, 0);
  std::memcpy(f.data(), "bg1.dat", 7);
  f[16] = 1;
  f[17] = r.byte();  // turn limit
  f[18] = w;
  f[19] = h;
  for (uint32_t row = 0; row < h; ++row)
    for (uint32_t k = 0; k < w; ++k) f.insert(f.end(), {0, 0, uint8_t(k), uint8_t(row), 0, 0, 0, 0});
  const auto units_at = static_cast<uint16_t>(f.size());
  const uint32_t units = r.byte() % 8;
  for (uint32_t i = 0; i < units; ++i) {
    const uint8_t index = r.byte() % 130;
    const uint8_t type = r.byte() % 4;
    const uint8_t k = r.byte() % w;
    const uint8_t row = r.byte() % h;
    f.insert(f.end(), {0, index, type, 0, k, row, 0, 0, 0, 0});
  }
  const auto terrain_at = static_cast<uint16_t>(f.size());
  const uint8_t terrain = r.byte();
  for (uint32_t i = 0; i < 140; ++i) f.push_back(i % 20 == 17 ? terrain : 0);
  store_le16(&f[20], 32);
  store_le16(&f[24], units_at);
  store_le16(&f[26], static_cast<uint16_t>(10 * units));
  store_le16(&f[28], terrain_at);
  store_le16(&f[30], 140);
  return f;
}

// The background: three layer columns and two rows per cell, or a size from
// the input; each entry's first byte from the input.
Bytes background(Reader& r, uint8_t w, uint8_t h) {
  const uint8_t size = r.byte();
  const uint8_t columns = size & 1 ? static_cast<uint8_t>(r.byte() % 80) : static_cast<uint8_t>(3 * w);
  const uint8_t rows = size & 2 ? static_cast<uint8_t>(r.byte() % 34) : static_cast<uint8_t>(2 * h);
  Bytes f(18, 0);
  std::memcpy(f.data(), "tiles.bmp", 9);
  f[16] = columns;
  f[17] = rows;
  const uint8_t entry = r.byte();
  for (uint32_t i = 0; i < uint32_t{columns} * rows; ++i)
    f.insert(f.end(), {static_cast<uint8_t>(entry + i % 3), 0, 0, 0, 0, 0, 0, 0});
  return f;
}

Bytes tile_image(Reader& r) {
  const uint16_t w = static_cast<uint16_t>(1 + r.byte() % 64);
  const uint16_t h = static_cast<uint16_t>(1 + r.byte() % 48);
  return t2_gp8(0, 0, w, h, Bytes(size_t{w} * h, r.byte()));
}

// The step hook: the next pointer move, click or key of the stream each time
// the screens find no event; at its end a cancel (the right button), then a
// quit; past the budget the host asks to stop.
struct Stream {
  Reader r;
  int steps = 0;
  int ended = 0;
};

Error feed(void* arg) {
  Stream& s = *static_cast<Stream*>(arg);
  if (++s.steps > kStepBudget) return Error::HostStopRequested;
  std::deque<RawEvent>& events = scripted().events;
  if (!events.empty()) return Error::None;
  const uint32_t w = scripted().window_id;
  if (s.r.n < 5) {
    if (s.ended++ == 0) {
      events.push_back(ev_button(w, 3, true));
      events.push_back(ev_button(w, 3, false));
    } else {
      events.push_back(ev_quit());
    }
    return Error::None;
  }
  const uint8_t kind = s.r.byte();
  const int32_t x = s.r.u16() % 660;
  const int32_t y = s.r.u16() % 420;
  scripted().pointer = {x, y, Error::None};
  switch (kind % 4) {
    case 0:
    case 1:
      events.push_back(ev_motion(w, x, y));
      events.push_back(ev_button(w, kind % 4 == 0 ? 1 : 3, true));
      events.push_back(ev_button(w, kind % 4 == 0 ? 1 : 3, false));
      break;
    case 2: events.push_back(ev_motion(w, x, y)); break;
    case 3:
      events.push_back(ev_key(w, kind >> 2, true));
      events.push_back(ev_key(w, kind >> 2, false));
      break;
  }
  return Error::None;
}

// The display's pixels and palettes (the surfaces' records keep their
// storage for the runtime's life).
struct DisplayCopy {
  std::vector<Bytes> pixels;
  Tavernoki2Surface surfaces[kTavernoki2Surfaces];
  uint8_t palette[256][4];
  void take(const Tavernoki2Display& d) {
    pixels.clear();
    for (const Tavernoki2Surface& s : d.surfaces) pixels.emplace_back(s.pixels, s.pixels + s.size);
    std::memcpy(surfaces, d.surfaces, sizeof surfaces);
    std::memcpy(palette, d.palette, sizeof palette);
  }
  void put(Tavernoki2Display& d) const {
    std::memcpy(d.surfaces, surfaces, sizeof surfaces);
    for (uint32_t k = 0; k < kTavernoki2Surfaces; ++k)
      std::memcpy(d.surfaces[k].pixels, pixels[k].data(), pixels[k].size());
    std::memcpy(d.palette, palette, sizeof palette);
    d.dirty = 0;
  }
};

static_assert(std::is_trivially_copyable_v<Tavernoki2Game>);
static_assert(std::is_trivially_copyable_v<Tavernoki2Input>);

Error quiet_present(Tavernoki2Display& d, bool force) {
  if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
  if (force || d.dirty == 1) d.dirty = 0;
  return Error::None;
}

// The runtime after its launch and what each input puts back.
struct Setup {
  Rig* rig = nullptr;
  Tavernoki2PlatformOps ops = kScriptedOps;
  Tavernoki2Game game;
  Tavernoki2Input input;
  Bytes image;  // up to the arena's end: the game writes nothing past it
  DisplayCopy display;
  Scripted platform;
  uint8_t image_palette[256][4];
  Setup() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The rig's folders go where TMPDIR says: each input writes its files.
    setenv("TMPDIR", fuzz::temp_root(), 1);
    const std::string ini = "[config]\nmsg=x\n";
    rig = new Rig({t2_battle_sounds(),
                   {"KZ3WIN.INI", Bytes(ini.begin(), ini.end())},
                   {"BG.ARC", t2_arc({})}});
    if (!rig->launched()) std::abort();
    Tavernoki2Machine& m = rig->m();
    ops.present = quiet_present;
    m.display.ops = &ops;
    game = rig->rt().game;
    input = m.input;
    image.assign(m.vm_image, m.vm_image + kTavernoki2ArenaBase + kTavernoki2ArenaSize);
    display.take(m.display);
    platform = scripted();
    std::memcpy(image_palette, m.image_palette, sizeof image_palette);
  }
  // After each input: what it allocated is freed (so that an input
  // allocates no more than it frees) and what it changed is put back.
  void restore() {
    Tavernoki2Machine& m = rig->m();
    tavernoki2_channels_release(m.services);
    m.files.archives[kT2ArcBg] = OwnedBytes{};
    rig->log() = {};
    scripted() = Scripted(platform);
    rig->rt().game = game;
    m.input = input;
    std::memcpy(m.vm_image, image.data(), image.size());
    display.put(m.display);
    std::memcpy(m.image_palette, image_palette, sizeof image_palette);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Reader r{data, size};
  // Which files the input gives whole.
  const uint8_t raw = r.byte();
  uint8_t w = 13, h = 8;
  const Bytes units = raw & 1 ? r.blob(4096) : unit_dat(r);
  const Bytes map = raw & 2 ? r.blob(8192) : map_file(r, w, h);
  const Bytes bg = raw & 4 ? r.blob(8192) : background(r, w, h);
  const Bytes tile = raw & 8 ? r.blob(8192) : tile_image(r);
  Setup& s = setup();
  Rig& rig = *s.rig;
  rig.write_game("unit.dat", units);
  rig.write_game("map1.map", map);
  rig.write_game("bg1.dat", bg);
  rig.write_game("BG.ARC", t2_arc({{"unit.gp8", t2_gp8(0, 0, 16, 24, Bytes(16 * 24, 3))},
                                   {"tiles.gp8", tile}}));
  scripted().delay_step = 15;
  Tavernoki2Game& g = rig.rt().game;
  // The sub-commands after the load: up to six of 1-4 with their argument.
  uint8_t subs[6][2];
  const uint32_t count = r.byte() % 7;
  for (uint32_t i = 0; i < count; ++i) subs[i][0] = static_cast<uint8_t>(1 + r.byte() % 4), subs[i][1] = r.byte();
  Stream stream{r};
  g.ui.step_hook_arg = &stream;
  g.ui.step_hook = feed;
  if (tavernoki2_util_command(g, 0, 1, 0).error == Error::None) {
    for (uint32_t i = 0; i < count && stream.steps <= kStepBudget; ++i) {
      rig.rt().machine->input.quit = 0;
      stream.ended = 0;
      (void)tavernoki2_util_command(g, subs[i][0], subs[i][1], 0);
    }
  }
  g.ui.step_hook = nullptr;
  s.restore();
  return 0;
}
