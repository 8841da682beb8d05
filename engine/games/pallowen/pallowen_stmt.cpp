// games/pallowen/pallowen_stmt.cpp: pallowen's statement set: waits, pictures,
// surface copies and fills, colours and the palette statements, animation
// files and slots, music, sound effects and voices.
#include <cstring>

#include "assets/cg/cg.h"
#include "games/pallowen/pallowen_private.h"

namespace kz3 {
namespace {

// Two areas of VM memory for animation files: slots 0 to 9 use the low one, slots 10 to 19 the
// high one.
constexpr uint32_t kAnimLow = 0xA0000, kAnimHigh = 0xB0000;

// Bundles what a statement handler needs for one call. It holds references and a view, so it must
// not outlive pallowen_exec_statement.
struct Stmt {
  PallowenDriver& d;
  EngineServiceTable& t;
  VmParams& p;
  std::string_view name;

  VmMemory& mem() const { return *t.vm->memory; }
  Result<uint32_t> num(uint32_t i) const { return pallowen_param_number(d, p, i, name); }
  Result<std::string_view> str(uint32_t i) const { return vm_string_param(p, i); }
  bool has(uint32_t i) const { return i < p.count; }
  bool is_string(uint32_t i) const { return i < p.count && p.entries[i].kind == kParamString; }
  Error engine(const EngineCommand& c) const { return pallowen_engine(d, c); }
  Result<uint8_t> held(uint32_t b) const {
    if (!t.input_state) return Error::UnboundOperation;
    return t.input_state(t.context, b);
  }
};

// Numbers the fields from 0 in the order given, so the list's order must match the command's
// layout.
EngineCommand cmd(EngineCommandKind k, std::initializer_list<uint32_t> fields) {
  EngineCommand c;
  c.number = k;
  unsigned i = 0;
  for (uint32_t v : fields) engine_command_set_field(c, i++, v);
  return c;
}

Result<uint16_t> sysvar(const Stmt& s, SysVar v) { return vm_sysvar_read(s.mem(), v); }

// --- Waits ----------------------------------------------------------------------------------

Error stmt_wait(const Stmt& s) {
  KZ3_TRY(s.engine(cmd(EngineCommandKind::TextCapture, {})));
  // A missing parameter and an explicit 0 both mean waiting for a button instead of a time.
  uint32_t n = 0;
  if (s.has(0)) {
    KZ3_TRY_READ(v, s.num(0));
    n = v;
  }
  if (n != 0) {
    KZ3_TRY_READ(t0, pallowen_ticks(s.d));
    // The parameter counts units of 10 ticks: 50 waits 500. The sum is 64-bit so that the end
    // can't wrap.
    const uint64_t end = uint64_t{t0} + uint64_t{n} * 10;
    uint64_t now = t0, previous = t0;
    while (now < end) {
      // Holding button 6 ends a timed wait early.
      KZ3_TRY_READ(shift, s.held(6));
      if (shift) break;
      KZ3_TRY(pallowen_frame(s.d));
      KZ3_TRY_READ(clock, pallowen_ticks(s.d));
      // Waits in slices of at most 8 ticks, so input and frames keep running. 500 ticks make 62
      // slices and a last one of 4.
      const uint64_t step = end - previous < 8 ? end - previous : 8;
      // The clock as a 64-bit count from t0 (it may wrap once past 2^32).
      const uint64_t at = t0 + uint32_t(clock - t0);
      // Sleeps for what the frame left of the slice: a frame of 3 ticks leaves 5.
      if (at < previous + step) KZ3_TRY(s.engine(pallowen_sleep_command(uint32_t(previous + step - at))));
      // After a slow frame the count jumps to the real clock, so lost slices aren't made up and
      // the total wait stays right.
      previous = at > previous + step ? at : previous + step;
      now = previous;
    }
    return Error::None;
  }
  for (;;) {
    KZ3_TRY_READ(ctrl, s.held(7));
    // Button 7 passes the wait while held, after one frame and a delay, without waiting for its
    // release.
    if (ctrl) {
      KZ3_TRY(pallowen_frame(s.d));
      const uint32_t delay = s.t.engine_b ? *static_cast<const uint32_t*>(s.t.engine_b) : 16;
      return s.engine(pallowen_sleep_command(delay));
    }
    KZ3_TRY_READ(confirm, s.held(0));
    // Waiting for release keeps the same press from also ending the next wait.
    if (confirm) return s.engine(cmd(EngineCommandKind::WaitRelease, {0}));
    KZ3_TRY(pallowen_frame(s.d));
    KZ3_TRY(s.engine(pallowen_sleep_command(16)));
  }
}

// --- Pictures, copies, fills ----------------------------------------------------------------

Error stmt_load_image(const Stmt& s) {
  KZ3_TRY_READ(name, s.str(0));
  int32_t x = 0, y = 0;
  // Once x is given, y must be given too.
  if (s.has(1)) {
    KZ3_TRY_READ(vx, s.num(1));
    KZ3_TRY_READ(vy, s.num(2));
    x = static_cast<int32_t>(vx), y = static_cast<int32_t>(vy);
  }
  KZ3_TRY_READ(slot, sysvar(s, SysVar::DstSurface));
  PallowenPicture pic;
  KZ3_TRY(pallowen_open_picture(s.d, name, pic));
  CgImage* image = pic.image;
  if (!image) return pallowen_report_text(s.d, 55, name);
  auto done = [&](Error e) { return pic.finish(e); };
  const uint32_t ox = image->x, oy = image->y;
  // The script's offset is added to the picture's own position just for this draw, x in steps of 8
  // pixels. Unsigned arithmetic lets a negative offset wrap to the right sum.
  image->x = ox + static_cast<uint32_t>(x) * 8;
  image->y = oy + static_cast<uint32_t>(y);
  EngineCommand draw;
  draw.number = EngineCommandKind::DrawCg;
  engine_command_set_word(draw, 0, reinterpret_cast<uintptr_t>(image));
  engine_command_set_field(draw, 2, slot);
  const Error drawn = s.engine(draw);
  // Put back before the error check, so the image is restored either way and the variables below
  // report its own position.
  image->x = ox, image->y = oy;
  if (drawn != Error::None) return done(drawn);
  if (!image->palette) return done(Error::MissingImagePalette);
  if (image->palette_len < 1024) return done(Error::InvalidPaletteStorage);
  VmMemory& m = s.mem();
  Result<bool> to_vm = vm_flag_test(m, kFlagPaletteLoad);
  if (!to_vm.ok()) return done(to_vm.error);
  // The flag decides where the palette goes: straight into VM memory, where later palette
  // statements find it, or into the staged copy.
  if (to_vm.value) {
    if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return done(Error::OutOfBounds);
    std::memcpy(m.image + kVmPaletteOffset, image->palette, 1024);
  } else {
    std::memcpy(s.d.util.staged_palette, image->palette, 1024);
  }
  // x and width are reported in cells of 8 pixels, y and height in pixels.
  const uint32_t vals[4] = {image->x >> 3, image->y, image->width >> 3, image->height};
  const SysVar vars[4] = {SysVar::CgX, SysVar::CgY, SysVar::CgW, SysVar::CgH};
  for (int i = 0; i < 4; ++i)
    if (Error e = vm_sysvar_write(m, vars[i], static_cast<uint16_t>(vals[i])); e != Error::None)
      return done(e);
  return done(Error::None);
}

// The rectangle of cells across and pixels down; false: nothing to draw.
Result<bool> cell_rect(const Stmt& s, GfxRect* r) {
  KZ3_TRY_READ(x1, s.num(0));
  KZ3_TRY_READ(y1, s.num(1));
  KZ3_TRY_READ(x2, s.num(2));
  KZ3_TRY_READ(y2, s.num(3));
  // Both ends are included. x1 = 2 and x2 = 5 give x = 16 and a width of 3 * 8 + 8 = 32; equal y
  // values give a height of 1.
  const int64_t x = int64_t{int32_t(x1)} * 8, w = (int64_t{int32_t(x2)} - int32_t(x1)) * 8 + 8;
  const int64_t h = int64_t{int32_t(y2)} - int32_t(y1) + 1;
  if (w <= 0 || h <= 0) return false;
  // The sums are made in 64 bits, and a result that doesn't survive narrowing to 32 is refused.
  if (x != int32_t(x) || w != int32_t(w) || h != int32_t(h)) return Error::InvalidArgument;
  *r = {int32_t(x), int32_t(y1), int32_t(w), int32_t(h)};
  return true;
}

Error stmt_surface_copy(const Stmt& s, bool masked) {
  GfxRect r;
  KZ3_TRY_READ(any, cell_rect(s, &r));
  KZ3_TRY_READ(src, s.num(4));
  KZ3_TRY_READ(dx, s.num(5));
  KZ3_TRY_READ(dy, s.num(6));
  KZ3_TRY_READ(dst, s.num(7));
  // The empty case returns after the other parameters have been read, so a bad parameter is still
  // an error there.
  if (!any) return Error::None;
  const int64_t px = int64_t{int32_t(dx)} * 8;
  if (px != int32_t(px)) return Error::InvalidArgument;
  if (dst >= 24) return Error::InvalidSurface;
  return s.engine(pallowen_copy_command(r, src, {int32_t(px), int32_t(dy)}, dst, masked));
}

Error stmt_surface_fill(const Stmt& s) {
  GfxRect r;
  KZ3_TRY_READ(any, cell_rect(s, &r));
  if (!any) return Error::None;
  KZ3_TRY_READ(slot, sysvar(s, SysVar::DstSurface));
  KZ3_TRY_READ(bg, sysvar(s, SysVar::BgColor));
  if (slot >= 24) return Error::InvalidSurface;
  PallowenCommand c;
  c.type = PallowenCommandType::Fill;
  c.rect = r;
  c.slot = slot;
  // The fill colour is the high byte of the background word, moved up by the 10 palette entries
  // that script colours skip.
  c.colour = (bg >> 8) + 10u;
  return pallowen_command(s.d, c);
}

// --- Colours and palettes -------------------------------------------------------------------

Error stmt_set_text_color(const Stmt& s) {
  KZ3_TRY_READ(w, s.num(0));
  KZ3_TRY(vm_sysvar_write(s.mem(), SysVar::BgColor, static_cast<uint16_t>(w)));
  // The high byte is the background and the low byte the text colour: 0x0F01 gives entries 25 and
  // 11. stmt_surface_fill later uses the same stored word.
  return s.engine(cmd(EngineCommandKind::TextColours, {((w >> 8) & 0xFF) + 10u, (w & 0xFF) + 10u}));
}

Error stmt_set_color(const Stmt& s) {
  KZ3_TRY_READ(n, s.num(0));
  // Colours 16 to 31 would be palette entries 26 to 41, which stmt_show_hide leaves alone too.
  // From 246 on, the entry would lie past 255.
  if ((n >= 16 && n <= 31) || n >= 246) return Error::None;
  KZ3_TRY_READ(blue, s.num(3));
  KZ3_TRY_READ(green, s.num(2));
  KZ3_TRY_READ(red, s.num(1));
  const uint64_t at = kVmPaletteOffset + 4 * uint64_t{n + 10};
  VmMemory& m = s.mem();
  if (!vm_mem_fits(m, at, 4)) return Error::OutOfBounds;
  // VM palette entries are stored blue, green, red, then a fourth byte.
  const uint8_t e[4] = {uint8_t(blue), uint8_t(green), uint8_t(red), 1};
  std::memcpy(m.image + at, e, 4);
  return Error::None;
}

// The target of a palette statement: one colour or the VM palette.
Result<const uint8_t*> palette_target(const Stmt& s, uint8_t fourth, uint8_t (&table)[1024]) {
  // Without parameters the target is the live VM palette and the table stays unused. Otherwise the
  // whole table is filled with one colour. The result may point into the caller's table, so it is
  // valid only as long as that table.
  if (s.p.count == 0) {
    VmMemory& m = s.mem();
    if (!vm_mem_fits(m, kVmPaletteOffset, 1024)) return Error::OutOfBounds;
    return static_cast<const uint8_t*>(m.image + kVmPaletteOffset);
  }
  KZ3_TRY_READ(red, s.num(0));
  KZ3_TRY_READ(green, s.num(1));
  KZ3_TRY_READ(blue, s.num(2));
  for (int i = 0; i < 256; ++i) {
    table[4 * i] = uint8_t(blue), table[4 * i + 1] = uint8_t(green);
    table[4 * i + 2] = uint8_t(red), table[4 * i + 3] = fourth;
  }
  return static_cast<const uint8_t*>(table);
}

Error palette_set(PallowenDriver& d, const uint8_t* target, uint32_t first, uint32_t count) {
  PallowenCommand c;
  c.type = PallowenCommandType::PaletteSet;
  // The target is indexed from entry 0, so the pointer is moved to the first entry sent.
  c.colours = target + 4 * first;
  c.colours_len = 4 * uint64_t{count};
  c.first = first;
  c.count = count;
  return pallowen_command(d, c);
}

Error stmt_show_hide(const Stmt& s) {
  uint8_t table[1024];
  KZ3_TRY_READ(target, palette_target(s, 1, table));
  KZ3_TRY_READ(v69, pallowen_sysvar(s.d, kPallowenInterfaceVar));
  // Entries 10 to 25 change only while this variable is 0; entries 42 to 245 change in either
  // case.
  if (v69 == 0) KZ3_TRY(palette_set(s.d, target, 10, 16));
  return palette_set(s.d, target, 42, 204);
}

Error stmt_crossfade(const Stmt& s) {
  uint8_t table[1024];
  KZ3_TRY_READ(target, palette_target(s, 0, table));
  return pallowen_palette_crossfade(s.d, target, 0);
}

Error stmt_crossfade2(const Stmt& s) {
  uint8_t table[1024];
  KZ3_TRY_READ(target, palette_target(s, 0, table));
  return pallowen_crossfade_steps(s.d, target);
}

// --- Animation ------------------------------------------------------------------------------

Error anim(PallowenDriver& d, uint8_t sub, uint32_t slot, uint32_t second = 0, uint32_t address = 0) {
  PallowenCommand c;
  c.type = PallowenCommandType::Anim;
  c.sub = sub;
  c.slot = slot;
  c.second = second;
  c.address = address;
  return pallowen_command(d, c);
}

Error anim_load(const Stmt& s) {
  KZ3_TRY_READ(name, s.str(0));
  uint32_t m = 0;
  if (s.has(1)) {
    KZ3_TRY_READ(v, s.num(1));
    m = v;
  }
  GameVmState& vm = *s.t.vm;
  if (!vm.services.open_file || !vm.services.release_file) return Error::UnboundOperation;
  LoadedFile f;
  KZ3_TRY(vm.services.open_file(vm.service_context, 1, name, &f));
  if (!f.found) return pallowen_report_text(s.d, 248, name, true);
  const uint32_t at = m == 0 ? kAnimLow : kAnimHigh;
  // The file is released even when the copy failed, and the copy's error is returned ahead of a
  // release error.
  const Error copied = vm_memory_copy_file(vm, f, at);
  // The animation reads its copy in VM memory: the record is not kept.
  const Error released = vm.services.release_file(vm.service_context, f);
  if (copied != Error::None) return copied;
  KZ3_TRY(released);
  // The data under these ten slots has just been replaced, so each one gets the same command as
  // functions 4 and 20.
  const uint32_t first = m == 0 ? 0 : 10;
  for (uint32_t i = first; i < first + 10; ++i) KZ3_TRY(anim(s.d, 2, i));
  return Error::None;
}

Error stmt_anim(const Stmt& s) {
  if (s.p.count == 0) return pallowen_report(s.d, 249, {}, true);
  if (s.is_string(0)) return anim_load(s);
  KZ3_TRY_READ(f, s.num(0));
  KZ3_TRY_READ(n, s.num(1));
  // Functions from 16 on address the second bank: function 17 with n = 3 acts on slot 13.
  // Parameter 1 is read even for functions 6 and 7, which don't use it.
  const uint32_t slot = f < 16 ? n : n + 10;
  switch (f) {
    case 0:
    case 16: {
      KZ3_TRY_READ(stream, s.num(2));
      return anim(s.d, 0, slot, stream, f == 0 ? kAnimLow : kAnimHigh);
    }
    case 1:
    case 17: return anim(s.d, 1, slot);
    case 2:
    case 18: return anim(s.d, 5, slot);
    case 3:
    case 19: {
      // Sends what function 1 sends, then runs frames until the slot has stopped. No button cuts
      // this wait short.
      KZ3_TRY(anim(s.d, 1, slot));
      if (!s.d.exec || !s.d.slots.anim_running) return Error::UnboundOperation;
      for (;;) {
        KZ3_TRY_READ(running, s.d.slots.anim_running(*s.d.exec, s.d, slot));
        if (!running) return Error::None;
        KZ3_TRY(pallowen_frame(s.d));
      }
    }
    case 4:
    case 20: return anim(s.d, 2, slot);
    case 6: return anim(s.d, 6, 0, 10);
    case 7: return anim(s.d, 7, 0, 10);
    case 8: return anim(s.d, 4, slot);
    default: return pallowen_report(s.d, 250, {f}, true);
  }
}

// --- Sound ----------------------------------------------------------------------------------

Error set_pending(const Stmt& s, char (&pending)[33]) {
  KZ3_TRY_READ(name, s.str(0));
  // Clearing all 33 bytes and copying at most 32 keeps a terminator, which play needs for strlen.
  // Longer names are cut. Nothing sounds yet: stmt_audio plays the stored name.
  std::memset(pending, 0, sizeof pending);
  std::memcpy(pending, name.data(), name.size() < 32 ? name.size() : 32);
  return Error::None;
}

EngineCommand play(EngineCommandKind k, const char* name, uint32_t value) {
  EngineCommand c;
  c.number = k;
  // The command carries the address of the name, not its text, so the buffer must stay unchanged
  // until the engine has used it.
  engine_command_set_word(c, 0, reinterpret_cast<uintptr_t>(name));
  engine_command_set_word(c, 1, std::strlen(name));
  engine_command_set_field(c, 4, value);
  return c;
}

Result<uint32_t> fade_ms(const Stmt& s) {
  if (!s.has(1)) return 1500u;
  KZ3_TRY_READ(n, s.num(1));
  // Fades last (n + 1) * 1500 ms: 0 gives 1500, 1 gives 3000. The 64-bit product is capped at the
  // 32-bit maximum.
  const uint64_t ms = uint64_t{n} * 1500 + 1500;
  return ms > UINT32_MAX ? UINT32_MAX : uint32_t(ms);
}

Error stmt_audio(const Stmt& s) {
  KZ3_TRY_READ(f, s.num(0));
  PallowenDriver& d = s.d;
  switch (f) {
    case 0: return s.engine(play(EngineCommandKind::PlayMusic, d.sound.music, 0));
    case 1: return s.engine(cmd(EngineCommandKind::StopChannel, {0}));
    case 3: {
      KZ3_TRY_READ(ms, fade_ms(s));
      return s.engine(cmd(EngineCommandKind::ChannelVolumeChange,
                          {0, static_cast<uint32_t>(-5000), ms, 1u << 8}));
    }
    case 5: {
      int64_t level = -5000;
      if (s.has(1)) {
        KZ3_TRY_READ(n, s.num(1));
        // Maps a percentage to a level: 0 gives -5000 and 100 gives 0. The driver's music offset
        // is added next, and the sum is clamped to 32 bits.
        level = int64_t{n} * 50 - 5000;
      }
      level += d.music_offset;
      if (level < INT32_MIN) level = INT32_MIN;
      if (level > INT32_MAX) level = INT32_MAX;
      return s.engine(cmd(EngineCommandKind::ChannelVolume, {0, static_cast<uint32_t>(level)}));
    }
    case 16: return s.engine(play(EngineCommandKind::PlaySound, d.sound.effect, 0));
    case 17: {
      PallowenCommand c;
      c.type = PallowenCommandType::SeStop;
      c.channel = 0;
      return pallowen_command(d, c);
    }
    case 19:
    case 20: {
      KZ3_TRY_READ(ms, fade_ms(s));
      PallowenCommand c;
      c.type = PallowenCommandType::SeFade;
      c.channel = 0;
      c.level = -5000;
      c.duration = ms;
      c.stop = 1;
      // Functions 19 and 20 start the same fade and differ only in this wait flag.
      c.wait = f == 20 ? 1 : 0;
      return pallowen_command(d, c);
    }
    case 22: {
      if (!s.t.channel_active) return Error::UnboundOperation;
      // Runs frames until channel 1 falls silent, sleeping 16 between polls so the loop doesn't
      // spin.
      for (;;) {
        KZ3_TRY_READ(playing, s.t.channel_active(s.t.context, 1));
        if (!playing) return Error::None;
        KZ3_TRY(pallowen_frame(d));
        KZ3_TRY(s.engine(pallowen_sleep_command(16)));
      }
    }
    default: return pallowen_report(d, 251, {f}, true);
  }
}

Error stmt_display_number(const Stmt& s) {
  KZ3_TRY_READ(n, s.num(0));
  const std::string_view digits = sys_display_number_digits(s.t, n, 0, false);
  if (!s.d.draw_text) return pallowen_missing(s.d, "pallowen's text output is not built");
  return s.d.draw_text(s.d, digits);
}

// Indexed by statement kind minus 50, so it needs one entry for each kind from 50 to 71, in order.
// Kind 58 is index 8, stmt_load_image.
constexpr std::string_view kNames[] = {
    "stmt_load",         "stmt_save",           "stmt_menuexec",
    "stmt_display_number", "stmt_set_text_color", "",
    "",                  "",                    "stmt_load_image",
    "stmt_surface_copy", "stmt_surface_copy_masked", "stmt_surface_fill",
    "stmt_set_color",    "stmt_show_hide",      "stmt_crossfade",
    "stmt_crossfade2",   "stmt_anim",           "",
    "",                  "",                    "stmt_audio",
    ""};

}  // namespace

Error pallowen_report_text(PallowenDriver& d, uint16_t kind, std::string_view text, bool fatal) {
  GameDiagnostic g;
  g.payload = DiagPayload::text(vm_cstr_slice(text.data(), text.size()));
  g.kind = kind;
  return pallowen_report_diag(d, g, fatal);
}

// Fades the live palette to the target one unit per step, with an upload, a frame and a delay
// after each. Its wait lasts all 256 steps even if the colours match earlier, unless button 6 cuts
// it short.
Error pallowen_crossfade_steps(PallowenDriver& d, const uint8_t* target) {
  if (!d.exec || !d.exec->gfx) return Error::UnboundOperation;
  Palette& pal = d.exec->gfx->palette;
  KZ3_TRY_READ(v69, pallowen_sysvar(d, kPallowenInterfaceVar));
  KZ3_TRY_READ(step_ms, pallowen_sysvar(d, kPallowenFadeStepVar));
  const uint32_t first = v69 == 0 ? 10 : 32;
  // Entries 26 to 31 are always left out, and 10 to 25 as well when the variable is nonzero.
  auto concerned = [&](uint32_t e) { return e >= first && e <= 245 && !(e > 25 && e < 32); };
  auto upload = [&] {
    PallowenCommand c;
    c.type = PallowenCommandType::PaletteShow;
    c.first = 0;
    c.count = 246;
    return pallowen_command(d, c);
  };
  // Two components differ by at most 255, so 256 steps are enough to reach any target.
  for (int step = 0; step < 256; ++step) {
    for (uint32_t e = 0; e < 256; ++e) {
      if (!concerned(e)) continue;
      GfxColor& c = pal.entries[e];
      // The target stores blue first, so the bytes are picked in reverse to match r, g and b.
      const uint8_t want[3] = {target[4 * e + 2], target[4 * e + 1], target[4 * e]};
      uint8_t* have[3] = {&c.r, &c.g, &c.b};
      // Going from 10 to 200 takes 190 steps, while a smaller difference ends sooner and then
      // holds.
      for (int k = 0; k < 3; ++k)
        if (*have[k] != want[k]) *have[k] = static_cast<uint8_t>(*have[k] < want[k] ? *have[k] + 1 : *have[k] - 1);
    }
    KZ3_TRY(upload());
    KZ3_TRY(pallowen_frame(d));
    KZ3_TRY(pallowen_engine(d, pallowen_sleep_command(step_ms)));
    KZ3_TRY_READ(skip, pallowen_sysvar(d, kPallowenSkipVar));
    // A nonzero skip variable turns the shortcut off, and the fade then runs its full length.
    if (skip != 0 || !d.services->input_state) continue;
    KZ3_TRY_READ(shift, d.services->input_state(d.services->context, 6));
    if (!shift) continue;
    // Jumps straight to the target and uploads once more, so the end colours match those of a full
    // fade.
    for (uint32_t e = 0; e < 256; ++e)
      if (concerned(e)) pal.entries[e] = {target[4 * e + 2], target[4 * e + 1], target[4 * e], 255};
    return upload();
  }
  return Error::None;
}

Error pallowen_exec_statement(PallowenDriver& d, uint8_t kind, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  // This range test must come before the table lookup below, which it keeps in bounds.
  if (kind < 50 || kind > 71) return Error::InvalidPallowenStatement;
  const Stmt s{d, *t, p, kNames[kind - 50]};
  switch (kind) {
    case 50: return pallowen_stmt_load(d, p);
    case 51: return pallowen_stmt_save(d, p);
    case 52: return pallowen_stmt_menuexec(d, p);
    case 53: return stmt_display_number(s);
    case 54: return stmt_set_text_color(s);
    case 55: return stmt_wait(s);
    case 58: return stmt_load_image(s);
    case 59: return stmt_surface_copy(s, false);
    case 60: return stmt_surface_copy(s, true);
    case 61: return stmt_surface_fill(s);
    case 62: return stmt_set_color(s);
    case 63: return stmt_show_hide(s);
    case 64: return stmt_crossfade(s);
    case 65: return stmt_crossfade2(s);
    case 66: return stmt_anim(s);
    case 67: return set_pending(s, d.sound.music);
    case 68: return set_pending(s, d.sound.effect);
    case 69: {
      KZ3_TRY_READ(name, s.str(0));
      PallowenCommand c;
      c.type = PallowenCommandType::VoicePlay;
      c.name = name;
      return pallowen_command(d, c);
    }
    case 70: return stmt_audio(s);
    case 71: {
      KZ3_TRY_READ(name, s.str(0));
      return pallowen_play_movie(d, name);
    }
    default: return Error::InvalidPallowenStatement;  // 56, 57: the VM runs them
  }
}

}  // namespace kz3
