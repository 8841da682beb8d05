// games/pallowen/pallowen_view.cpp: pallowen's scene viewer (Util 14, 15 and 17):
// the character panels, the thumbnail grid with the zoom into a scene and
// back out, and the picture loader they share with the event pictures.
#include <cstring>

#include "assets/cg/cg.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// Rows stand in grid order: the scene select loop uses a row's index as its thumbnail position,
// the second field as the flag that marks the scene as seen, and the third as the number it hands
// back. Position and number differ, so keep both when editing: index 1 here is ev33r.gpx, shown
// second in the grid, tested by flag 2706 and returned as 7. Numbers start at 1 because 0 reports
// a cancel.
constexpr PallowenScene kScenes1[] = {
    {"ev33.gpx", 2700, 1},
    {"ev33r.gpx", 2706, 7},
    {"ev34.gpx", 2701, 2},
    {"ev34r.gpx", 2707, 8},
    {"ev35.gpx", 2702, 3},
    {"ev35r.gpx", 2708, 9},
    {"ev36.gpx", 2703, 4},
    {"ev36r.gpx", 2709, 10},
    {"ev37.gpx", 2704, 5},
    {"ev37r.gpx", 2710, 11},
    {"ev38.gpx", 2705, 6},
    {"ev38r.gpx", 2711, 12},
    {"ev163.gpx", 1051, 13},
};
constexpr PallowenScene kScenes2[] = {
    {"ev67.gpx", 2712, 1},
    {"ev67r.gpx", 2718, 7},
    {"ev68.gpx", 2713, 2},
    {"ev68r.gpx", 2719, 8},
    {"ev69.gpx", 2714, 3},
    {"ev69r.gpx", 2720, 9},
    {"ev70.gpx", 2715, 4},
    {"ev70r.gpx", 2721, 10},
    {"ev71.gpx", 2716, 5},
    {"ev71r.gpx", 2722, 11},
    {"ev72.gpx", 2717, 6},
    {"ev72r.gpx", 2723, 12},
    {"ev62asp.gpx", 2952, 13},
    {"ev64.gpx", 566, 14},
    {"ev168.gpx", 1052, 15},
};
constexpr PallowenScene kScenes3[] = {
    {"ev50.gpx", 2724, 1},
    {"ev50r.gpx", 2730, 7},
    {"ev51.gpx", 2725, 2},
    {"ev51r.gpx", 2731, 8},
    {"ev52.gpx", 2726, 3},
    {"ev52r.gpx", 2732, 9},
    {"ev53.gpx", 2727, 4},
    {"ev53r.gpx", 2733, 10},
    {"ev54.gpx", 2728, 5},
    {"ev54r.gpx", 2734, 11},
    {"ev55.gpx", 2729, 6},
    {"ev55r.gpx", 2735, 12},
    {"ev165.gpx", 1053, 13},
};
constexpr PallowenScene kScenes4[] = {
    {"ev125.gpx", 2736, 1},
    {"ev125r.gpx", 2742, 7},
    {"ev126.gpx", 2737, 2},
    {"ev126r.gpx", 2743, 8},
    {"ev127.gpx", 2738, 3},
    {"ev127r.gpx", 2744, 9},
    {"ev128.gpx", 2739, 4},
    {"ev128r.gpx", 2745, 10},
    {"ev129.gpx", 2740, 5},
    {"ev129r.gpx", 2746, 11},
    {"ev130.gpx", 2741, 6},
    {"ev130r.gpx", 2747, 12},
    {"ev113asp.gpx", 2797, 13},
    {"u14sp.gpx", 2953, 14},
    {"ev166.gpx", 1054, 15},
};
constexpr PallowenScene kScenes5[] = {
    {"ev105.gpx", 2748, 1},
    {"ev105r.gpx", 2754, 7},
    {"ev106.gpx", 2749, 2},
    {"ev106r.gpx", 2755, 8},
    {"ev108.gpx", 2750, 3},
    {"ev108r.gpx", 2756, 9},
    {"ev109.gpx", 2751, 4},
    {"ev109r.gpx", 2757, 10},
    {"ev110.gpx", 2752, 5},
    {"ev110r.gpx", 2758, 11},
    {"ev111.gpx", 2753, 6},
    {"ev111r.gpx", 2759, 12},
    {"ev93a.gpx", 708, 13},
    {"ev101.gpx", 771, 14},
    {"ev95asp.gpx", 2954, 15},
    {"ev164.gpx", 1055, 16},
};
constexpr PallowenScene kScenes6[] = {
    {"ev86.gpx", 2760, 1},
    {"ev86r.gpx", 2766, 7},
    {"ev87.gpx", 2761, 2},
    {"ev87r.gpx", 2767, 8},
    {"ev88.gpx", 2762, 3},
    {"ev88r.gpx", 2768, 9},
    {"ev89.gpx", 2763, 4},
    {"ev89r.gpx", 2769, 10},
    {"ev90.gpx", 2764, 5},
    {"ev90r.gpx", 2770, 11},
    {"ev91.gpx", 2765, 6},
    {"ev91r.gpx", 2771, 12},
    {"ev81.gpx", 2798, 13},
    {"ev73.gpx", 600, 14},
    {"ev73r.gpx", 661, 15},
    {"ev84.gpx", 663, 16},
    {"ev167.gpx", 1056, 17},
};
constexpr PallowenScene kScenes7[] = {
    {"ev151sp.gpx", 2784, 1},
    {"ev152e.gpx", 2785, 2},
    {"ev152r.gpx", 2786, 3},
    {"ev154.gpx", 2787, 4},
    {"ev155.gpx", 2788, 5},
    {"ev156.gpx", 2789, 6},
    {"ev158.gpx", 2790, 7},
    {"ev160.gpx", 2791, 8},
    {"ev161.gpx", 2792, 9},
    {"ev171.gpx", 2793, 10},
};
constexpr PallowenScene kScenes8[] = {
    {"ev135.gpx", 2772, 1},
    {"ev135r.gpx", 2778, 7},
    {"ev136.gpx", 2773, 2},
    {"ev136r.gpx", 2779, 8},
    {"ev137.gpx", 2774, 3},
    {"ev137r.gpx", 2780, 9},
    {"ev138.gpx", 2775, 4},
    {"ev138r.gpx", 2781, 10},
    {"ev139.gpx", 2776, 5},
    {"ev139r.gpx", 2782, 11},
    {"ev140.gpx", 2777, 6},
    {"ev140r.gpx", 2783, 12},
    {"ev131.gpx", 2958, 13},
    {"ev131asp.gpx", 2957, 14},
    {"ev131bsp.gpx", 2955, 15},
    {"ev141.gpx", 2950, 16},
    {"ev141asp.gpx", 2951, 17},
    {"ev169.gpx", 1057, 18},
};

// The VM variable that links the selectors. Character select leaves 1 to 8 here, or 0 on cancel;
// scene select reads that character and then overwrites it with a scene number or 0, so the
// character must be in place again before scene select runs another time.
constexpr uint32_t kResult = 22;

Error copy(PallowenDriver& d, GfxRect r, uint32_t src, GfxPoint p, uint32_t dst, bool masked = false) {
  return pallowen_engine(d, pallowen_copy_command(r, src, p, dst, masked));
}

// Run after a confirm, so the press that chose a panel or thumbnail is not still held when the
// next screen starts to poll the same button.
Error wait_release(PallowenDriver& d) {
  EngineCommand c;
  c.number = EngineCommandKind::WaitRelease;
  engine_command_set_field(c, 0, 0);
  return pallowen_engine(d, c);
}

Result<uint8_t> held(PallowenDriver& d, uint32_t button) {
  if (!d.services->input_state) return Error::UnboundOperation;
  return d.services->input_state(d.services->context, button);
}

Error pointer(PallowenDriver& d, int32_t* x, int32_t* y) {
  if (!d.services->mouse_position) return Error::UnboundOperation;
  return d.services->mouse_position(d.services->context, x, y);
}

Error result(PallowenDriver& d, uint32_t v) {
  VmMemory& m = *d.services->vm->memory;
  return vm_mem_write32(m, vm_var32_offset(m, kResult), v);
}

// The pointer aims into VM memory and is no copy, so a later picture load changes the colours seen
// through it. The 1024 bytes checked are 256 entries of 4 bytes.
Result<const uint8_t*> vm_palette(PallowenDriver& d) {
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
  return static_cast<const uint8_t*>(m.image + kVmPaletteOffset);
}

// Left and top edges count as inside, right and bottom do not: with x 12 and w 120, 131 hits and
// 132 misses. The sums are widened to 64 bits so that x + w cannot overflow.
bool in(int32_t px, int32_t py, int32_t x, int32_t y, int32_t w, int32_t h) {
  return px >= x && py >= y && int64_t{px} < int64_t{x} + w && int64_t{py} < int64_t{y} + h;
}

// Five thumbnails to a row, 124 pixels apart across and 94 down. Index 7 is column 2, row 1, which
// gives 12 + 248 = 260 and 44 + 94 = 138.
GfxPoint thumb_at(uint32_t k) { return {12 + 124 * int32_t(k % 5), 44 + 94 * int32_t(k / 5)}; }
// Source of the same thumbnail on the sheet in slot 1, where cells touch each other. The added 90
// skips the sheet's top row, which holds the hover overlay at x 0 and the unseen tile at x 120.
// Index 7 reads from 240, 180.
GfxRect thumb_picture(uint32_t k) { return {int32_t(k % 5) * 120, int32_t(k / 5) * 90 + 90, 120, 90}; }

// The helpers above dereference services, vm and memory unchecked, so each public viewer entry
// point that uses them has to pass this test first.
Error ready(PallowenDriver& d) {
  if (!d.services || !d.services->vm || !d.services->vm->memory || !d.exec)
    return Error::IncompatibleDriverState;
  return Error::None;
}

}  // namespace

// Indexed by character number minus one. Panels are 154 by 209 and stand 155 apart across and 210
// down, so neighbouring hit areas never overlap.
extern const PallowenCharacter kPallowenCharacters[8] = {
    {11, 43, 120, kScenes1, std::size(kScenes1)},   {166, 43, 121, kScenes2, std::size(kScenes2)},
    {321, 43, 122, kScenes3, std::size(kScenes3)},  {476, 43, 123, kScenes4, std::size(kScenes4)},
    {11, 253, 123, kScenes5, std::size(kScenes5)},  {166, 253, 125, kScenes6, std::size(kScenes6)},
    {321, 253, 2793, kScenes7, std::size(kScenes7)}, {476, 253, 129, kScenes8, std::size(kScenes8)}};

// The grid fades in from black.
extern const uint8_t kPallowenSceneGridPalette[236 * 4] = {};

// A file that does not exist is no error here: the call returns None and leaves p.image as it was,
// so callers have to test the image pointer as well as the result.
Error pallowen_open_picture(PallowenDriver& d, std::string_view name, PallowenPicture& p) {
  EngineServiceTable& t = *d.services;
  if (!t.asset_load || !t.cg_load || !t.asset_release) return Error::UnboundOperation;
  p.t = &t;
  LoadedFile f;
  KZ3_TRY(t.asset_load(t.context, name, &f));
  if (!f.found) return Error::None;
  const Error decoded = t.cg_load(t.context, f, &p.image);
  // The file buffer goes back before the decode result is examined, so it is released whether
  // decoding worked or not. Without a release hook this step counts as successful.
  const Error released = t.vm->services.release_file
                             ? t.vm->services.release_file(t.vm->service_context, f)
                             : Error::None;
  // When both decoding and releasing fail, the decode error is the one reported.
  if (decoded != Error::None) return p.finish(decoded);
  return released != Error::None ? p.finish(released) : Error::None;
}

// Draws a picture into a slot and stores its colours in VM memory for a later fade or palette
// command. A missing file yields the result of the report with found still false, so success alone
// does not mean that anything was drawn. Found turns true only once the drawing and the palette
// copy are done.
Error pallowen_load_image(PallowenDriver& d, std::string_view name, uint32_t slot,
                          uint16_t missing_kind, bool* found, uint64_t palette_min,
                          PallowenImageRect* rect) {
  *found = false;
  KZ3_TRY(ready(d));
  name = vm_cstr_slice(name.data(), name.size());
  PallowenPicture pic;
  KZ3_TRY(pallowen_open_picture(d, name, pic));
  CgImage* image = pic.image;
  if (!image) return pallowen_report_text(d, missing_kind, name);
  EngineCommand draw;
  draw.number = EngineCommandKind::DrawCg;
  // The command carries the raw image pointer, so the picture must stay open until the engine call
  // has returned; each path from here on closes it through finish.
  engine_command_set_word(draw, 0, reinterpret_cast<uintptr_t>(image));
  engine_command_set_field(draw, 2, slot);
  if (Error e = pallowen_engine(d, draw); e != Error::None) return pic.finish(e);
  if (!image->palette) return pic.finish(Error::MissingImagePalette);
  // 984 is the end of the range copied below, 40 + 944. It is required even when the caller asks
  // for less, as the viewer does with 60.
  if (image->palette_len < palette_min || image->palette_len < 984)
    return pic.finish(Error::InvalidPaletteStorage);
  VmMemory& m = *d.services->vm->memory;
  if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return pic.finish(Error::OutOfBounds);
  // Copies entries 10 to 245 only (offset 40 is entry 10, 944 bytes are 236 entries). The first
  // ten and last ten entries in VM memory keep their values.
  std::memcpy(m.image + kVmPaletteOffset + 40, image->palette + 40, 944);
  if (rect) *rect = {int32_t(image->x), int32_t(image->y), int32_t(image->width), int32_t(image->height)};
  *found = true;
  return pic.finish(Error::None);
}

// Composes the panels, fades in, then polls until a cancel or a confirm over an unlocked panel.
// Slot 0 is the working screen, slot 1 holds the normal panels, slot 2 the highlighted ones and
// slot 3 the locked ones, all at the same coordinates, so a state change is a copy of one
// rectangle.
Error pallowen_util_char_select(PallowenDriver& d) {
  KZ3_TRY(ready(d));
  PallowenViewerState& v = d.viewer;
  VmMemory& m = *d.services->vm->memory;
  v.hovered_character = -1;
  for (uint32_t i = 0; i < 8; ++i) {
    const PallowenCharacter& c = kPallowenCharacters[i];
    KZ3_TRY_READ(unlock, pallowen_flag_read(m, c.unlock_flag));
    // Only the exact value 9 unlocks a panel; other nonzero values leave it locked.
    v.unlocked[i] = unlock == 9;
    if (!v.unlocked[i]) KZ3_TRY(copy(d, {c.x, c.y, 154, 209}, 3, {c.x, c.y}, 0));
    KZ3_TRY_READ(marker, pallowen_flag_read(m, i + 10));
    if (marker == 0) continue;
    const int32_t mx = i == 6 ? 151 : 0;
    // The marker is stamped on the normal and highlighted sheets too, since hovering copies whole
    // panels from them and would otherwise wipe it off the screen.
    for (uint32_t slot : {0u, 1u, 2u})
      KZ3_TRY(copy(d, {mx, 0, 151, 206}, 6, {c.x + 1, c.y + 1}, slot, true));
  }
  KZ3_TRY_READ(palette, vm_palette(d));
  KZ3_TRY(pallowen_palette_crossfade(d, palette, 0));
  for (bool first = true;; first = false) {
    // Every pass but the first sleeps, so input is read at once on entry and the loop does not
    // spin afterwards.
    if (!first) KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
    KZ3_TRY(pallowen_frame(d));
    // Cancel is read before the pointer and the confirm button, so it wins when both buttons are
    // held in the same pass.
    KZ3_TRY_READ(cancel, held(d, 1));
    if (cancel) return result(d, 0);
    int32_t px = 0, py = 0;
    KZ3_TRY(pointer(d, &px, &py));
    bool over = false;
    for (uint32_t i = 0; i < 8; ++i) {
      const PallowenCharacter& c = kPallowenCharacters[i];
      if (!v.unlocked[i] || !in(px, py, c.x, c.y, 154, 209)) continue;
      over = true;
      // Copies happen only when the hovered panel changes. Moving straight from one panel to
      // another draws the new highlight and restores the old panel in the same pass.
      if (v.hovered_character != int32_t(i)) {
        KZ3_TRY(copy(d, {c.x, c.y, 154, 209}, 2, {c.x, c.y}, 0));
        if (v.hovered_character >= 0) {
          const PallowenCharacter& o = kPallowenCharacters[v.hovered_character];
          KZ3_TRY(copy(d, {o.x, o.y, 154, 209}, 1, {o.x, o.y}, 0));
        }
        v.hovered_character = int32_t(i);
      }
      KZ3_TRY_READ(confirm, held(d, 0));
      if (confirm) {
        KZ3_TRY(wait_release(d));
        return result(d, i + 1);
      }
    }
    // The pointer is over no unlocked panel, so the last highlight is taken back once and the
    // index reset to -1, which keeps later passes from copying again.
    if (!over && v.hovered_character >= 0) {
      const PallowenCharacter& o = kPallowenCharacters[v.hovered_character];
      KZ3_TRY(copy(d, {o.x, o.y, 154, 209}, 1, {o.x, o.y}, 0));
      v.hovered_character = -1;
    }
  }
}

// Needs the character number in the result variable. A nonzero load_grid sets the starting
// palette, loads the grid picture and fades in; zero skips all three and draws the thumbnails onto
// what slot 0 already holds.
Error pallowen_util_scene_select(PallowenDriver& d, uint32_t load_grid) {
  KZ3_TRY(ready(d));
  PallowenViewerState& v = d.viewer;
  VmMemory& m = *d.services->vm->memory;
  v.hovered_thumbnail = -1;
  if (load_grid) {
    PallowenCommand c;
    c.type = PallowenCommandType::PaletteSet;
    c.colours = kPallowenSceneGridPalette;
    c.colours_len = sizeof kPallowenSceneGridPalette;
    c.first = 10;
    c.count = 236;
    KZ3_TRY(pallowen_command(d, c));
    bool found = false;
    KZ3_TRY(pallowen_load_image(d, "choice.gpx", 0, 60, &found));
  }
  KZ3_TRY_READ(ch, vm_mem_read32(m, vm_var32_offset(m, kResult)));
  if (ch < 1 || ch > 8) return Error::InvalidCharacter;
  const PallowenCharacter& character = kPallowenCharacters[ch - 1];
  // The seen array has 20 entries, four rows of five, so a longer scene table needs a larger array
  // as well as this limit. The longest table above has 18.
  if (character.scene_count > 20) return Error::InvalidScene;
  bool seen[20] = {};
  for (uint32_t k = 0; k < character.scene_count; ++k) {
    KZ3_TRY_READ(f, pallowen_flag_read(m, character.scenes[k].flag));
    seen[k] = f != 0;
    const GfxPoint at = thumb_at(k);
    KZ3_TRY(copy(d, seen[k] ? thumb_picture(k) : GfxRect{120, 0, 120, 90}, 1, at, 0));
  }
  if (load_grid) {
    KZ3_TRY_READ(palette, vm_palette(d));
    KZ3_TRY(pallowen_palette_crossfade(d, palette, 1));
  }
  // Keeps the finished grid in slot 8 before any hover overlay is drawn. The zoom out uses it as
  // its backdrop and copies it back to slot 0.
  KZ3_TRY(copy(d, {0, 0, 640, 480}, 0, {0, 0}, 8));
  for (bool first = true;; first = false) {
    if (!first) KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(16)));
    KZ3_TRY(pallowen_frame(d));
    KZ3_TRY_READ(cancel, held(d, 1));
    if (cancel) {
      static constexpr uint8_t kBlack[1024] = {};
      KZ3_TRY(pallowen_palette_crossfade(d, kBlack, 1));
      return result(d, 0);
    }
    int32_t px = 0, py = 0;
    KZ3_TRY(pointer(d, &px, &py));
    bool over = false;
    for (uint32_t k = 0; k < character.scene_count; ++k) {
      const GfxPoint at = thumb_at(k);
      if (!seen[k] || !in(px, py, at.x, at.y, 120, 90)) continue;
      over = true;
      if (v.hovered_thumbnail != int32_t(k)) {
        // The overlay is masked and lies on top of the thumbnail, so it is removed by copying the
        // plain thumbnail over it again.
        KZ3_TRY(copy(d, {0, 0, 120, 90}, 1, at, 0, true));
        if (v.hovered_thumbnail >= 0)
          KZ3_TRY(copy(d, thumb_picture(v.hovered_thumbnail), 1, thumb_at(v.hovered_thumbnail), 0));
        v.hovered_thumbnail = int32_t(k);
      }
      KZ3_TRY_READ(confirm, held(d, 0));
      if (!confirm) continue;
      KZ3_TRY(wait_release(d));
      bool found = false;
      KZ3_TRY(pallowen_load_image(d, character.scenes[k].picture, 2, 60, &found));
      if (!found) return Error::None;
      KZ3_TRY_READ(palette, vm_palette(d));
      PallowenCommand c;
      c.type = PallowenCommandType::PaletteSet;
      // Sets entries 42 to 245 only, starting at byte 168. Entries below 42 are left out of this
      // command, so it does not recolour them.
      c.colours = palette + 4 * 42;
      c.colours_len = 204 * 4;
      c.first = 42;
      c.count = 204;
      KZ3_TRY(pallowen_command(d, c));
      KZ3_TRY(pallowen_zoom(d, at.x, at.y, 120, 90, 2));
      return result(d, character.scenes[k].number);
    }
    if (!over && v.hovered_thumbnail >= 0) {
      KZ3_TRY(copy(d, thumb_picture(v.hovered_thumbnail), 1, thumb_at(v.hovered_thumbnail), 0));
      v.hovered_thumbnail = -1;
    }
  }
}

// Shrinks the scene back over the grid in seven steps. It works from a copy of slot 0, and slot 8
// must still hold the grid saved by scene select.
Error pallowen_util_zoom_out(PallowenDriver& d) {
  KZ3_TRY(ready(d));
  KZ3_TRY_READ(work, pallowen_copy_surface(d, 0));
  // The steps sit in a lambda so that every early return inside still reaches the free of the work
  // surface below.
  auto body = [&]() -> Error {
    if (!d.slots.surface_lookup) return Error::UnboundOperation;
    // Only the success of the lookup matters: without a grid surface the call fails before the
    // palette or the display is touched.
    KZ3_TRY_READ(grid, d.slots.surface_lookup(*d.exec, d, pallowen_slot(8)));
    (void)grid;
    if (!d.exec->gfx) return Error::UnboundOperation;
    PallowenDrawRequest pal;
    pal.type = PallowenDrawType::SetPalette;
    pal.src = pallowen_slot(8);
    pal.palette = &d.exec->gfx->palette.entries[0].r;
    pal.count = 256;
    pal.site = 81;
    KZ3_TRY(pallowen_draw(d, pal));
    PallowenRect r{0, 0, 640, 480};
    KZ3_TRY_READ(t0, pallowen_ticks(d));
    uint32_t t = t0;
    const int32_t* step = d.util.zoom_step;
    const SurfaceHandle display{0, PallowenSurfaceKind::Display};
    for (int i = 0; i < 7; ++i) {
      // The grid is painted over the old rectangle first, because the smaller picture would leave
      // the old edges standing around it.
      PallowenDrawRequest under;
      under.type = PallowenDrawType::Blit;
      under.src = pallowen_slot(8);
      under.dst = display;
      under.rect = r;
      under.has_rect = 1;
      under.dst_rect = r;
      under.has_dst_rect = 1;
      under.site = 82;
      KZ3_TRY(pallowen_draw(d, under));
      const PallowenRect previous = r;
      // The step moves the corner and reduces the size. For example, a step of 1, 6, 74, 55 turns
      // 0, 0, 640, 480 into 1, 6, 566, 425, and after seven rounds into 7, 42, 122, 95. The sums
      // use 64 bits so the check below can reject values that do not fit.
      const int64_t nx = int64_t{r.x} + step[0], ny = int64_t{r.y} + step[1];
      const int64_t nw = int64_t{r.w} - step[2], nh = int64_t{r.h} - step[3];
      if (nx != int32_t(nx) || ny != int32_t(ny) || nw != int32_t(nw) || nh != int32_t(nh))
        return Error::InvalidArgument;
      r = {int32_t(nx), int32_t(ny), int32_t(nw), int32_t(nh)};
      PallowenDrawRequest b;
      b.type = PallowenDrawType::Blit;
      b.src = work;
      b.dst = display;
      b.rect = {0, 0, 640, 480};
      b.has_rect = 1;
      b.dst_rect = r;
      b.has_dst_rect = 1;
      b.scaled = 1;
      b.site = 83;
      KZ3_TRY(pallowen_draw(d, b));
      PallowenDrawRequest p;
      p.type = PallowenDrawType::PresentRect;
      // Presents the old, larger rectangle, so the uncovered grid border reaches the screen
      // together with the shrunken picture.
      p.rect = previous;
      p.flag = 1;
      KZ3_TRY(pallowen_draw(d, p));
      KZ3_TRY_READ(now, pallowen_ticks(d));
      // Paces the steps at 20 ticks. From t = 100, now = 107 sleeps 13 and sets t to 120, so a
      // slightly long sleep is made up in the next step. At now = 131 the step is late: t becomes
      // 131 and the lost time is not chased.
      if (now - t < 20) {
        KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(20 - (now - t))));
        t += 20;
      } else {
        t = now;
      }
    }
    // The loop drew to the display handle; this puts the grid back into slot 0 as well, ready for
    // a scene select that does not load it again.
    return copy(d, {0, 0, 640, 480}, 8, {0, 0}, 0);
  };
  const Error e = body();
  PallowenDrawRequest f;
  f.type = PallowenDrawType::Free;
  f.src = work;
  const Error freed = pallowen_draw(d, f);
  // An error from the steps takes precedence; a failed free is reported only when they succeeded.
  return e != Error::None ? e : freed;
}

}  // namespace kz3
