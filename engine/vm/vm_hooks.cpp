// vm/vm_hooks.cpp: the VM's slots of the driver hook table: the handle check,
// the game statements (pallowen's, the glimt2 and morivanta menu runs), the
// family text output, the per-game update hook and the menu definitions.
// Per-family behaviour is chosen by the handle's DriverKind; the modules'
// own steps are reached through the records of the payload's VmDriverLink.
#include <cstring>

#include "gfx/gfx_command.h"
#include "vm/vm_private.h"

namespace kz3 {
namespace {

// The kind sits in the low four bits of the tag; the upper bits must be masked off before the cast
// to DriverKind.
uint8_t driver_kind(const GameDriver& d) { return d.tag & 0x0F; }

// Relies on every payload starting with a DriverPayloadHead, whatever the driver's own type is.
const DriverPayloadHead* head(const GameDriver& d) {
  return static_cast<const DriverPayloadHead*>(d.payload);
}

// The link may be null for a driver that bound no VM records, so callers test it before use.
VmDriverLink* link(const GameDriver& d) { return head(d)->vm; }

EngineCommand command(EngineCommandKind k) {
  EngineCommand c;
  c.number = k;
  return c;
}

}  // namespace

// The statement, text, update and menu hooks below call this first, so a handle that does not fit
// the VM is refused before any state changes.
Result<GameDriver> sys_game_handle_check(const DriverHandle& h, const GameVmState& vm) {
  if (vm_handle_services(h, vm) == nullptr) return Error::IncompatibleDriverVm;
  return h.driver;
}

// --- Slot 0 -------------------------------------------------------------------

namespace {

// Collects text in byte pairs, and 0xFF is a terminator only at the places tested here. For 41 42
// FF the loop reads the 0xFF as the next first byte and consumes it. For 41 42 43 FF the peek
// finds it after 43, so the buffer gets 41 42 43 20 and the reader stays on the 0xFF. Text that
// starts with 0xFF is passed on as an empty string.
Error pallowen_text(GameVmState& vm, PallowenVmState& p) {
  VmReader& r = vm.reader;
  size_t n = 0;
  KZ3_TRY_READ(first, vm_read_byte(r));
  uint8_t b = first;
  while (b != 0xFF) {
    if (n >= kVmTextBuffer) return Error::TextBufferOverflow;
    vm.text_buffer[n++] = b;
    if (r.code == nullptr || r.ip >= r.code_length) return Error::EndOfCode;
    // This is a peek: ip must not move, because the byte is either the second half of the pair or
    // the terminator left in place.
    if (r.code[r.ip] == 0xFF) {
      // A lone last byte is paired with a space; the 0xFF stays for the VM.
      KZ3_TRY(vm_host_request(vm, HostRequestKind::Secondary));
      if (n >= kVmTextBuffer) return Error::TextBufferOverflow;
      vm.text_buffer[n++] = 0x20;
      break;
    }
    KZ3_TRY_READ(second, vm_read_byte(r));
    if (n >= kVmTextBuffer) return Error::TextBufferOverflow;
    vm.text_buffer[n++] = second;
    KZ3_TRY_READ(next, vm_read_byte(r));
    b = next;
  }
  // The terminating zero needs a place too, so the longest accepted text is kVmTextBuffer - 1
  // bytes, padding included.
  if (n >= kVmTextBuffer) return Error::TextBufferOverflow;
  vm.text_buffer[n] = 0;
  // The slice ends at the first zero byte, so a zero inside the script's text cuts off what
  // follows it.
  const std::string_view text = vm_cstr_slice(vm.text_buffer, n);
  if (p.text_output == nullptr) return Error::Unimplemented;
  return p.text_output(p.context, text);
}

[[gnu::noinline]] Error pallowen_params(GameVmState& vm, PallowenVmState& p, uint8_t kind) {
  VmParams params;
  // The parameters are read before the callback is tested, so the reader has moved past them even
  // when the result is Unimplemented.
  KZ3_TRY(vm_read_params(vm.reader, params));
  if (p.statement_exec == nullptr) return Error::Unimplemented;
  return p.statement_exec(p.context, kind, params);
}

// Text (49) is decoded here, 56 and 57 take no parameters, and the other kinds from 47 to 71 go to
// statement_exec with their parameter list. Kind 52 differs only in that menu_prepare must succeed
// before its parameters are read.
Error pallowen_statement(GameVmState& vm, PallowenVmState& p, uint8_t kind) {
  // A callback the module did not bind gives Unimplemented instead of a call through null.
  auto call = [&](Error (*fn)(void*)) { return fn ? fn(p.context) : Error::Unimplemented; };
  switch (kind) {
    case 49: return pallowen_text(vm, p);
    case 52:
      KZ3_TRY(call(p.menu_prepare));
      return pallowen_params(vm, p, kind);
    case 56: return call(p.text_clear);
    case 57: return call(p.commit_message);
    case 72: {
      if (p.fault == nullptr) return Error::Unimplemented;
      const Error e = p.fault(p.context, 244, 0);
      // The fault callback is not expected to come back. If it returns without an error, that is
      // turned into one, so statement 72 never lets the script run on.
      return e == Error::None ? Error::FatalCallbackReturned : e;
    }
    default:
      if (kind >= 47 && kind <= 71) return pallowen_params(vm, p, kind);
      return Error::UnexpectedGameStatement;
  }
}

// Runs a menu from inside a statement with the backlog flag switched off. The Flags word is saved
// first and written back whole afterwards, so other flags changed while the menu ran also return
// to their saved values.
Error nested_menu_statement(GameVmState& vm, MenuRunState* menu) {
  if (menu == nullptr) return Error::UnboundDriverSlot;
  VmMemory& m = *vm.memory;
  KZ3_TRY_READ(at, vm_sysvar_offset(m, SysVar::Flags));
  KZ3_TRY_READ(old, vm_mem_read16(m, at));
  const uint32_t mask = m.masks->masks[kFlagBacklogEnabled];
  // With an undefined mask there is no bit to clear, so the word is written back unchanged.
  const uint16_t cleared = mask == kFlagUndefined ? old : static_cast<uint16_t>(old & ~mask);
  KZ3_TRY(vm_mem_write16(m, at, cleared));
  KZ3_TRY(vm_game_menu_exec(*menu));
  return vm_mem_write16(m, at, old);
}

}  // namespace

Error vm_game_statement(DriverHandle& h, GameVmState& vm, uint8_t kind) {
  KZ3_TRY_READ(d, sys_game_handle_check(h, vm));
  VmDriverLink* l = link(d);
  switch (static_cast<DriverKind>(driver_kind(d))) {
    case DriverKind::Pallowen:
      if (l == nullptr || l->pallowen == nullptr) return Error::UnboundDriverSlot;
      return pallowen_statement(vm, *l->pallowen, kind);
    case DriverKind::Morivanta:
      // This family has exactly one game statement, 48; the similar Selvarinth2 case below accepts
      // only 47. Both run the nested menu.
      if (kind != 48) return Error::UnexpectedGameStatement;
      return nested_menu_statement(vm, l ? l->menu : nullptr);
    case DriverKind::Selvarinth2:
      if (kind != 47) return Error::UnexpectedGameStatement;
      return nested_menu_statement(vm, l ? l->menu : nullptr);
    case DriverKind::Vexa:
    case DriverKind::Selvarinth:
    case DriverKind::Nelvista:
    case DriverKind::Brenn:
    case DriverKind::Tavernoki:
    case DriverKind::Ostrel:
    case DriverKind::Ivra:
    case DriverKind::Vorimel:
    case DriverKind::Tesparole:
    case DriverKind::Sirenhal:
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp:
      return Error::UnexpectedGameStatement;
  }
  // The switch has no default, so a compiler that warns about enum switches can point out a new
  // kind without a case. This return covers a value that matches none.
  return Error::UnexpectedGameStatement;
}

// --- Slot 3 -------------------------------------------------------------------

Error vm_hook_text(DriverHandle& h, GameVmState& vm, const TextRequest& r) {
  KZ3_TRY_READ(d, sys_game_handle_check(h, vm));
  // Requests without a named handler are not for the drivers; the error tells the caller that the
  // layout host has to draw them.
  if (!r.has_handler) return Error::GenericTextRequiresLayoutHost;
  const std::string_view name =
      r.text_kind ? vm.descriptor->txt_handler : vm.descriptor->str_handler;
  if (name.empty()) return Error::UnboundDriverText;
  // The script must name the very handler its descriptor declares for this kind of text, so a
  // script made for another game stops here rather than drawing with the wrong routine.
  if (r.handler != name) return Error::IncompatibleDriverHandler;
  const DriverKind kind = static_cast<DriverKind>(driver_kind(d));
  // Tested before any drawing, so for the other families translated text is an error and is not
  // drawn as if it were plain.
  if (r.translated && kind != DriverKind::Vexa) return Error::UnexpectedTranslatedText;
  VmDriverLink* l = link(d);
  const TextHandlerTable* t = l ? l->text : nullptr;
  // Shared path for the families whose draw function takes only the text. The callers pass null
  // when there is no table, so a missing table and a missing function both end as Unimplemented.
  auto plain = [&](Error (*fn)(void*, void*, std::string_view)) {
    if (t == nullptr || fn == nullptr) return Error::Unimplemented;
    return fn(t->context, d.payload, r.text);
  };
  switch (kind) {
    case DriverKind::Vexa:
      if (r.translated) {
        if (t == nullptr || t->output == nullptr) return Error::Unimplemented;
        return t->output(t->context, d.payload, r.text, 1);
      }
      return plain(t ? t->draw_mode2 : nullptr);
    case DriverKind::Selvarinth: return plain(t ? t->draw_mode3 : nullptr);
    case DriverKind::Nelvista: return plain(t ? t->draw_vm_string : nullptr);
    case DriverKind::Brenn: return plain(t ? t->draw_buffer : nullptr);
    case DriverKind::Tavernoki: return plain(t ? t->draw_mode1 : nullptr);
    case DriverKind::Ivra:
      if (t == nullptr || t->draw_text == nullptr) return Error::Unimplemented;
      // This family's function also receives the kind of text and the prefix mark, so it cannot go
      // through plain.
      return t->draw_text(t->context, d.payload, r.text, r.text_kind, r.prefixed);
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp: {
      if (l == nullptr || l->rkt == nullptr) return Error::UnboundDriverSlot;
      RktTextState& k = *l->rkt;
      // The text is drawn first; the capture below is an extra step that depends on the descriptor
      // and on the current destination surface.
      KZ3_TRY(vm_draw_text(k.draw, *vm.memory, reinterpret_cast<const uint8_t*>(r.text.data()),
                           r.text.size(), 3, k.font_size, k.glyphs));
      if (!vm.descriptor->surface9_text_captures) return Error::None;
      KZ3_TRY_READ(surface, vm_sysvar_read(*vm.memory, SysVar::DstSurface));
      // Only text drawn while DstSurface is 9 is captured. surface9 is set before the command is
      // sent, so it stays set even if no command function is bound.
      if (surface != 9) return Error::None;
      k.surface9 = 1;
      if (k.command == nullptr) return Error::Unimplemented;
      return k.command(k.command_context, command(EngineCommandKind::TextCapture));
    }
    case DriverKind::Selvarinth2:
    case DriverKind::Morivanta:
    case DriverKind::Ostrel:
    case DriverKind::Pallowen:
    case DriverKind::Vorimel:
    case DriverKind::Tesparole:
    case DriverKind::Sirenhal:
      return Error::UnexpectedGameTextOverride;
  }
  return Error::UnexpectedGameTextOverride;
}

// --- Slot 4 -------------------------------------------------------------------

namespace {

Error vexa_reflector(GameVmState& vm, VexaUpdateState& s);

// Copies of morivanta's panels, all to surface 0; masked ones use colour 0.
Error copy_cmd(EngineServiceTable& svc, EngineCommandKind k, int32_t sx, int32_t sy,
               int32_t w, int32_t h, uint32_t src, int32_t dx, int32_t dy) {
  const GfxRect r{sx, sy, w, h};
  const GfxPoint p{dx, dy};
  // The payload type has to match the command kind: a masked copy carries one more field than a
  // plain one, so the two cannot share a structure.
  if (k == EngineCommandKind::MaskedCopy)
    return svc.command(svc.context, engine_command(k, CmdMaskedCopy{r, src, p, 0, 0}));
  return svc.command(svc.context, engine_command(k, CmdCopy{r, src, p, 0}));
}

}  // namespace

// Draws one frame of the scroll, then advances speed and position, then handles the buttons. What
// is drawn therefore shows the position from before this step, and a click changes the overlay
// from the next frame on.
Error morivanta_scroll_step(MorivantaUpdateState& s) {
  if (s.services == nullptr || s.services->command == nullptr || s.services->ticks == nullptr ||
      s.services->input_state == nullptr)
    return Error::UnboundDriverSlot;
  EngineServiceTable& svc = *s.services;
  KZ3_TRY_READ(now, svc.ticks(svc.context));
  // Limits the step to one per 50 ms. An earlier call returns before the buttons are read, so a
  // press and release between two steps goes unnoticed.
  if (now - s.last_ms < 50) return Error::None;
  s.last_ms = now;
  const int32_t pos = static_cast<int32_t>(s.position);
  // The strips are given as x and width: 0 to 143 on the left and 487 to 639 on the right. The
  // middle is left to the panel copies below.
  for (const auto& strip : {std::pair<int32_t, int32_t>{0, 144}, {487, 153}}) {
    // The source is 1800 rows high and the window 400, so beyond 1400 the window wraps and needs
    // two copies. At 1500 the first copies rows 1500 to 1799 to y 0, and the second copies rows 0
    // to 99 to y 300.
    if (pos > 1400) {
      KZ3_TRY(copy_cmd(svc, EngineCommandKind::Copy, strip.first, pos, strip.second, 1800 - pos, 9, strip.first, 0));
      KZ3_TRY(copy_cmd(svc, EngineCommandKind::Copy, strip.first, 0, strip.second, pos - 1400, 9, strip.first, 1800 - pos));
    } else {
      KZ3_TRY(copy_cmd(svc, EngineCommandKind::Copy, strip.first, pos, strip.second, 400, 9, strip.first, 0));
    }
  }
  // The masked pieces lie over the inner parts of both strips (x 92 to 143 and 487 to 538), so
  // they must follow the strip copies or they would be painted over.
  KZ3_TRY(copy_cmd(svc, EngineCommandKind::MaskedCopy, 92, 0, 52, 400, 4, 92, 0));
  KZ3_TRY(copy_cmd(svc, EngineCommandKind::MaskedCopy, 487, 0, 52, 400, 4, 487, 0));
  KZ3_TRY(copy_cmd(svc, EngineCommandKind::Copy, 127, 0, 345, 104, 7, 143, 280));
  // Covers the same rows, 280 to 383, as the panel copied just before but is wider, so it has to
  // come last.
  if (s.overlay) KZ3_TRY(copy_cmd(svc, EngineCommandKind::MaskedCopy, 0, 120, 608, 104, 7, 16, 280));
  // The speed grows by one per step up to 65. The three commands are sent only on the step that
  // reaches 65, so they are not repeated while the scroll runs at full speed.
  if (s.speed < 65) {
    ++s.speed;
    if (s.speed == 65) {
      KZ3_TRY(svc.command(svc.context, command(EngineCommandKind::StopAll)));
      KZ3_TRY(svc.command(svc.context, engine_command(EngineCommandKind::StartStream, CmdPair{1, 1})));
      KZ3_TRY(svc.command(svc.context, engine_command(EngineCommandKind::StartSlot, CmdValue{1})));
    }
  }
  s.position += s.speed;
  // The wrap goes back to 0 and drops the remainder: 1790 + 65 = 1855 becomes 0, not 55. Position
  // thus stays below 1800, which keeps the first copy of a wrapped strip at least one row high.
  if (s.position >= 1800) s.position = 0;
  KZ3_TRY_READ(b0, svc.input_state(svc.context, 0));
  KZ3_TRY_READ(b1, svc.input_state(svc.context, 1));
  // A click acts on release: state 0 waits for a press, 1 means button 0 is held, and 2 means
  // button 1 is held. If both go down in the same step, button 0 wins.
  switch (s.click) {
    case 0:
      if (b0 & 1) s.click = 1;
      else if (b1 & 1) s.click = 2;
      break;
    case 1:
      if (!(b0 & 1)) {
        s.click = 0;
        // Button 0 can only switch the overlay on, while button 1 below toggles it.
        s.overlay = 1;
      }
      break;
    default:
      if (!(b1 & 1)) {
        s.click = 0;
        s.overlay = !s.overlay;
      }
      break;
  }
  return Error::None;
}

// Runs the family's per-frame work. The name must equal the descriptor's update hook, and a
// missing link is reported before the kind is looked at. Families that can be idle return None, so
// an inactive effect is not an error for the script.
Error vm_hook_update(DriverHandle& h, GameVmState& vm, std::string_view name) {
  KZ3_TRY_READ(d, sys_game_handle_check(h, vm));
  if (vm.descriptor->update_hook.empty()) return Error::UnboundDriverUpdate;
  if (name != vm.descriptor->update_hook) return Error::IncompatibleDriverHandler;
  VmDriverLink* l = link(d);
  if (l == nullptr) return Error::UnboundDriverSlot;
  switch (static_cast<DriverKind>(driver_kind(d))) {
    case DriverKind::Vexa:
      if (l->vexa == nullptr) return Error::UnboundDriverSlot;
      return vexa_reflector(vm, *l->vexa);
    case DriverKind::Selvarinth2:
      if (l->glimt2 == nullptr) return Error::UnboundDriverSlot;
      return glimt2_update_step(*l->glimt2);
    case DriverKind::Brenn:
      if (l->brenn == nullptr) return Error::UnboundDriverSlot;
      return brenn_update_step(*l->brenn, *vm.memory);
    case DriverKind::Morivanta:
      if (l->morivanta == nullptr) return Error::UnboundDriverSlot;
      if (!l->morivanta->active) return Error::None;
      return morivanta_scroll_step(*l->morivanta);
    case DriverKind::Tavernoki:
      if (l->tavernoki == nullptr) return Error::UnboundDriverSlot;
      // Only bit 0 tells whether a fade is running; other bits in fade_active do not start one.
      if (!(l->tavernoki->fade_active & 1)) return Error::None;
      if (l->tavernoki->fade_step == nullptr) return vm_missing(vm, "audio_volume_fade_pair");
      return l->tavernoki->fade_step(l->tavernoki->context);
    case DriverKind::Pallowen: {
      if (l->pallowen == nullptr) return Error::UnboundDriverSlot;
      PallowenVmState& p = *l->pallowen;
      if (p.suspended) return Error::None;
      if (p.clock_tick == nullptr) return vm_missing(vm, "pallowen_clock_tick");
      // The clock goes first and an error from it stops the update. By the time load_gpx is found
      // missing, the tick has already happened.
      KZ3_TRY(p.clock_tick(p.context));
      if (p.load_gpx == nullptr) return vm_missing(vm, "pallowen_load_gpx");
      return p.load_gpx(p.context);
    }
    case DriverKind::Ivra: {
      if (l->ivra == nullptr) return Error::UnboundDriverSlot;
      if (l->ivra->update == nullptr) return vm_missing(vm, "ivra_update");
      // The module's update takes a parameter list, but the hook has none to give, so a
      // default-constructed one is passed.
      VmParams params;
      return l->ivra->update(l->ivra->context, params, 1);
    }
    case DriverKind::Selvarinth:
    case DriverKind::Nelvista:
    case DriverKind::Ostrel:
    case DriverKind::Vorimel:
    case DriverKind::Tesparole:
    case DriverKind::Sirenhal:
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp:
      return Error::UnexpectedGameUpdate;
  }
  return Error::UnexpectedGameUpdate;
}

namespace {

// Loads the image on the first open gate, builds four frames from it, then draws one frame every
// 250 ms straight into the target surface. The gate is tested on each call, so the animation stops
// at its current step while the flag is clear and goes on from there.
Error vexa_reflector(GameVmState& vm, VexaUpdateState& s) {
  KZ3_TRY_READ(gate, vm_flag_test(*vm.memory, 0));
  if (!gate) return Error::None;
  // With config 1, a value of 1 in that byte of the flag area also suppresses the animation; other
  // settings never read the byte.
  if (s.config == 1) {
    KZ3_TRY_READ(b, vm_mem_read8(*vm.memory, vm.memory->layout->flag_area_offset + 21));
    if (b == 1) return Error::None;
  }
  const ReflectorCellMasks* masks = vm.descriptor->reflector_masks;
  if (s.ticks == nullptr || s.command == nullptr || s.surface == nullptr ||
      s.load_image == nullptr || masks == nullptr)
    return Error::UnboundDriverSlot;
  if (!s.loaded) {
    const uint8_t* px = nullptr;
    uint32_t w = 0, h = 0;
    uint8_t found = 0;
    KZ3_TRY(s.load_image(s.context, "maporb.gp8", &px, &w, &h, &found));
    // 1 is the transparent value, so without an image all four frames stay empty and the drawing
    // loop changes no pixel.
    std::memset(s.frames, 1, sizeof s.frames);
    if (found) {
      // The cells are read from column 21 and row 69 on. An area of 21 by 17 ends at column 41 and
      // row 85, so the image must be at least 42 wide and 86 high.
      if (px == nullptr || w <= 41 || h <= 85 || uint64_t{w} * 85 + 42 > uint64_t{w} * h) {
        if (s.release) s.release(s.context);
        return Error::InvalidReflectorImage;
      }
      // Cells no mask takes stay 1 (transparent).
      for (uint32_t row = 0; row < kReflectorRows; ++row)
        for (uint32_t col = 0; col < kReflectorColumns; ++col) {
          const uint32_t cell = row * kReflectorColumns + col;
          if (masks->masks[0][cell] || masks->masks[1][cell] || masks->masks[2][cell])
            s.frames[0][row][col] = px[uint64_t{69 + row} * w + 21 + col];
        }
      if (s.image_loaded) KZ3_TRY(s.image_loaded(s.context));
      // Release comes after the cells were copied into frames[0], because px points into the
      // loaded image.
      if (s.release) s.release(s.context);
      if (s.translate == nullptr) return vm_missing(vm, "vexa_translate_grid_cells");
      // Each frame is made from the one before it, so the order 1, 2, 3 matters and frames[0] must
      // be complete first.
      for (int f = 1; f < 4; ++f) KZ3_TRY(s.translate(s.context, s.frames[f - 1], s.frames[f]));
    }
    KZ3_TRY(s.command(s.context, command(found ? EngineCommandKind::ShowCursor : EngineCommandKind::LoadCursor)));
    // Set only after every loading step succeeded, so a failure makes the next call load the image
    // again.
    s.loaded = 1;
  }
  KZ3_TRY_READ(now, s.ticks(s.context));
  if (now - s.last_ms < 250) return Error::None;
  // Frames run forwards and then back, 0 1 2 3 2 1, so the motion has no jump. A full cycle is six
  // steps, at least 1500 ms.
  static constexpr uint8_t kCycle[6] = {0, 1, 2, 3, 2, 1};
  const auto& frame = s.frames[kCycle[s.step % 6]];
  uint8_t* pixels = nullptr;
  uint32_t pitch = 0, width = 0, height = 0;
  KZ3_TRY(s.surface(s.context, s.target, &pixels, &pitch, &width, &height));
  for (uint32_t row = 0; row < 17; ++row) {
    // 602 is 581 + 21, the end of the columns written below. Pitch must cover the width, or the
    // row offset would run into the next row.
    const uint32_t y = 373 + row;
    if (pixels == nullptr || y >= height || 602 > width || pitch < width)
      return Error::InvalidReflectorSurface;
    // Cells with the value 1 are skipped, so the picture already on the surface shows through.
    for (uint32_t col = 0; col < 21; ++col)
      if (frame[row][col] != 1) pixels[uint64_t{y} * pitch + 581 + col] = frame[row][col];
  }
  // Step and time move on before the redraw, so an error from redraw does not make the same frame
  // come again.
  s.step = (s.step + 1) % 6;
  s.last_ms = now;
  if (s.redraw == nullptr) return Error::None;
  return s.redraw(s.context, 581, 373, 21, 17);
}

}  // namespace

// --- Slots 5 and 6 -------------------------------------------------------------

namespace {

// Packs the error into the diagnostic's runtime record: the value in the first four bytes in host
// byte order, the catalogue kind in byte 15. The result is whatever the host answers.
Error raise_menu(GameVmState& vm, uint8_t catalogue_kind, uint32_t value) {
  VmDiagnostic d;
  d.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
  std::memcpy(d.runtime_record, &value, 4);
  d.runtime_record[15] = catalogue_kind;
  return vm_raise_host(vm, d);
}

// Turns the reader's position into an offset in the memory image, since ip counts from r.code and
// not from the image. With code starting at image + 0x1000 and ip 0x20 the result is 0x1020.
Result<uint32_t> code_position(const GameVmState& vm) {
  const VmMemory& m = *vm.memory;
  const VmReader& r = vm.reader;
  if (r.code == nullptr || m.image == nullptr || r.code < m.image) return Error::InvalidMenuPointer;
  const uint64_t at = static_cast<uint64_t>(r.code - m.image) + r.ip;
  // The offset must lie within both the actual image and the VM's address limit, whichever is
  // smaller.
  if (at >= m.size || at >= kVmMemorySize) return Error::InvalidMenuPointer;
  return static_cast<uint32_t>(at);
}

}  // namespace

void vm_menu_sync_clear(MenuRunState& menu, const GameVmState& vm) {
  // The VM raises the serial when it asks for a clear, so comparing serials applies each request
  // once. Without this, entries added after the clear would be wiped on every later call.
  if (menu.clear_serial == vm.rkt_menu_clear_serial) return;
  menu.clear_serial = vm.rkt_menu_clear_serial;
  // Frames 0 to 15 exist. A request outside that range empties nothing but still counts as
  // handled.
  if (vm.rkt_menu_clear <= 15) menu.frames[vm.rkt_menu_clear].count = 0;
}

// Records a menu entry in one of two forms. Descriptors with scoped menus append an address and
// number pair to the frame of the current scope. The others use two flat tables in the VM image
// plus number_to_slot, which maps an entry number to its address slot.
Error vm_hook_menu_state(DriverHandle& h, GameVmState& vm, const MenuDefinition& def) {
  KZ3_TRY_READ(d, sys_game_handle_check(h, vm));
  (void)d;
  if (h.menu == nullptr) return Error::UnboundDriverSlot;
  MenuRunState& menu = *h.menu;
  VmMemory& m = *vm.memory;
  if (vm.descriptor->sub_table_scope_menus) {
    // A pending clear has to be applied before the append, or the new entry would join the old
    // ones and then be lost.
    vm_menu_sync_clear(menu, vm);
    KZ3_TRY_READ(at, code_position(vm));
    if (vm.rkt_menu_clear > 15) return Error::None;
    MenuScopeFrame& f = menu.frames[vm.rkt_menu_clear];
    // A full frame ignores further entries without an error, unlike the flat form, which raises
    // one.
    if (f.count >= kVmMenuEntries) return Error::None;
    f.pairs[f.count][0] = at;
    f.pairs[f.count][1] = def.entry_number;
    ++f.count;
    return Error::None;
  }
  // The first definition prepares the tables. Zeroing the addresses matters because
  // vm_menu_entry_count takes the first zero as the end, and 0xFF bytes in number_to_slot mark
  // numbers that have no slot.
  if (!menu.flat_ready) {
    if (!vm_mem_fits(m, kVmMenuEntryAddresses, 4 * kVmMenuEntries)) return Error::OutOfBounds;
    std::memset(m.image + kVmMenuEntryAddresses, 0, 4 * kVmMenuEntries);
    std::memset(menu.number_to_slot, 0xFF, sizeof menu.number_to_slot);
    menu.definitions = 0;
    menu.flat_ready = 1;
  }
  // Comes after the preparation, so the tables are reset even if the first definition has an empty
  // body.
  if (def.empty_body && !vm.descriptor->menu_keeps_empty_body) return Error::None;
  if (menu.definitions >= static_cast<int32_t>(kVmMenuEntries)) return raise_menu(vm, 13, 0);
  if (menu.definitions < 0) return Error::InvalidMenuIndex;
  KZ3_TRY_READ(at, code_position(vm));
  KZ3_TRY(vm_mem_write32(m, kVmMenuEntryNumbers + 4 * uint64_t(menu.definitions), def.entry_number));
  ++menu.definitions;
  // Numbers are stored by the count of definitions, but addresses go to the first zero entry of
  // the image table. The two indices can differ, which is why number_to_slot records the address
  // slot.
  KZ3_TRY_READ(slot, vm_menu_entry_count(m));
  if (slot >= kVmMenuEntries) return raise_menu(vm, 14, 0);
  KZ3_TRY(vm_mem_write32(m, kVmMenuEntryAddresses + 4 * uint64_t{slot}, at));
  if (def.entry_number >= kVmMenuEntries) return Error::InvalidMenuNumber;
  // A number defined twice points to the slot of its latest definition; the earlier address stays
  // in the table.
  menu.number_to_slot[def.entry_number] = slot;
  return Error::None;
}

Error vm_hook_menu_exec(DriverHandle& h, GameVmState& vm) {
  KZ3_TRY_READ(d, sys_game_handle_check(h, vm));
  (void)d;
  if (h.menu == nullptr) return Error::UnboundDriverSlot;
  return vm_game_menu_exec(*h.menu);
}

// Fills the table with this file's functions. The system and util slots report Unimplemented
// without looking at the handle, so calling them is an error and not a null call.
DriverHookTable vm_driver_hook_table() {
  DriverHookTable t;
  t.game_statement = vm_game_statement;
  t.system = [](DriverHandle&, GameVmState&, const CallRequest&) { return Error::Unimplemented; };
  t.util = [](DriverHandle&, GameVmState&, const CallRequest&) { return Error::Unimplemented; };
  t.text = vm_hook_text;
  t.update = vm_hook_update;
  t.menu_state = vm_hook_menu_state;
  t.menu_exec = vm_hook_menu_exec;
  return t;
}

}  // namespace kz3
