// ivra/ivra_fixture.h: an ivra state over a real VM memory image of ivra's
// layout, small 24-bit surface slots, the engine's backlog ring, an
// animation context, a memory log console and recording engine operations
// (frames, sleeps on a fake clock, text input, voices, channel activity,
// fonts and glyphs).
#pragma once

#include <SDL_surface.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "games/ivra/ivra.h"
#include "config/config.h"
#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "support/memory_console.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

// One recorded glyph draw. The size is the font's size at the moment of drawing, which is how
// tests see a temporary change of font.
struct IvraGlyph {
  int32_t x = 0, y = 0;
  uint32_t row = 0, codepoint = 0, size = 0;
};

// Slots: 0 640 x 64 (the screen), 1 1300 x 16, 2..5 640 x 16, 11 and 13
// 64 x 16, 6..10 and 12 8 x 8; slots from 14 on have no surface.
class IvraTest : public GfxTest {
 public:
  // Wires every operation of the state to a recorder or a fake answer. The operations are lambdas
  // without captures that ignore their context argument, so they find the fixture through current.
  // A derived fixture calls this first and then changes what it needs.
  void SetUp() override {
    GfxTest::SetUp();
    // Has to be set before any operation can run, since the lambdas below go through this pointer.
    current = this;
    // surfaces() is virtual and is called here, not in a constructor, so a derived fixture's slots
    // are the ones used.
    ASSERT_EQ(init(surfaces()), Error::None);
    anim.layout.slot_limit = rig.memory.layout->anim_slot_limit;
    anim.cb.service = this;
    // Animation frames have their own counter, so they don't disturb the exact counts of frames in
    // the tests.
    anim.cb.next_frame = [](void*) {
      ++current->anim_frames;
      return Error::None;
    };
    backlog.memory = &rig.memory;
    s.gfx = &gfx;
    s.anim = &anim;
    s.memory = &rig.memory;
    s.backlog = &backlog;
    s.log = &console.console;
    s.settings = &options;
    s.ops.ctx = this;
    // The order matters to tests: the frame is counted first, then on_frame runs, then the
    // channel's remaining frames go down. The answer is read last, so on_frame may still change
    // the result of the very frame it runs in.
    s.ops.frame = [](void*) {
      ++current->frames;
      if (current->on_frame) current->on_frame();
      if (current->active_frames > 0) --current->active_frames;
      return current->frame_answer;
    };
    // Sleeping moves the fake clock; a loop that waits for a time to come would otherwise never
    // end.
    s.ops.sleep = [](void*, uint32_t ms) {
      current->sleeps.push_back(ms);
      current->clock += ms;
    };
    // Engine delays move the clock too.
    s.ops.ticks = [](void*) { return current->clock + uint32_t(current->rig.clock); };
    s.ops.text_input = [](void*, bool on) { current->text_input.push_back(on); };
    s.ops.voice_play = [](void*, std::string_view name) {
      current->voices.emplace_back(name);
      return Error::None;
    };
    // Answers from active_frames, which only the frame operation lowers. A wait that ran no frames
    // would see the channel play for ever.
    s.ops.channel_active = [](void*, uint32_t ch) -> Result<uint8_t> {
      current->asked.push_back(ch);
      return uint8_t(current->active_frames > 0 ? 1 : 0);
    };
    s.ops.font_mark = [](void*, IvraFontMark* out) {
      *out = current->font;
      return Error::None;
    };
    // Changes the font even when select_answer is an error. The index 99 is a mark that only a
    // restore takes away.
    s.ops.font_select = [](void*, uint32_t size) {
      current->font.size = size;
      current->font.index = 99;
      return current->select_answer;
    };
    s.ops.font_restore = [](void*, const IvraFontMark& m) {
      current->font = m;
      ++current->restores;
    };
    // Turns the fake handle back into its index: the handle with value 41 is recorded as 40.
    s.ops.cursor_set = [](void*, void* handle) {
      current->cursor_shown.push_back(int(reinterpret_cast<uintptr_t>(handle)) - 1);
    };
    // Only 0 and 1 change the visibility. Any other value just asks for the current one.
    s.ops.cursor_show = [](void*, int32_t v) {
      if (v == 0 || v == 1) current->cursor_visible = v;
      return current->cursor_visible;
    };
    // Each handle is its index plus 1, so that index 0 does not become a null pointer. The handles
    // are plain numbers and must never be dereferenced.
    for (uint32_t i = 0; i < kIvraCursorHandles; ++i)
      s.cursors.handles[i] = reinterpret_cast<void*>(uintptr_t{i} + 1);
    // Records size, hot spot and first pixel, then returns a handle counted from 0x1001, to keep
    // made cursors apart from the small numbers above. When cursor_create_fails is set, it returns
    // null and records nothing.
    s.ops.cursor_create = [](void*, SDL_Surface* sf, int32_t hx, int32_t hy) -> void* {
      IvraTest& self = *current;
      if (self.cursor_create_fails) return nullptr;
      // The first four bytes are taken as one RGBA pixel, so the surface has to be 32-bit.
      const uint8_t* p = static_cast<const uint8_t*>(sf->pixels);
      self.cursors_made.push_back({sf->w, sf->h, hx, hy, {p[0], p[1], p[2], p[3]}});
      return reinterpret_cast<void*>(uintptr_t(0x1000 + self.cursors_made.size()));
    };
    s.ops.cursor_free = [](void*, void*) { ++current->cursors_freed; };
    s.ops.read_game_file = [](void*, std::string_view name, OwnedBytes* out, bool* found) {
      IvraTest& self = *current;
      // The name is noted before the lookup, so files_read also lists files that were not found. A
      // missing file is no error: found is false and the answer is None.
      self.files_read.emplace_back(name);
      const auto it = self.files.find(std::string(name));
      *found = it != self.files.end();
      if (!*found) return Error::None;
      // The caller gets its own copy, so the bytes in files stay as they are and can be read
      // again.
      Result<OwnedBytes> b = OwnedBytes::copy_of({}, it->second);
      if (!b.ok()) return b.error;
      *out = std::move(b.value);
      return Error::None;
    };
    s.ops.channel_volume = [](void*, uint32_t ch, int32_t level) {
      current->volumes.push_back({ch, level});
      return Error::None;
    };
    // The sound operations all write to the one list sounds, as short texts such as "stop 3", so a
    // test can check their order across operations.
    s.ops.se_stop = [](void*, uint32_t n) {
      current->sounds.push_back("stop " + std::to_string(n));
      return Error::None;
    };
    s.ops.se_fade_out = [](void*, uint32_t ch) {
      current->sounds.push_back("fade " + std::to_string(ch));
      return Error::None;
    };
    s.ops.se_invalid = [](void*, uint32_t n) { current->sounds.push_back("invalid " + std::to_string(n)); };
    s.ops.skip_query = [](void*, bool* skip) {
      ++current->skip_asks;
      *skip = current->skip_answer;
      return Error::None;
    };
    s.ops.pointer = [](void*, int32_t* x, int32_t* y) {
      *x = current->pointer_x;
      *y = current->pointer_y;
      return Error::None;
    };
    s.ops.sound = [](void*, std::string_view name) {
      current->sounds.emplace_back(name);
      return Error::None;
    };
    s.ops.button = [](void*, uint32_t n) -> Result<uint8_t> {
      return uint8_t(current->buttons.count(n) ? 1 : 0);
    };
    // Runs on_frame as a frame does, but leaves frames and active_frames alone. A channel does not
    // run out through pumping.
    s.ops.pump = [](void*) {
      ++current->pumps;
      if (current->on_frame) current->on_frame();
      return Error::None;
    };
    // The warp is only recorded; pointer_x and pointer_y keep their values unless the test changes
    // them.
    s.ops.warp = [](void*, int32_t x, int32_t y) {
      current->warps.push_back({x, y});
      return Error::None;
    };
    s.ops.host_input_check = [](void*, uint32_t) { return current->host_check_answer; };
    // Answers ExitRequested, which the caller is expected to pass on like any other error.
    s.ops.request_exit = [](void*) {
      ++current->exit_requests;
      return Error::ExitRequested;
    };
    // Any name gives a new 4 x 2 picture. The reference from cg_alloc is adopted by out, so it is
    // not released here.
    s.ops.load_picture = [](void*, std::string_view name, CgRef* out) {
      current->pictures.emplace_back(name);
      Result<CgImage*> img = cg_alloc({}, 4, 2);
      if (!img.ok()) return img.error;
      *out = CgRef::adopt(img.value);
      return Error::None;
    };
    // A fixed handle that is not null stands for every texture. Nothing is behind it, so freeing
    // has nothing to do.
    s.ops.texture_create = [](void*) -> void* { return reinterpret_cast<void*>(uintptr_t{7}); };
    s.ops.texture_free = [](void*, void*) {};
    s.ops.channel_play = [](void*, uint32_t ch, uint8_t kind, std::string_view name) {
      current->sounds.push_back("play " + std::to_string(ch) + " " + std::to_string(kind) + " " +
                                std::string(name));
      return Error::None;
    };
    s.ops.channel_stop = [](void*, uint32_t ch) {
      current->sounds.push_back("stop channel " + std::to_string(ch));
      return Error::None;
    };
    s.ops.save_settings = [](void*, const std::array<uint8_t, 6>& v) {
      current->saved_settings.push_back(v);
      return Error::None;
    };
    s.ops.set_mes = [](void*, std::string_view name) {
      current->mes.emplace_back(name);
      return Error::None;
    };
    s.click_latch = &latch;
    s.services = &rig.t;
    s.glyphs.context = this;
    // Takes the size from the fixture's font, not from an argument, so it shows what font_select
    // set just before.
    s.glyphs.draw = [](void*, int32_t x, int32_t y, uint32_t row, uint32_t cp) {
      current->glyphs.push_back({x, y, row, cp, current->font.size});
      return Error::None;
    };
  }

  // Number parameters of a call.
  static VmParams numbers(std::initializer_list<int64_t> values) {
    VmParams p;
    p.valid = 1;
    for (int64_t v : values) {
      VmParam& e = p.entries[p.count++];
      e.kind = kParamNumber;
      // Keeps the low 32 bits: -1 is stored as 0xFFFFFFFF, which lets tests pass negative numbers
      // and large unsigned ones alike.
      const uint32_t u = uint32_t(v);
      std::memcpy(e.value, &u, 4);
    }
    return p;
  }
  // The position in the list is the slot number. A derived fixture overrides this when it needs
  // other sizes, as for full-screen effects.
  virtual GfxConfig surfaces() const {
    return make_config(24, {{640, 64}, {1300, 16}, {640, 16}, {640, 16}, {640, 16}, {640, 16},
                            {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {64, 16}, {8, 8}, {64, 16}});
  }
  uint32_t var32(uint32_t n) { return vm_mem_read32(rig.memory, vm_var32_offset(rig.memory, n)).value; }
  uint16_t var16(uint32_t n) { return vm_mem_read16(rig.memory, vm_var16_offset(rig.memory, n)).value; }
  // Paints a whole slot. The slot must have a surface, because its size is read from there.
  void fill(uint32_t slot, uint8_t r, uint8_t g, uint8_t b) {
    SDL_Surface* sf = gfx.slots[slot].surface;
    for (int y = 0; y < sf->h; ++y)
      for (int x = 0; x < sf->w; ++x) set_rgb(slot, x, y, r, g, b);
  }

  SysRig rig{GameId::Ivra};
  MemoryConsole console;
  AnimContext anim;
  BacklogRing backlog;
  EngineOptions options;
  IvraState s;
  // Starts above 0, so a time stamp left at 0 does not look like the present.
  uint32_t clock = 5000;
  uint32_t frames = 0, active_frames = 0, restores = 0, anim_frames = 0;
  Error frame_answer = Error::None, select_answer = Error::None;
  std::vector<uint32_t> sleeps, asked;
  std::vector<bool> text_input;
  std::vector<std::string> voices;
  std::vector<IvraGlyph> glyphs;
  // Loaded, index 3, size 24, style 7: the values that the glyph tests expect to find again after
  // a restore.
  IvraFontMark font{1, 3, 24, 7};
  std::vector<int> cursor_shown;  // handle indexes made current
  struct MadeCursor {
    int w, h;
    int32_t hx, hy;
    std::vector<uint8_t> first;  // RGBA of the top-left pixel
  };
  std::vector<MadeCursor> cursors_made;
  uint32_t cursors_freed = 0;
  bool cursor_create_fails = false;
  std::map<std::string, std::vector<uint8_t>> files;  // the game folder
  std::vector<std::string> files_read;
  std::vector<std::pair<uint32_t, int32_t>> volumes;
  std::vector<std::string> sounds;
  uint8_t latch = 0;
  int32_t pointer_x = 0, pointer_y = 0;
  bool skip_answer = false;
  uint32_t skip_asks = 0;
  std::set<uint32_t> buttons;  // logical buttons held
  // Called inside each frame and each pump when set. Through it a test can press a button or
  // change an answer while the code under test is still in its loop.
  std::function<void()> on_frame;
  uint32_t pumps = 0, exit_requests = 0;
  Error host_check_answer = Error::None;
  std::vector<std::pair<int32_t, int32_t>> warps;
  std::vector<std::string> pictures, mes;
  std::vector<std::array<uint8_t, 6>> saved_settings;
  int32_t cursor_visible = 0;
  // The fixture now running. There is one pointer for the whole program, so only one fixture can
  // be in use at a time.
  static inline IvraTest* current = nullptr;
};

}  // namespace kz3::testing
