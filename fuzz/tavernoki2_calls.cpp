// fuzz_tavernoki2_calls: the tavernoki2 runtime's requests on one real
// runtime a process (SDL's dummy video, a fake audio device, a scripted
// platform whose clock moves with every sleep), over a game folder with an
// archive of each kind. Each input is a list of steps, then up to 64 KiB
// copied over the start of the arena (where the parameters point, and
// where frame records, menus and data tables lie). A step is one of:
// System 0-21 or Util 1 with fuzzed parameters, a text run, a menu run,
// timer ticks over the frame records, a surface command, or input events.
// Every step sees a quit after its events, so each wait ends; a budget of
// host polls stops what still runs. No crash, leak or write outside the
// VM image and the surfaces.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "tavernoki2/t2_rig.h"

using namespace kz3;
using namespace kz3::t2test;

namespace {

constexpr size_t kArenaBytes = 64 * 1024;
constexpr int kPollBudget = 2000;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  std::string text(size_t limit) {
    const size_t len = byte() % (limit + 1);
    std::string s;
    for (size_t i = 0; i < len && n > 0; ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }
};

std::vector<Param> params(Reader& r) {
  std::vector<Param> out;
  const uint8_t count = r.byte() % 32;  // past the 30 the trace keeps
  for (uint8_t i = 0; i < count && r.n > 0; ++i) {
    if (r.byte() & 1)
      out.push_back(str(r.text(24)));
    else
      out.push_back(num(r.u32()));
  }
  return out;
}

struct Setup {
  Rig* rig = nullptr;
  std::vector<uint8_t> image;  // the VM image's first bytes after the launch
  Setup() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const Bytes gp8 = t2_gp8(8, 8, 5, 3, Bytes(15, 7));
    WavFields wav;
    wav.data = frames16(64);
    const Bytes mes{0x00};
    rig = new Rig({{"BG.ARC", t2_arc({{"A.GP8", gp8}, {"B.GP8", Bytes(40, 1)}})},
                   {"MUSIC.ARC", t2_arc({{"A.WAV", t2_wav(wav)}})},
                   {"MES.ARC", t2_arc({{"START.MES", mes}, {"B.MES", Bytes{0x0D, 0}}})},
                   {"DATA.ARC", t2_arc({{"D.DAT", Bytes(300, 3)}})},
                   {"LOOSE.GP8", gp8}});
    if (!rig->launched()) std::abort();
    const size_t keep = kTavernoki2ArenaBase + 2 * kArenaBytes;
    image.assign(rig->m().vm_image, rig->m().vm_image + keep);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void input_events(Reader& r) {
  const uint32_t w = scripted().window_id;
  const uint8_t count = r.byte() % 8;
  for (uint8_t i = 0; i < count && r.n > 0; ++i) {
    const uint8_t kind = r.byte();
    switch (kind % 4) {
      case 0: scripted().events.push_back(ev_key(w, r.u16() % 600, kind & 0x10)); break;
      case 1: scripted().events.push_back(ev_button(w, r.byte() % 4, kind & 0x10)); break;
      case 2:
        scripted().events.push_back(ev_motion(w, static_cast<int16_t>(r.u16()),
                                              static_cast<int16_t>(r.u16())));
        break;
      case 3: scripted().events.push_back(ev_window(w, r.byte() % 16)); break;
    }
  }
}

void step(Rig& rig, Reader& r) {
  Tavernoki2Machine& m = rig.m();
  const uint8_t kind = r.byte();
  switch (kind % 7) {
    case 0: (void)system(m, r.byte() % 22, params(r)); break;
    case 1: {
      std::vector<Param> p = params(r);
      p.insert(p.begin(), num(1));
      (void)util(m, p);
      break;
    }
    case 2: (void)text_run(m, r.text(64), kind & 0x10); break;
    case 3: {
      GameHookRequest q;
      q.tag = GameHookTag::MenuExec;
      m.vm.run_depth = 1;
      (void)tavernoki2_host_request(m, m.vm, q);
      m.vm.run_depth = 0;
      break;
    }
    case 4:
      for (uint8_t t = r.byte() % 8; t > 0; --t) (void)tavernoki2_timer_tick(m);
      break;
    case 5: {
      Tavernoki2SurfaceCommand c;
      c.src_x = r.u16(), c.src_y = r.u16(), c.src_surface = r.byte();
      c.dst_x = r.u16(), c.dst_y = r.u16(), c.dst_surface = r.byte();
      c.c_x = r.u16(), c.c_y = r.u16(), c.c_surface = r.byte();
      c.width = r.u16(), c.height = r.u16(), c.key = r.byte();
      c.op = static_cast<T2SurfaceOp>(r.byte() % 7);
      (void)tavernoki2_surface_command(m.view.context, c);
      break;
    }
    case 6: input_events(r); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Setup& s = setup();
  Rig& rig = *s.rig;
  Tavernoki2Machine& m = rig.m();
  const uint32_t window = scripted().window_id;
  scripted_reset();
  scripted().window_id = window;
  scripted().delay_step = 5;
  rig.log().clear();
  rig.polls = 0;
  rig.poll_answer = Error::None;
  std::memcpy(m.vm_image, s.image.data(), s.image.size());
  m.input.quit = 0;
  // The steps, then the arena's bytes.
  const size_t steps = std::min<size_t>(load_le16(data), size - 2);
  const size_t arena = std::min(size - 2 - steps, kArenaBytes);
  std::memcpy(m.view.arena, data + 2 + steps, arena);
  Reader r{data + 2, steps};
  for (int n = 0; r.n > 0 && n < 64; ++n) {
    m.input.quit = 0;
    // Input steps queue events; any other step finds a quit after them.
    std::deque<RawEvent>& events = scripted().events;
    if (r.p[0] % 7 != 6 && (events.empty() || events.back() != ev_quit()))
      events.push_back(ev_quit());
    rig.poll_answer = rig.polls > kPollBudget ? Error::HostStopRequested : Error::None;
    step(rig, r);
  }
  return 0;
}
