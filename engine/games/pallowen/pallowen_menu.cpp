// games/pallowen/pallowen_menu.cpp: pallowen's script menus (the paged list of
// framed bars and the roulette), composed in surface 5, and the status
// window's refresh before a menu runs.
#include <cstring>

#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// Runs a script's menu and stores the chosen entry's number, and presents or closes the status
// window. The statement handler collects the entries whose condition holds and hands them to the
// list or the roulette. Both compose their pictures in surface 5, beside a saved copy of the
// screen behind them, and copy finished pieces to the screen. Labels are drawn by script code: the
// VM's instruction pointer is moved to the label and run, so the handler has to put the pointer
// back. The six text window variables are saved at the start and restored after a choice.
constexpr uint32_t kMenuSurface = 5;
constexpr uint32_t kMaxEntries = 100;

// label is the script address that draws the text. number is the pair's place in its set, counted
// from 1, which leaves 0 free for a cancelled menu.
struct Entry {
  uint32_t label = 0;
  uint32_t number = 0;
};

struct Menu {
  PallowenDriver& d;
  GameVmState& vm;
  Entry entries[kMaxEntries];
  uint32_t count = 0;
  bool roulette_kind = false;  // warning 62 instead of 61
};

Error copy(PallowenDriver& d, GfxRect r, uint32_t src, GfxPoint p, uint32_t dst, bool masked = false) {
  return pallowen_engine(d, pallowen_copy_command(r, src, p, dst, masked));
}
Error copy5(PallowenDriver& d, GfxRect r, GfxPoint p, bool masked = false) {
  return copy(d, r, kMenuSurface, p, kMenuSurface, masked);
}
Error fill5(PallowenDriver& d, GfxRect r, uint32_t colour) {
  PallowenCommand c;
  c.type = PallowenCommandType::Fill;
  c.rect = r;
  c.slot = kMenuSurface;
  c.colour = colour;
  return pallowen_command(d, c);
}
Error play(PallowenDriver& d, const char* name) {
  EngineCommand c;
  c.number = EngineCommandKind::PlaySound;
  engine_command_set_word(c, 0, reinterpret_cast<uintptr_t>(name));
  engine_command_set_word(c, 1, std::strlen(name));
  engine_command_set_field(c, 4, 0);
  return pallowen_engine(d, c);
}
Error wait_release(PallowenDriver& d, uint32_t button) {
  EngineCommand c;
  c.number = EngineCommandKind::WaitRelease;
  engine_command_set_field(c, 0, button);
  return pallowen_engine(d, c);
}
Result<uint8_t> held(PallowenDriver& d, uint32_t b) {
  if (!d.services->input_state) return Error::UnboundOperation;
  return d.services->input_state(d.services->context, b);
}
Result<uint16_t> var16(PallowenDriver& d, uint32_t n) {
  VmMemory& m = *d.services->vm->memory;
  return vm_mem_read16(m, vm_var16_offset(m, n));
}
Error set_var16(PallowenDriver& d, uint32_t n, uint16_t v) {
  VmMemory& m = *d.services->vm->memory;
  return vm_mem_write16(m, vm_var16_offset(m, n), v);
}

// The text window of the labels.
constexpr SysVar kWindow[6] = {SysVar::TextCursorX, SysVar::TextCursorY, SysVar::TextStartX,
                               SysVar::TextStartY,  SysVar::TextEndX,    SysVar::TextEndY};
// v[i] belongs to kWindow[i]; saving, restoring and run_label rely on the same order.
struct Snapshot {
  uint16_t v[6] = {};
};
Result<Snapshot> save_window(PallowenDriver& d) {
  Snapshot s;
  for (int i = 0; i < 6; ++i) {
    KZ3_TRY_READ(v, vm_sysvar_read(*d.services->vm->memory, kWindow[i]));
    s.v[i] = v;
  }
  return s;
}
Error restore_window(PallowenDriver& d, const Snapshot& s) {
  for (int i = 0; i < 6; ++i) KZ3_TRY(vm_sysvar_write(*d.services->vm->memory, kWindow[i], s.v[i]));
  return Error::None;
}

// The style of an entry: its bar row and highlight colour; -1 after the
// warning for an unknown frame value.
struct Style {
  int32_t row = -1;
  uint32_t colour = 0;
};
// The flag at 2009 plus the number decides, so entry 1 reads flag 2010. Values 0, 1, 2 to 3, 4 to
// 7 and 8 pick the five bars that build_bars makes. From 9 on the value is reported, and if the
// report lets the menu go on, the entry is drawn without a bar.
Result<Style> entry_style(Menu& m, uint32_t number) {
  KZ3_TRY_READ(v, pallowen_flag_read(*m.vm.memory, 2009 + number));
  if (v == 0) return Style{34, 24};
  if (v == 1) return Style{68, 15};
  if (v <= 3) return Style{102, 16};
  if (v <= 7) return Style{136, 17};
  if (v == 8) return Style{170, 18};
  KZ3_TRY(pallowen_report(m.d, m.roulette_kind ? 62 : 61, {v}));
  return Style{};
}

// Joins an 8-pixel left end, n middles of 16 and an 8-pixel right end, taken from the 32-pixel
// piece at column s. With n = 30 the right end lands at 488 and the bar is 496 wide.
Error build_bar(PallowenDriver& d, int32_t s, int32_t y, uint32_t n) {
  // Keeps 16n + 8 within a signed 32-bit number: 16 times 2^27 is already 2^31.
  if (n >= (1u << 27)) return Error::MenuCoordinateOverflow;
  KZ3_TRY(copy5(d, {s, 0, 8, 34}, {0, y}));
  for (uint32_t i = 0; i < n; ++i) KZ3_TRY(copy5(d, {s + 8, 0, 16, 34}, {8 + 16 * int32_t(i), y}));
  return copy5(d, {s + 24, 0, 8, 34}, {16 * int32_t(n) + 8, y});
}
// The pieces lie side by side in rows 0 to 33 and the finished bars below them, from 34 to 203, so
// building never overwrites a piece. The saved background starts at 204.
Error build_bars(PallowenDriver& d, uint32_t n) {
  for (int32_t s = 0; s < 5; ++s) KZ3_TRY(build_bar(d, 32 * s, 34 + 34 * s, n));
  return Error::None;
}

// Horizontal text positions count in 8-pixel columns. With w = 10 the window runs from column 1 to
// 21, pixels 8 to 168, which is the inside of the bar. The instruction pointer stays moved
// afterwards.
Error run_label(Menu& m, uint32_t label, uint32_t w, int32_t y) {
  VmMemory& mem = *m.vm.memory;
  const uint16_t vals[6] = {1, uint16_t(y + 8), 1, uint16_t(y + 8), uint16_t(2 * w + 1), uint16_t(y + 40)};
  for (int i = 0; i < 6; ++i) KZ3_TRY(vm_sysvar_write(mem, kWindow[i], vals[i]));
  m.vm.reader.ip = label;
  return vm_frame_step(m.vm);
}

Error draw_text_at(PallowenDriver& d, uint16_t cx, uint16_t cy, std::string_view text) {
  VmMemory& mem = *d.services->vm->memory;
  KZ3_TRY(vm_sysvar_write(mem, SysVar::TextCursorX, cx));
  KZ3_TRY(vm_sysvar_write(mem, SysVar::TextCursorY, cy));
  if (!d.draw_text) return pallowen_missing(d, "pallowen's text output is not built");
  return d.draw_text(d, text);
}

// --- The list menu ------------------------------------------------------------------------

struct ListView {
  int32_t x = 0, y = 0;
  uint32_t w = 0;
  uint32_t page = 0;
};

// Composes an arrow strip plain at b and lit at b + 68, over the saved background at a. The plain
// strip is duplicated before the arrow is written, since the fill would cover the text. Column w
// is pixel 8w, eight left of the middle of a bar 16w + 16 wide.
Error arrow_box(Menu& m, const ListView& v, int32_t a, int32_t b, std::string_view arrow) {
  PallowenDriver& d = m.d;
  const int32_t width = 16 * int32_t(v.w) + 16;
  KZ3_TRY(copy5(d, {0, a, width, 34}, {0, b}));
  KZ3_TRY(copy5(d, {0, 34, width, 34}, {0, b}, true));
  KZ3_TRY(copy5(d, {0, b, width, 34}, {0, b + 68}));
  KZ3_TRY(fill5(d, {8, b + 76, 16 * int32_t(v.w), 18}, 24));
  KZ3_TRY(draw_text_at(d, uint16_t(v.w), uint16_t(b + 8), arrow));
  return draw_text_at(d, uint16_t(v.w), uint16_t(b + 76), arrow);
}

// Surface 5 below the bars holds the background at 204 (a strip of 34, four rows of 52, a strip of
// 34), plain rows at 520, lit rows at 728, plain arrow strips at 936 and 970 and lit ones at 1004
// and 1038. This puts the plain images on the screen; region_image swaps in the lit ones later.
Error draw_list(Menu& m, const ListView& v) {
  PallowenDriver& d = m.d;
  VmMemory& mem = *m.vm.memory;
  const int32_t width = 16 * int32_t(v.w) + 16;
  KZ3_TRY(vm_sysvar_write(mem, SysVar::DstSurface, kMenuSurface));
  if (v.page > 0) {
    KZ3_TRY(arrow_box(m, v, 204, 936, "\x81\xA3"));
  } else {
    KZ3_TRY(copy5(d, {0, 204, width, 34}, {0, 936}));
  }
  KZ3_TRY(copy(d, {0, 936, width, 34}, kMenuSurface, {v.x, v.y}, 0));
  for (uint32_t j = 0; j < 4; ++j) {
    const int32_t o = 52 * int32_t(j);
    const uint64_t index = uint64_t{v.page} * 4 + j;
    // The last page may be short: with 6 entries, rows 2 and 3 of page 1 are empty, and the
    // background wipes what the previous page drew there.
    if (index >= m.count) {
      KZ3_TRY(copy(d, {0, 238 + o, width, 52}, kMenuSurface, {v.x, v.y + 34 + o}, 0));
      continue;
    }
    const Entry& e = m.entries[index];
    KZ3_TRY_READ(style, entry_style(m, e.number));
    KZ3_TRY(copy5(d, {0, 238 + o, width, 52}, {0, 520 + o}));
    if (style.row >= 0) {
      // A bar 34 high becomes a row 52 high: bar rows 0 to 25 form the upper half and rows 8 to 33
      // the lower.
      KZ3_TRY(copy5(d, {0, style.row, width, 26}, {0, 520 + o}, true));
      KZ3_TRY(copy5(d, {0, style.row + 8, width, 26}, {0, 546 + o}, true));
    }
    KZ3_TRY(copy5(d, {0, 520 + o, width, 52}, {0, 728 + o}));
    if (style.row >= 0) KZ3_TRY(fill5(d, {8, 736 + o, 16 * int32_t(v.w), 36}, style.colour));
    // The label's code runs twice per entry, once for each image, because the fill above would
    // have covered text copied along with the bar.
    KZ3_TRY(run_label(m, e.label, v.w, 520 + o));
    KZ3_TRY(run_label(m, e.label, v.w, 728 + o));
    KZ3_TRY(copy(d, {0, 520 + o, width, 52}, kMenuSurface, {v.x, v.y + 34 + o}, 0));
  }
  if (uint64_t{v.page} * 4 + 4 < m.count) {
    KZ3_TRY(arrow_box(m, v, 446, 970, "\x81\xA5"));
  } else {
    KZ3_TRY(copy5(d, {0, 446, width, 34}, {0, 970}));
  }
  KZ3_TRY(copy(d, {0, 970, width, 34}, kMenuSurface, {v.x, v.y + 242}, 0));
  return vm_sysvar_write(mem, SysVar::DstSurface, 0);
}

// The region under (px, py): 0 up, 1..4 rows, 5 down; -1 none.
int32_t region_at(const Menu& m, const ListView& v, int32_t px, int32_t py) {
  // Hit areas lie 8 pixels inside the frames, so row 2 covers y + 94 to y + 129. An arrow counts
  // only if its page exists, which lets list_menu step the page without a check of its own.
  const int64_t w = 16 * int64_t{v.w};
  auto in = [&](int64_t x, int64_t y, int64_t rw, int64_t rh) {
    return px >= x && py >= y && px < x + rw && py < y + rh;
  };
  if (v.page > 0 && in(int64_t{v.x} + 8, int64_t{v.y} + 8, w, 18)) return 0;
  for (int32_t k = 1; k <= 4; ++k)
    if (uint64_t{v.page} * 4 + uint64_t(k - 1) < m.count &&
        in(int64_t{v.x} + 8, int64_t{v.y} + 42 + 52 * (k - 1), w, 36))
      return k;
  if (uint64_t{v.page} * 4 + 4 < m.count && in(int64_t{v.x} + 8, int64_t{v.y} + 250, w, 18)) return 5;
  return -1;
}

Error region_image(Menu& m, const ListView& v, int32_t region, bool lit) {
  const int32_t width = 16 * int32_t(v.w) + 16;
  if (region == 0) return copy(m.d, {0, lit ? 1004 : 936, width, 34}, kMenuSurface, {v.x, v.y}, 0);
  if (region == 5) return copy(m.d, {0, lit ? 1038 : 970, width, 34}, kMenuSurface, {v.x, v.y + 242}, 0);
  // Region 1 gives 520 plain and 728 lit, the first composed row, and 52 - 18 = 34 pixels below
  // the top on the screen.
  const int32_t row = (lit ? 676 : 468) + 52 * region;
  return copy(m.d, {0, row, width, 52}, kMenuSurface, {v.x, v.y + 52 * region - 18}, 0);
}

// Variable 110 is the left edge in 8-pixel units, 111 the middle height of the shown rows, 112 the
// width in 16-pixel units, and 115 keeps the page from one menu to the next. With style 2, button
// 1 leaves with 0, a number no entry has.
Result<uint32_t> list_menu(Menu& m, uint32_t style) {
  PallowenDriver& d = m.d;
  KZ3_TRY_READ(snap, save_window(d));
  KZ3_TRY_READ(v110, var16(d, 110));
  KZ3_TRY_READ(v111, var16(d, 111));
  KZ3_TRY_READ(v112, var16(d, 112));
  KZ3_TRY_READ(v115, var16(d, 115));
  ListView v;
  v.x = int32_t(v110) * 8;
  v.w = v112;
  // Pages count from 0, so 9 entries give a last page of 2. A remembered page beyond that is cut
  // down to it.
  const uint32_t last_page = (m.count - 1u) / 4u;
  v.page = v115 < last_page ? v115 : last_page;
  // With variable 111 at 240 and three entries: 240 - 78 - 34 = 128. The rows then run from 162 to
  // 318, with 240 in their middle.
  const int32_t top = int32_t(v111) - int32_t(m.count < 4 ? m.count : 4) * 26 - 34;
  KZ3_TRY(set_var16(d, 113, static_cast<uint16_t>(top)));
  v.y = top;
  const int32_t width = 16 * int32_t(v.w) + 16;
  KZ3_TRY(copy(d, {v.x, v.y, width, 276}, 0, {0, 204}, kMenuSurface));
  KZ3_TRY(build_bars(d, v.w));
  KZ3_TRY(draw_list(m, v));
  int32_t hovered = -1;
  uint32_t mark = 0;
  for (;;) {
    if (!d.services || !d.services->vm) return Error::IncompatibleDriverState;
    KZ3_TRY(sys_wait_frame(*d.services, &mark));
    if (!d.slots.main_window_focused || !d.exec) return Error::UnboundOperation;
    KZ3_TRY_READ(focused, d.slots.main_window_focused(*d.exec, d));
    if (focused) {
      int32_t px = 0, py = 0;
      if (!d.services->mouse_position) return Error::UnboundOperation;
      KZ3_TRY(d.services->mouse_position(d.services->context, &px, &py));
      const int32_t now = region_at(m, v, px, py);
      if (now != hovered) {
        if (hovered >= 0) KZ3_TRY(region_image(m, v, hovered, false));
        if (now >= 0) KZ3_TRY(region_image(m, v, now, true));
        hovered = now;
      }
    }
    KZ3_TRY_READ(confirm, held(d, 0));
    if (confirm) {
      // The release is awaited first; otherwise the next turn of the loop would see the same press
      // and turn another page.
      KZ3_TRY(wait_release(d, 0));
      if (hovered == 0 || hovered == 5) {
        v.page = hovered == 0 ? v.page - 1 : v.page + 1;
        // draw_list leaves plain images on the screen, so nothing counts as lit and the next frame
        // can light the region under the pointer again.
        hovered = -1;
        KZ3_TRY(draw_list(m, v));
        continue;
      }
      if (hovered >= 1) {
        const uint64_t index = uint64_t{v.page} * 4 + uint64_t(hovered - 1);
        if (index >= m.count) return Error::InvalidMenuSelection;
        KZ3_TRY(copy(d, {0, 204, width, 276}, kMenuSurface, {v.x, v.y}, 0));
        KZ3_TRY(set_var16(d, 115, static_cast<uint16_t>(v.page)));
        KZ3_TRY(restore_window(d, snap));
        return m.entries[index].number;
      }
    }
    if (style == 2) {
      KZ3_TRY_READ(cancel, held(d, 1));
      if (cancel) {
        KZ3_TRY(wait_release(d, 1));
        return 0u;
      }
    }
  }
}

// --- The roulette -------------------------------------------------------------------------

Error draw_view(PallowenDriver& d, int32_t p, int32_t t) {
  KZ3_TRY(copy(d, {16, 220, 496, 208}, kMenuSurface, {72, 135}, 0));
  if (p <= 103) {
    KZ3_TRY(copy(d, {0, 416 + t + p, 496, 104 - p}, kMenuSurface, {72, 135}, 0, true));
    return copy(d, {0, 520, 496, p + 104}, kMenuSurface, {72, 239 - p}, 0, true);
  }
  // The wrap at the other end: with t = 260 and p = 200, 164 rows from 616 reach the strip's end,
  // and 44 rows from its start follow at 299.
  if (p + 104 > t) {
    KZ3_TRY(copy(d, {0, 416 + p, 496, t - p + 104}, kMenuSurface, {72, 135}, 0, true));
    return copy(d, {0, 520, 496, 104 - t + p}, kMenuSurface, {72, 239 + t - p}, 0, true);
  }
  return copy(d, {0, 416 + p, 496, 208}, kMenuSurface, {72, 135}, 0, true);
}

Error roulette_frame(PallowenDriver& d) {
  const struct Tile {
    int32_t sx, sy, dx, dy;
    bool masked;
  } corners[4] = {{320, 0, 56, 119, false}, {336, 0, 568, 119, true},
                  {320, 16, 56, 343, true}, {336, 16, 568, 343, false}};
  for (const Tile& c : corners) KZ3_TRY(copy(d, {c.sx, c.sy, 16, 16}, kMenuSurface, {c.dx, c.dy}, 0, c.masked));
  for (int32_t x = 72; x <= 552; x += 16) {
    KZ3_TRY(copy(d, {352, 0, 16, 16}, kMenuSurface, {x, 119}, 0));
    KZ3_TRY(copy(d, {352, 0, 16, 16}, kMenuSurface, {x, 343}, 0));
  }
  for (int32_t y = 135; y <= 327; y += 16) {
    // The tile at 231 has its middle at 239, the row where draw_view puts position p, so it points
    // at the winning entry.
    const bool mid = y == 231;
    KZ3_TRY(copy(d, {mid ? 384 : 368, 0, 16, 16}, kMenuSurface, {56, y}, 0));
    KZ3_TRY(copy(d, {mid ? 384 : 368, mid ? 16 : 0, 16, 16}, kMenuSurface, {568, y}, 0));
  }
  return Error::None;
}

// One random number fixes the winner before the strip moves; the spin plays it out.
Result<uint32_t> roulette(Menu& m) {
  PallowenDriver& d = m.d;
  if (m.count == 0) return Error::EmptyRoulette;
  m.roulette_kind = true;
  KZ3_TRY(play(d, "me55a.wav"));
  KZ3_TRY_READ(snap, save_window(d));
  KZ3_TRY(copy(d, {56, 119, 528, 240}, 0, {0, 204}, kMenuSurface));
  KZ3_TRY(build_bars(d, 30));
  VmMemory& mem = *m.vm.memory;
  KZ3_TRY(vm_sysvar_write(mem, SysVar::DstSurface, kMenuSurface));
  for (uint32_t i = 0; i < m.count; ++i) {
    const int32_t y = 520 + 52 * int32_t(i);
    KZ3_TRY_READ(style, entry_style(m, m.entries[i].number));
    if (style.row >= 0) {
      KZ3_TRY(copy5(d, {0, style.row, 496, 26}, {0, y}, true));
      KZ3_TRY(copy5(d, {0, style.row + 8, 496, 26}, {0, y + 26}, true));
    }
    KZ3_TRY(run_label(m, m.entries[i].label, 30, y));
  }
  KZ3_TRY(roulette_frame(d));
  if (!m.vm.services.rand) return Error::UnboundOperation;
  KZ3_TRY_READ(random, m.vm.services.rand(m.vm.service_context));
  const uint32_t rounds = 7 + (random & 15);
  const int32_t t = 52 * int32_t(m.count);
  // 26 is the middle of the first entry, and a round moves the strip by 4 * 13 = 52, one entry.
  // With 5 entries and 13 rounds the strip stops at (26 + 676) % 260 = 182, the middle of entry 3,
  // which is 13 % 5.
  int32_t p = 26;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      KZ3_TRY(draw_view(d, p, t));
      KZ3_TRY(pallowen_frame(d));
      KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
      p = (p + 13) % t;
    }
  }
  KZ3_TRY(draw_view(d, p, t));
  KZ3_TRY(play(d, "me55b.wav"));
  // Waits for button 0 to go down and then up: the press turns want to false, and the release ends
  // the loop.
  for (bool want = true;; ) {
    KZ3_TRY(pallowen_frame(d));
    KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
    KZ3_TRY_READ(b, held(d, 0));
    if (bool(b) == want) {
      if (!want) break;
      want = false;
    }
  }
  KZ3_TRY(copy(d, {0, 204, 528, 240}, kMenuSurface, {56, 119}, 0));
  KZ3_TRY(vm_sysvar_write(mem, SysVar::DstSurface, 0));
  KZ3_TRY(restore_window(d, snap));
  KZ3_TRY_READ(v200, var16(d, 200));
  KZ3_TRY(set_var16(d, 200, static_cast<uint16_t>(v200 + 3)));
  return m.entries[rounds % m.count].number;
}

}  // namespace

Error pallowen_stmt_menuexec(PallowenDriver& d, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  GameVmState& vm = *t->vm;
  KZ3_TRY_READ(number, pallowen_param_number(d, p, 0, "stmt_menuexec"));
  KZ3_TRY_READ(style, pallowen_param_number(d, p, 1, "stmt_menuexec"));
  if (number >= 5) return pallowen_report(d, 247, {number}, true);
  // Conditions and labels both move the instruction pointer, so it is kept here, once the
  // parameters are read, and put back at the end.
  const uint32_t pc = vm.reader.ip;
  Menu m{d, vm, {}, 0, false};
  const KzwMenuSet& set = vm.kzw_menus[number];
  if (set.count > kMaxEntries) return Error::OutOfBounds;
  for (uint32_t i = 0; i < set.count; ++i) {
    if (set.pairs[i][0] != 0) {
      vm.reader.ip = set.pairs[i][0];
      KZ3_TRY_READ(shown, vm_eval_kzw(vm.reader));
      if (shown == 0) continue;
    }
    // i + 1 keeps the place in the set: if the first of three pairs is hidden, the others still
    // answer 2 and 3.
    m.entries[m.count++] = {set.pairs[i][1], i + 1};
  }
  if (d.menu_state) *d.menu_state = 0;
  Result<uint32_t> r = style == 1 ? roulette(m) : list_menu(m, style);
  if (!r.ok()) return r.error;
  if (d.menu_state) *d.menu_state = -1;
  VmMemory& mem = *vm.memory;
  KZ3_TRY(vm_mem_write32(mem, vm_var32_offset(mem, 21), r.value));
  vm.reader.ip = pc;
  return Error::None;
}

// Does nothing while the window is not open. An open one is presented again unless a clock
// variable is 0xFFFF or they read 1 and 500; then it is closed, and state is cleared once the
// close has succeeded.
Error pallowen_status_window_update(PallowenDriver& d) {
  PallowenStatusWindow& w = d.status;
  if (!w.state) return Error::None;
  KZ3_TRY_READ(day, pallowen_sysvar(d, 60));
  KZ3_TRY_READ(time, pallowen_sysvar(d, 61));
  PallowenDrawRequest r;
  r.window = w.window.window;
  r.window_id = w.window.id;
  if (day != 0xFFFF && time != 0xFFFF && !(day == 1 && time == 500)) {
    if (d.present_band) KZ3_TRY(d.present_band(d));
    return pallowen_status_present(d);
  }
  if (!w.window_present) return Error::UninitializedWindow;
  KZ3_TRY(pallowen_close_window(d, r));
  w.state = 0;
  return Error::None;
}

}  // namespace kz3
