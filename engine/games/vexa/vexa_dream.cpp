// games/vexa/vexa_dream.cpp: the dream text sequence: lines read from the
// game's own executable at fixed offsets, each shown alone on a black
// screen with a fade in, a wait for the player and a fade out.
#include <cstring>
#include <string_view>

#include "games/vexa/vexa_private.h"

namespace kz3 {
namespace {

// Copies a fixed set of text lines out of the executable, then plays them one after another.
// vexa_dream loads the whole file, checks the offsets, copies the lines to the stack and frees the
// file before anything reaches the screen, so the playing part can return on an error without
// releasing it. Screen changes go as requests through send to the driver's executor, while the
// text itself is drawn by vm_draw_text.
constexpr std::string_view kDefaultExecutable = "KZ3WIN.EXE";
constexpr uint32_t kLineSlot = 64;
constexpr uint32_t kLineMax = 63;
constexpr uint32_t kMaxLines = 17;
constexpr uint32_t kFadeMs = 1000;
constexpr uint8_t kTextMode = 2;
constexpr GfxRect kScreen{0, 0, 640, 400};

constexpr uint32_t kEnglishLines[] = {0x60A00, 0x60A40, 0x60A80, 0x60AC0, 0x60B00, 0x60B40,
                                      0x60B80, 0x60BC0, 0x60C00, 0x60C40, 0x60C80, 0x60CC0,
                                      0x60D00, 0x60D40, 0x60D80, 0x60DC0, 0x60E00};
constexpr uint32_t kLines[] = {0x60FDC, 0x60FC8, 0x60FA8, 0x60F90, 0x60F68,
                               0x60F48, 0x60F10, 0x60EFC, 0x60EC0, 0x60E94,
                               0x60E5C, 0x60E30, 0x60E04, 0x60DE8, 0x60DCC};

// a and b land in words[0] and words[1], whose meaning depends on the kind; the slot keeps its
// default of 0.
Error send(VexaCall& c, VexaKind kind, uint32_t a = 0, uint32_t b = 0) {
  VexaRequest r;
  r.kind = uint8_t(kind);
  r.words[0] = a;
  r.words[1] = b;
  if (kind == VexaKind::Fill) r.rect = kScreen;
  return c.exec(r);
}

}  // namespace

Error vexa_dream(VexaCall& c) {
  if (!c.d.state || !c.d.text || !c.d.hooks.load_file || !c.d.hooks.free_file)
    return sys_missing_route(c.t, "vexa's text context is not wired", Error::UnboundOperation);
  VexaState& s = *c.d.state;
  const std::string_view exe = c.d.executable.empty() ? kDefaultExecutable : c.d.executable;
  VexaFile f = c.d.hooks.load_file(s, c.d, exe);
  if (f.error != Error::None) return f.error;
  // The loader answers an absent file with loaded 0 and no error, so that case gets its own error
  // here.
  if (!f.loaded) return Error::ExecutableReadFailed;

  const bool english = c.d.edition != 0;
  const uint32_t* offsets = english ? kEnglishLines : kLines;
  const uint32_t count = english ? std::size(kEnglishLines) : std::size(kLines);
  for (uint32_t i = 0; i < count; ++i) {
    // A line needs its full 64-byte slot and at least one byte after it: for offset 0x60E00 the
    // file must be longer than 0x60E40 bytes.
    if (uint64_t(offsets[i]) + kLineSlot >= f.length) {
      const Error released = c.d.hooks.free_file(s, c.d, f);
      return released != Error::None ? released : Error::InvalidDreamExecutable;
    }
  }
  uint8_t lines[kMaxLines][kLineSlot] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = f.bytes + offsets[i];
    const void* nul = std::memchr(at, 0, kLineMax);
    // At most 63 bytes go into a zeroed 64-byte row, so the strlen below finds a NUL even when the
    // file has none in reach.
    const size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - at) : kLineMax;
    std::memcpy(lines[i], at, n);
  }
  KZ3_TRY(c.d.hooks.free_file(s, c.d, f));

  VmMemory& m = c.mem();
  KZ3_TRY_READ(start_x, vm_sysvar_read(m, SysVar::TextStartX));
  KZ3_TRY_READ(start_y, vm_sysvar_read(m, SysVar::TextStartY));
  if (s.palette) s.palette->entries[7] = {0xFF, 0xFF, 0xFF, 0xFF};
  KZ3_TRY(send(c, VexaKind::PaletteUpdate, 0, 256));
  KZ3_TRY(send(c, VexaKind::Fill, 0));
  KZ3_TRY(send(c, VexaKind::Hide));
  for (uint32_t i = 0; i < count; ++i) {
    // Puts each line at the position read before the loop, whatever the previous draw left in
    // these variables.
    KZ3_TRY(vm_sysvar_write(m, SysVar::TextStartX, start_x));
    KZ3_TRY(vm_sysvar_write(m, SysVar::TextStartY, start_y));
    c.d.text->code_page = c.d.edition;
    KZ3_TRY(vm_draw_text(*c.d.text, m, lines[i], std::strlen(reinterpret_cast<char*>(lines[i])),
                        kTextMode, s.text_value, c.d.glyphs));
    KZ3_TRY(send(c, VexaKind::FadeIn, kFadeMs));
    VmParams none;
    KZ3_TRY(sys_wait(c.t, none));
    // FadeOut takes the colour first and the duration second, whereas FadeIn takes its duration in
    // words[0].
    KZ3_TRY(send(c, VexaKind::FadeOut, 0, kFadeMs));
    KZ3_TRY(send(c, VexaKind::Fill, 0));
  }
  return send(c, VexaKind::Unhide);
}

}  // namespace kz3
