// games/glimt2/glimt2_start.cpp: glimt2's start action with the voice
// archive check, and the animation palette hook with its installation.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "games/glimt2/glimt2.h"
#include "gfx/anim.h"
#include "vm/memory.h"

namespace kz3 {
namespace {

// Starts the game and feeds palettes from animation streams to the executor. glimt2_start selects
// the voice archives, warns when some are missing, then sends an empty palette apply before it
// enables updates. Separately, the installed animation hook takes an address in VM memory,
// glimt2_palette_hook widens the packed colours there to four bytes, and show_palette sends them
// as one PaletteSetApply. The order of kArchives matters, as the index is the archive type given
// to the selection.
constexpr std::string_view kArchives[] = {"boy.arc", "girl.arc", "pr.arc", "sp.arc"};
constexpr size_t kMessageLimit = 1024;
constexpr uint32_t kHookEntries = 236;

Error exec(Glimt2Driver& d, const Glimt2Command& c) {
  if (!d.exec || !d.state) return Error::UnboundOperation;
  return d.exec(*d.state, c);
}

Error voice_archive_check(Glimt2Driver& d) {
  if (!d.state) return Error::UnboundOperation;
  char message[kMessageLimit];
  size_t length = 0;
  auto append = [&](std::string_view text) {
    // Text past the 1024 bytes is cut, not refused, so length never leaves the buffer; no
    // terminator is written because the view carries the length.
    const size_t n = std::min(text.size(), kMessageLimit - length);
    std::memcpy(message + length, text.data(), n);
    length += n;
  };
  append("Missing voice archives:\n");
  bool missing = false;
  for (uint32_t i = 0; i < std::size(kArchives); ++i) {
    bool selected = false;
    if (const Error e = glimt2_select_voice_archive(*d.state, i, kArchives[i], &selected);
        e != Error::None)
      return e;
    if (selected) continue;
    missing = true;
    append("\t\"");
    append(kArchives[i]);
    append("\"\n");
  }
  if (!missing) return Error::None;
  append("Voice archives from both game discs must be copied into the game directory,\n"
         "otherwise some voices may be missing.");
  Glimt2Command box;
  box.tag = static_cast<uint8_t>(Glimt2Tag::WarningBox);
  box.text = std::string_view(message, length);
  return exec(d, box);
}

// The hook's entries shown at once from entry 0, the current slot marked.
Error show_palette(void* ctx, const uint8_t* bytes, size_t length) {
  Glimt2Driver& d = *static_cast<Glimt2Driver*>(ctx);
  Glimt2Command c;
  c.tag = static_cast<uint8_t>(Glimt2Tag::PaletteSetApply);
  c.data = bytes;
  c.data_length = length;
  c.first = 0;
  c.count = static_cast<uint32_t>(length / 4);
  return exec(d, c);
}

Error anim_palette(void* ctx, uint32_t address) {
  Glimt2Driver& d = *static_cast<Glimt2Driver*>(ctx);
  if (!d.state || !d.state->memory) return Error::UnboundOperation;
  return glimt2_palette_hook(*d.state->memory, address, {&d, show_palette});
}

}  // namespace

void glimt2_install_anim_hooks(AnimContext& a, Glimt2Driver& d) {
  // The hooks share one ctx, so a skip_query set on the same context receives this driver as well.
  a.hooks.ctx = &d;
  a.hooks.stream_sound = anim_palette;
}

void glimt2_remove_anim_hooks(AnimContext& a, const Glimt2Driver& d) {
  // Clears just what this driver installed; hooks since taken over by someone else stay in place.
  if (a.hooks.ctx != &d || a.hooks.stream_sound != anim_palette) return;
  a.hooks.ctx = nullptr;
  a.hooks.stream_sound = nullptr;
}

Error glimt2_start(Glimt2Driver& d) {
  if (const Error e = voice_archive_check(d); e != Error::None) return e;
  d.mirror_ready = 1;
  // An apply of nothing: first 0, count 0, flags 0.
  Glimt2Command apply;
  apply.tag = static_cast<uint8_t>(Glimt2Tag::PaletteApply);
  if (const Error e = exec(d, apply); e != Error::None) return e;
  // Set last, so a failed archive check or palette apply leaves this flag as it was.
  d.update_enabled = 1;
  return Error::None;
}

Error glimt2_palette_hook(const VmMemory& m, uint64_t address, const Glimt2PaletteSink& sink) {
  if (!vm_mem_fits(m, address, kHookEntries * 3)) return Error::OutOfBounds;
  if (!sink.set) return Error::UnboundOperation;
  uint8_t entries[kHookEntries * 4];
  const uint8_t* src = m.image + address;
  for (uint32_t i = 0; i < kHookEntries; ++i) {
    // Three bytes keep their order and a fourth is set to 1: entry 2 moves from bytes 6..8 to
    // 8..10, with byte 11 set. The 236 entries grow from 708 to 944 bytes.
    std::memcpy(entries + 4 * i, src + 3 * i, 3);
    entries[4 * i + 3] = 1;
  }
  return sink.set(sink.ctx, entries, sizeof entries);
}

}  // namespace kz3
