// games/vintalia/vintalia.cpp: vexa's and tavernoki's shared System and Util
// calls. Each turns into engine commands, shared System operations or a
// write of a result variable; the only state of its own is the music level.
#include "games/vintalia/vintalia.h"

#include <cstdlib>
#include <string_view>

#include "gfx/gfx_command.h"
#include "system/sys_call.h"

namespace kz3 {
namespace {

// Turns seven shared call entries into engine commands. vintalia_dispatch checks the state, wraps
// it with the parameters and report name in a Call, and hands that to the entry's function, which
// mostly switches on parameter 0. Sub-numbers without a case end in a diagnostic for that entry.
// The audio calls compare each new level with the stored music level to choose a fade's length and
// whether it stops the music, so the stored level has to follow what was last sent to channel 0.
constexpr uint32_t kPaletteBytes = 1024;
constexpr uint8_t kFullLevel = 31;

// The runtime catalogue's "not implemented" entries.
constexpr uint8_t kDiagAudio = 6, kDiagCursor = 7, kDiagAnim = 8, kDiagPalette = 9,
                  kDiagGraphics = 10;

// One call: the state, its engine table, the parameters and the report name.
struct Call : SysCallOf<VintaliaState> {
  Error not_implemented(uint8_t entry, uint32_t sub) const {
    return sys_runtime_diag(*t.vm, entry, sub);
  }
};

struct Rgb {
  uint8_t r, g, b;
};
// A 12-bit colour number: green in bits 8..11, red 4..7, blue 0..3.
Rgb colour(uint32_t n) {
  // Each 4-bit part is multiplied by 17, which spreads 0..15 evenly over 0..255. For 0xA5F, red is
  // 5 and becomes 85, green is 10 and becomes 170, and blue is 15 and becomes 255.
  return {static_cast<uint8_t>(((n >> 4) & 15) * 17), static_cast<uint8_t>(((n >> 8) & 15) * 17),
          static_cast<uint8_t>((n & 15) * 17)};
}

uint32_t fade_ms(uint32_t from, uint32_t to) {
  // The larger level comes first, because the unsigned difference would wrap the other way round.
  // Going from 31 to 20 gives 11 steps and 1150 ms.
  const uint32_t d = from > to ? from - to : to - from;
  return d * 100 + 50;
}

// Command 22 on channel 0 with the bus selector.
Error music_fade(const Call& c, uint32_t level, uint32_t duration, uint8_t stop, uint8_t wait) {
  return c.send(EngineCommandKind::ChannelVolumeChange,
                CmdVolumeChange{0, vintalia_volume(level), duration, 1, stop, wait});
}

// --- Entry 0: audio ------------------------------------------------------------------

Error audio(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // This is a reference into the state, so assigning to it changes the level that later calls fade
  // from.
  uint8_t& level = c.d.music_level;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
    }
    case 2: return c.send(EngineCommandKind::StopChannel, CmdValue{0});
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), 0});
    }
    case 4:
    case 7: {
      KZ3_TRY_READ(p2, c.num(2));
      KZ3_TRY_READ(p3, c.num(3));
      // Only the low 8 bits count: a script value of 287 becomes level 31.
      const uint8_t h = static_cast<uint8_t>(p2);
      uint8_t stop = p3 != 0 ? 1 : 0;
      // An unchanged level sends nothing, so the stop flag in parameter 3 has no effect here,
      // unlike in sub-calls 9 and 10.
      if (h == level) return Error::None;
      if (h > level) stop = 0;  // a fade upwards never stops the music
      // Sub-call 4 asks the command to wait for the fade, and 7 lets the script run on. The stored
      // level changes only after the command succeeds, so a failed fade leaves the old one in
      // place.
      KZ3_TRY(music_fade(c, h, fade_ms(level, h), stop, sub == 4 ? 1 : 0));
      level = h;
      return Error::None;
    }
    case 5: {
      KZ3_TRY_READ(p1, c.num(1));
      // The level is set at once without a fade, and it becomes the starting point of the next
      // one.
      level = static_cast<uint8_t>(p1);
      return c.send(EngineCommandKind::ChannelVolume, CmdVolume{0, vintalia_volume(level)});
    }
    case 9:
    case 10: {
      // Sub-call 9 has its level in parameter 1 and waits; 10 has it in parameter 2 and does not.
      // Both stop the music when the fade ends.
      KZ3_TRY_READ(v, c.num(sub == 9 ? 1 : 2));
      const uint8_t g = static_cast<uint8_t>(v);
      // With no distance to fade, the channel is stopped directly.
      if (g == level) return c.send(EngineCommandKind::StopChannel, CmdValue{0});
      KZ3_TRY(music_fade(c, g, fade_ms(level, g), 1, sub == 9 ? 1 : 0));
      level = g;
      return Error::None;
    }
    case 12: return c.send(EngineCommandKind::StopChannel, CmdValue{1});
    case 18: {
      if (!c.t.channel_active)
        return sys_missing_route(c.t, "the channel-activity service is not wired",
                                 Error::UnboundOperation);
      KZ3_TRY_READ(playing, c.t.channel_active(c.t.context, 0));
      // With channel 0 silent, neither the volume nor the stored level is touched.
      if (!playing) return Error::None;
      // Music already at full level is stopped; at any other level it is faded up to 31 and keeps
      // playing.
      if (level == kFullLevel) return c.send(EngineCommandKind::StopChannel, CmdValue{0});
      KZ3_TRY(music_fade(c, kFullLevel, fade_ms(level, kFullLevel), 0, 0));
      level = kFullLevel;
      return Error::None;
    }
    default: return c.not_implemented(kDiagAudio, sub);
  }
}

// --- Entry 1: cursor -----------------------------------------------------------------

Error cursor(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::RestoreCursor);
    case 1: return c.send(EngineCommandKind::DefaultCursor);
    // The whole parameter list is passed on, sub-number included, so the shared operation sees the
    // call as the script wrote it.
    case 2: return sys_common(c.t, 4, c.p);
    case 3: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.send(EngineCommandKind::WarpPointer, CmdPair{x, y});
    }
    case 4: {
      KZ3_TRY_READ(n, c.num(1));
      return c.send(EngineCommandKind::LoadCursor, CmdPair{n * 2, 2});
    }
    case 5: return c.send(EngineCommandKind::ShowCursor);
    case 6: return c.send(EngineCommandKind::HideCursor);
    default: return c.not_implemented(kDiagCursor, sub);
  }
}

// --- Entry 2: animation ---------------------------------------------------------------

constexpr uint8_t kHostAnimationTick = 6;

Error anim(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(slot, c.num(1));
      KZ3_TRY_READ(stream, c.num(2));
      return c.send(EngineCommandKind::StartStream, CmdPair{slot, stream});
    }
    case 1:
    case 2:
    case 3: {
      static constexpr EngineCommandKind kSlotOps[] = {
          EngineCommandKind::StartSlot, EngineCommandKind::StopSlotAtHalt,
          EngineCommandKind::StopSlot};
      KZ3_TRY_READ(slot, c.num(1));
      // The table follows sub-numbers 1, 2 and 3 in order, so its entries must not be rearranged.
      return c.send(kSlotOps[sub - 1], CmdValue{slot});
    }
    case 4: {
      CmdWarning w;
      // This sub-call reaches the host as a system warning of this kind instead of as an animation
      // command.
      w.kind = kHostAnimationTick;
      return c.send(EngineCommandKind::SystemWarning, w);
    }
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    default: return c.not_implemented(kDiagAnim, sub);
  }
}

// --- Entry 3: palette -----------------------------------------------------------------

constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kFadeMs = 240;

// The caller says whether a colour was given, since n alone cannot tell: an explicit 0 fades to
// black, while a missing parameter fades to the VM's own palette.
Error fade_to(const Call& c, bool to_colour, uint32_t n, uint32_t duration) {
  if (to_colour) {
    const Rgb k = colour(n);
    return c.send(EngineCommandKind::FadePaletteColour,
                  CmdFadeColour{0, kPaletteEntries, duration, k.r, k.g, k.b});
  }
  KZ3_TRY_READ(vm, c.vm_palette());
  return c.send(EngineCommandKind::FadePalette, CmdFadePalette{vm, 0, kPaletteEntries, duration});
}

Error palette(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      if (c.has(1)) {
        KZ3_TRY_READ(n, c.num(1));
        const Rgb k = colour(n);
        // 64 equal entries; the executor repeats the block four times.
        uint8_t block[kPaletteBytes / 4];
        for (uint32_t i = 0; i < sizeof block; i += 4) {
          // Entries are stored as blue, green, red and a zero byte.
          block[i] = k.b;
          block[i + 1] = k.g;
          block[i + 2] = k.r;
          block[i + 3] = 0;
        }
        // The block is a local array, so its pointer is good only for the duration of this send.
        return c.send(EngineCommandKind::SetPalette, CmdSetPalette{block, 1, 0, kPaletteEntries});
      }
      KZ3_TRY_READ(vm, c.vm_palette());
      return c.send(EngineCommandKind::SetPalette, CmdSetPalette{vm, 0, 0, kPaletteEntries});
    }
    case 1: {
      KZ3_TRY_READ(n, c.opt(1));
      return fade_to(c, c.has(1), n, kFadeMs);
    }
    case 2: {
      KZ3_TRY_READ(d, c.num_as(1, "palette_crossfade2"));
      KZ3_TRY_READ(n, c.opt(2));
      // The duration uses the parameter modulo 16: 5 gives 1200 ms, 17 gives 240 ms, and 16 gives
      // 0.
      return fade_to(c, c.has(2), n, (d % 16) * kFadeMs);
    }
    case 3: return c.send(EngineCommandKind::HideDisplay, CmdValue{0});
    case 4: return c.send(EngineCommandKind::ShowDisplay);
    default: return c.not_implemented(kDiagPalette, sub);
  }
}

// --- Entry 4: graphics ----------------------------------------------------------------

Error graphics(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  static constexpr uint8_t kCommonSub[] = {8, 9, 11, 12, 13, 14, 17};
  // The sub-number indexes the list of shared operations, so 0 runs operation 8 and 3 runs
  // operation 12. Sub-number 20 is handled apart because 7 to 19 have no operation.
  if (sub < std::size(kCommonSub)) return sys_common(c.t, kCommonSub[sub], c.p);
  if (sub == 20) return sys_common(c.t, 18, c.p);
  return c.not_implemented(kDiagGraphics, sub);
}

// --- Entries 5 and 6 --------------------------------------------------------------------

Error cursor_segment(Call& c) {
  KZ3_TRY_READ(x, c.num(0));
  KZ3_TRY_READ(y, c.num(1));
  KZ3_TRY_READ(table, c.num(2));
  return _sys_get_cursor_segment(c.t, x, y, table);
}

Error text_colours(Call& c) {
  if (!c.t.colors)
    return sys_missing_route(c.t, "the text-colour query is not wired", Error::UnboundOperation);
  uint32_t first = 0, second = 0;
  KZ3_TRY(c.t.colors(c.t.context, &first, &second));
  // Both colours are cut to 4 bits and packed with the first one high: 3 and 12 give 60.
  return c.result32((first % 16) * 16 + second % 16);
}

// The report names, which are the slot names, by entry.
constexpr std::string_view kNames[kVintaliaEntries] = {
    "vintalia_audio",   "vintalia_cursor",   "vintalia_anim",
    "vintalia_palette", "vintalia_graphics", "vintalia_get_cursor_segment",
    "vintalia_get_text_colors"};

}  // namespace

int32_t vintalia_volume(uint32_t level) {
  // The formula would give -164 for level 31, so full volume needs its own case. Level 20 gives
  // -1880 and level 0 gives -5000.
  if (level == kFullLevel) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(level) * 156 - 5000);
}

int vintalia_entry_for_name(std::string_view slot_name) {
  // The index found is the entry number, so the name table must stay in VintaliaEntry order.
  for (uint32_t i = 0; i < kVintaliaEntries; ++i)
    if (kNames[i] == slot_name) return static_cast<int>(i);
  return -1;
}

Error vintalia_dispatch(VintaliaState& s, uint32_t entry, VmParams& p) {
  // These checks come before the Call is built, because it binds a reference through the services
  // pointer and the bodies use the VM and its memory.
  if (!s.services || !s.services->vm || !s.services->vm->memory)
    return Error::IncompatibleDriverState;
  if (entry >= kVintaliaEntries) return Error::InvalidDriverSlot;
  Call c{s, *s.services, p, kNames[entry]};
  switch (static_cast<VintaliaEntry>(entry)) {
    case VintaliaEntry::Audio: return audio(c);
    case VintaliaEntry::Cursor: return cursor(c);
    case VintaliaEntry::Anim: return anim(c);
    case VintaliaEntry::Palette: return palette(c);
    case VintaliaEntry::Graphics: return graphics(c);
    case VintaliaEntry::CursorSegment: return cursor_segment(c);
    case VintaliaEntry::TextColours: return text_colours(c);
  }
  return Error::InvalidDriverSlot;
}

}  // namespace kz3
