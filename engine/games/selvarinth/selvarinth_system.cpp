// games/selvarinth/selvarinth_system.cpp: selvarinth's System handler: the
// cursor, animation, audio, voice, display, graphics, map and backlog
// slots, the key wait of one parameter, the text measure, the flag of
// System 25, and the shared System operations it hands on.
#include <iterator>

#include <cstring>
#include "games/selvarinth/selvarinth_private.h"

namespace kz3 {
namespace {

using namespace selvarinth_detail;

// --- Cursor, animation ----------------------------------------------------------------

Error cursor(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::ShowCursor);
    case 1: return c.send(EngineCommandKind::HideCursor);
    case 2: return sys_common(c.t, 4, c.p);
    case 3: {
      KZ3_TRY_READ(x, c.num(1));
      KZ3_TRY_READ(y, c.num(2));
      return c.send(EngineCommandKind::WarpPointer, CmdPair{x, y});
    }
    case 4: {
      KZ3_TRY_READ(n, c.num(1));
      // The cursor number is doubled for the command: 3 is sent as 6.
      return c.send(EngineCommandKind::LoadCursor, CmdPair{n * 2, 2});
    }
    // fail returns an error even when the report itself answers None, so an unknown sub-function
    // always stops the call. The plain report used elsewhere can return None and let the caller
    // carry on.
    default: return c.fail(kCursorKind, {sub});
  }
}

// The stream index p1 x 10 + p2 (in 64 bits: one past 32 bits is refused
// like a group of 100 or more).
Result<uint32_t> anim_index(Call& c) {
  KZ3_TRY_READ(p1, c.num_as(1, "vm_anim_param"));
  KZ3_TRY_READ(p2, c.num_as(2, "vm_anim_param"));
  // p2 is not held below 10, so different pairs can name one stream: 2 and 5 give 25, and so do 1
  // and 15.
  const uint64_t index = uint64_t{p1} * 10 + p2;
  if (p1 >= 100 || index > UINT32_MAX) return c.fail(kAnimIndex, {p1, p2});
  return static_cast<uint32_t>(index);
}

Error anim(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  // The sub-functions that need no stream index finish in this first switch, so parameters 1 and 2
  // are not demanded of them. The others break out to the shared index read below.
  switch (sub) {
    case 5: return c.send(EngineCommandKind::StopAllAtHalt);
    case 6: return c.send(EngineCommandKind::StopAll);
    case 7: return c.request(SelvReq::AnimRestart);
    case 9: {
      KZ3_TRY_READ(g, c.num(1));
      // Stops the ten streams of group g: 4 stops 40 to 49. Counting in 64 bits keeps the loop at
      // ten passes for the largest g as well, where a 32-bit end value would wrap.
      for (uint64_t i = uint64_t{g} * 10; i < uint64_t{g} * 10 + 10; ++i)
        KZ3_TRY(c.send(EngineCommandKind::StopSlot, CmdValue{static_cast<uint32_t>(i)}));
      return Error::None;
    }
    case 11: return c.request(SelvReq::AnimHaltAll);
    case 12: return c.request(SelvReq::AnimResume);
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 10:
    case 13: break;
    default: return c.fail(kAnimKind, {sub});
  }
  KZ3_TRY_READ(index, anim_index(c));
  switch (sub) {
    case 0: return c.send(EngineCommandKind::StartStream, CmdPair{index, index});
    case 1: return c.send(EngineCommandKind::StartSlot, CmdValue{index});
    case 2: return c.send(EngineCommandKind::StopSlotAtHalt, CmdValue{index});
    case 3: return c.send(EngineCommandKind::StopSlot, CmdValue{index});
    // Reached by 8, 10 and 13 only: 8 draws, while 10 and 13 both wait on the stream.
    default: {
      SelvarinthRequest r;
      r.type = static_cast<uint8_t>(sub == 8 ? SelvReq::AnimDrawCall : SelvReq::AnimWait);
      r.slot = index;
      return c.exec(r);
    }
  }
}

// --- Audio, voice ---------------------------------------------------------------------

Error se_play_sync(Call& c) {
  KZ3_TRY_READ(name, c.str(1));
  KZ3_TRY_READ(channel, c.num(2));
  // Refused before the sound is started. This is a report and not a fail, so when it answers None
  // the script goes on without the sound.
  if (channel >= 3) return c.report(kSePlaySyncChannel, {channel});
  KZ3_TRY(c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), channel}));
  if (!c.t.channel_active || !c.t.input_state)
    return sys_missing_route(c.t, "the channel and input services are not wired",
                             Error::UnboundOperation);
  while (true) {
    // Sound channels 0 to 2 are engine channels 1 to 3, hence the added 1 here and in the stop of
    // audio.
    KZ3_TRY_READ(playing, c.t.channel_active(c.t.context, channel + 1));
    if (!playing) return Error::None;
    KZ3_TRY_READ(skip, c.t.input_state(c.t.context, 6));
    // Holding button 6 asks for a stop but does not leave the loop. The call returns only once the
    // channel itself is seen inactive, and a button still held sends the stop again on the next
    // pass.
    if (skip) {
      SelvarinthRequest r;
      r.type = static_cast<uint8_t>(SelvReq::SeStop);
      r.channel = channel;
      KZ3_TRY(c.exec(r));
    }
  }
}

Error audio(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
    }
    case 1: return c.send(game_fade_command(0, -5000, 2000, 1, 0));
    case 2: return c.send(EngineCommandKind::StopChannel, CmdValue{0});
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(channel, c.num(2));
      return c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), channel});
    }
    case 4: {
      KZ3_TRY_READ(channel, c.num_as(1, "selvarinth_audio_se_stop"));
      // 0 to 2 stop that one channel, so 2 stops engine channel 3. Any other number stops 1, 2 and
      // 3 in turn and leaves channel 0 alone.
      if (channel < 3) return c.send(EngineCommandKind::StopChannel, CmdValue{channel + 1});
      for (uint32_t n : {1u, 2u, 3u}) KZ3_TRY(c.send(EngineCommandKind::StopChannel, CmdValue{n}));
      return Error::None;
    }
    case 5: {
      KZ3_TRY_READ(channel, c.num(1));
      SelvarinthRequest r;
      r.type = static_cast<uint8_t>(SelvReq::SeFade);
      r.level = -5000;
      r.duration = 3000;
      r.channel = channel;
      r.flag_a = 1;
      return c.exec(r);
    }
    case 7: return se_play_sync(c);
    default: return c.fail(kAudioKind, {sub});
  }
}

Error voice(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(channel, c.num_as(2, "selvarinth_voice_play"));
      // Chosen before anything is sent, so a name that has no archive returns its error with no
      // request made.
      KZ3_TRY_READ(archive, selvarinth_voice_archive(name));
      SelvarinthRequest r;
      r.type = static_cast<uint8_t>(SelvReq::VoiceArchive);
      r.name = archive;
      KZ3_TRY(c.exec(r));
      // The same request is sent a second time with a new type, name and channel. The archive
      // request has to succeed first, or the voice is not asked for.
      r.type = static_cast<uint8_t>(SelvReq::VoicePlay);
      r.name = name;
      r.channel = channel;
      return c.exec(r);
    }
    case 1: {
      KZ3_TRY_READ(channel, c.num(1));
      SelvarinthRequest r;
      r.type = static_cast<uint8_t>(SelvReq::VoiceStop);
      r.channel = channel;
      return c.exec(r);
    }
    case 3: {
      if (!c.t.channel_active)
        return sys_missing_route(c.t, "the channel-activity service is not wired",
                                 Error::UnboundOperation);
      // Voices are watched on engine channel 4, the one after the three sound channels. The script
      // gets 1 while it plays and 0 otherwise.
      KZ3_TRY_READ(playing, c.t.channel_active(c.t.context, 4));
      return c.result32(playing ? 1 : 0);
    }
    default: return c.fail(kVoiceKind, {sub});
  }
}

// --- Display, graphics ----------------------------------------------------------------

// Holding button 6 ends a fade at once.
struct FadeStep {
  // The fade hands its callback a bare pointer only; through this struct fade_step reaches the
  // input service.
  EngineServiceTable* t;
};
EffectProgressAnswer fade_step(void* ctx) {
  EngineServiceTable& t = *static_cast<FadeStep*>(ctx)->t;
  if (!t.input_state) return {Error::UnboundOperation, 0};
  const Result<uint8_t> held = t.input_state(t.context, 6);
  if (!held.ok()) return {held.error, 0};
  // 1 lets the fade go on and 0 ends it.
  return {Error::None, static_cast<uint8_t>(held.value ? 0 : 1)};
}

Error display(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 1) return c.fail(kDisplayKind, {sub});
  // Whether parameter 1 is there matters as well as its value. For sub-function 0 it chooses
  // between hiding in that colour and showing, so a given 0 still hides. For 1 the fade is told
  // both the colour and whether it was given.
  const bool given = c.has(1);
  uint32_t colour = 0;
  if (given) {
    KZ3_TRY_READ(v, c.num(1));
    colour = v;
  }
  if (sub == 0) {
    if (given) return c.send(EngineCommandKind::HideDisplay, CmdValue{colour});
    return c.send(EngineCommandKind::ShowDisplay);
  }
  if (!c.d.exec)
    return sys_missing_route(c.t, "selvarinth's request executor is not wired",
                             Error::UnboundOperation);
  // step lives on this call's stack, so the fade must not keep the pointer after it returns.
  FadeStep step{&c.t};
  return selvarinth_display_fade(*c.d.exec, colour, given, 1000, {&step, fade_step});
}

// Parameters 1..4 as the inclusive corners of a rectangle (its size in 64
// bits: one that leaves the 32-bit range is refused).
Result<GfxRect> rect_params(Call& c) {
  uint32_t v[4];
  for (uint32_t i = 0; i < 4; ++i) {
    KZ3_TRY_READ(n, c.num(i + 1));
    v[i] = n;
  }
  const auto s = [](uint32_t n) { return static_cast<int32_t>(n); };
  // The corners are read as signed and both belong to the rectangle: 0 to 639 is a width of 640.
  // Reversed corners are not refused here: from 10 to 5 the width is -4 and is passed on.
  const int64_t w = int64_t{s(v[2])} - s(v[0]) + 1, h = int64_t{s(v[3])} - s(v[1]) + 1;
  if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX)
    return Error::CoordinateOverflow;
  return GfxRect{s(v[0]), s(v[1]), static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

Error pixel_fade(Call& c, bool masked) {
  KZ3_TRY_READ(rect, rect_params(c));
  uint32_t v[4];
  for (uint32_t i = 0; i < 4; ++i) {
    KZ3_TRY_READ(n, c.num(i + 5));
    v[i] = n;
  }
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(masked ? SelvReq::MaskedCrossfade : SelvReq::Crossfade);
  r.rect = rect;
  // Parameters 5 to 8 in order: the source, the point's x and y, and the destination.
  r.src = v[0];
  r.point = {static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2])};
  r.dst = v[3];
  if (masked) {
    // The mask colour is no parameter; it is read from a system variable, and only for the masked
    // form.
    KZ3_TRY_READ(mask, vm_sysvar_read(c.mem(), SysVar::MaskColor));
    r.colour = mask;
  }
  return c.exec(r);
}

Error darken(Call& c) {
  KZ3_TRY_READ(rect, rect_params(c));
  // The surface to darken comes from the DstSurface system variable; the script gives only the
  // rectangle.
  KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(SelvReq::BlendFill);
  r.rect = rect;
  r.slot = slot;
  r.colour = 0;
  r.alpha = 127;
  return c.exec(r);
}

Error blend_to(Call& c) {
  KZ3_TRY_READ(rect, rect_params(c));
  // Indexed by parameter number, so v[5] is parameter 5. The entries 0 to 4 stay 0 and unused, as
  // rect already holds parameters 1 to 4.
  uint32_t v[13] = {};
  for (uint32_t i = 5; i <= 12; ++i) {
    KZ3_TRY_READ(n, c.num(i));
    v[i] = n;
  }
  // Only a 640 by 480 blend is carried out, with parameters 6, 7, 9 and 10 at 0 and parameter 11
  // equal to 8. Any other form is reported and draws nothing.
  const bool supported = v[6] == 0 && v[7] == 0 && v[9] == 0 && v[10] == 0 && rect.w == 640 &&
                         rect.h == 480 && v[11] == v[8];
  if (!supported) return c.report(kBlendToParams, {});
  // Divides by 2048, then holds the result within 1 to 254: 262144 gives 128, 2047 gives 0 and so
  // 1, and 600000 gives 292 and so 254.
  uint32_t alpha = v[12] >> 11;
  alpha = alpha < 1 ? 1 : alpha > 254 ? 254 : alpha;
  return c.send(EngineCommandKind::Blend, CmdBlend{rect, v[5], {0, 0}, v[8], alpha});
}

Error graphics(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: return sys_common(c.t, 8, c.p);
    case 1: return sys_common(c.t, 9, c.p);
    case 2: return sys_common(c.t, 11, c.p);
    case 3: return sys_common(c.t, 12, c.p);
    case 4: return sys_common(c.t, 13, c.p);
    case 6: return sys_common(c.t, 14, c.p);
    case 5: {
      // The same driver, services and parameters under a report name of its own, so that a bad
      // parameter is reported for this operation and not for the whole graphics slot.
      Call named{c.d, c.t, c.p, "selvarinth_graphics_pixel_crossfade"};
      return pixel_fade(named, false);
    }
    case 9: {
      Call named{c.d, c.t, c.p, "selvarinth_graphics_pixel_crossfade_masked"};
      return pixel_fade(named, true);
    }
    case 11: {
      Call named{c.d, c.t, c.p, "selvarinth_graphics_darken"};
      return darken(named);
    }
    case 14: {
      Call named{c.d, c.t, c.p, "selvarinth_graphics_blend_to"};
      return blend_to(named);
    }
    default: return c.fail(kGraphicsKind, {sub});
  }
}

// --- Map ---------------------------------------------------------------------------------

struct MapRow {
  uint8_t command;  // 0xFF: not implemented
  // How many numbers the function takes. map stores them from args[0] on, so a larger count here
  // needs room in the request's args.
  uint8_t numbers;
  // Nonzero when parameter 1 is a string; the numbers then start at parameter 2.
  uint8_t name;
  uint8_t band;     // the status band follows
};
// By map function 0..25.
constexpr MapRow kMapRows[] = {
    {0, 0, 0, 0},    {1, 3, 0, 0},  {2, 0, 0, 0},  {0xFF, 0, 0, 0}, {3, 0, 0, 0},
    {4, 2, 0, 0},    {5, 0, 0, 0},  {6, 2, 0, 0},  {7, 0, 0, 1},    {8, 0, 0, 0},
    {9, 0, 0, 1},    {9, 0, 0, 1},  {10, 1, 0, 0}, {11, 0, 0, 0},   {12, 2, 0, 0},
    {13, 3, 0, 0},   {14, 0, 0, 0}, {15, 0, 0, 0}, {0xFF, 0, 0, 0}, {0xFF, 0, 0, 0},
    {16, 2, 0, 0},   {0xFF, 0, 0, 0}, {17, 2, 0, 0}, {0xFF, 0, 0, 0}, {18, 1, 1, 0},
    {19, 3, 1, 0},
};

// The status band: the bottom rows of the screen kept on slot 7, and the
// band's picture put back.
Error status_band(Call& c) {
  // The order matters: the screen's rows 448 to 479 are saved to slot 7 before the second copy
  // overwrites them.
  KZ3_TRY(c.send(EngineCommandKind::Copy, CmdCopy{{0, 448, 640, 32}, 0, {0, 1248}, 7}));
  return c.send(EngineCommandKind::Copy, CmdCopy{{0, 106, 640, 32}, 7, {0, 448}, 0});
}

Error map(Call& c) {
  KZ3_TRY_READ(n, c.num(0));
  // Refuses numbers past the table as well as the rows marked 0xFF, which are 3, 18, 19, 21 and
  // 23.
  if (n >= std::size(kMapRows) || kMapRows[n].command == 0xFF) return c.fail(kMapKind, {n});
  const MapRow row = kMapRows[n];
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(SelvReq::Map);
  r.map_command = row.command;
  // Parameter 0 was the function number. Function 25, for example, takes its name from parameter 1
  // and its three numbers from 2, 3 and 4.
  uint32_t at = 1;
  if (row.name) {
    KZ3_TRY_READ(name, c.str(1));
    r.name = name;
    at = 2;
  }
  for (uint32_t i = 0; i < row.numbers; ++i) {
    KZ3_TRY_READ(v, c.num(at + i));
    r.args[i] = v;
  }
  KZ3_TRY(c.exec(r));
  // The band is drawn only after the map request has succeeded, for functions 8, 10 and 11.
  return row.band ? status_band(c) : Error::None;
}

// --- Backlog, text measure, System 25 ---------------------------------------------------

Error backlog(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 4) return c.fail(kBacklogKind, {sub});
  uint32_t n = 0;
  // Only sub-function 4 has a parameter of its own; for the others n stays 0.
  if (sub == 4) {
    KZ3_TRY_READ(v, c.num(1));
    n = v;
  }
  if (!c.d.exec)
    return sys_missing_route(c.t, "selvarinth's request executor is not wired",
                             Error::UnboundOperation);
  const SelvAnswer a = selvarinth_backlog(*c.d.exec, sub, n);
  if (a.error != Error::None) return a.error;
  // 3 and 4 answer the script with a value. 0 to 2 leave the result variable as it was.
  return sub >= 3 ? c.result32(a.value) : Error::None;
}

Error text_measure(Call& c) {
  VmMemory& m = c.mem();
  const uint32_t mask = m.masks ? m.masks->masks[kFlagTextSkip] : kFlagUndefined;
  // With a mask of 0xFFFF the Flags variable is neither set before the measure nor cleared after
  // it.
  const bool masked = mask != 0xFFFF;
  if (masked) {
    KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
    KZ3_TRY(vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags | mask)));
  }
  KZ3_TRY(c.var32(11, 0));
  KZ3_TRY(sys_common(c.t, 23, c.p));
  if (!masked) return Error::None;
  // Flags is read again instead of being put back from the first read, so changes the shared
  // operation makes to other bits survive. The masked bit ends clear even if it was set before:
  // with mask 4, both 0x11 and 0x15 end as 0x11.
  KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
  return vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags & ~mask));
}

Error sys_25(Call& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub == 0) {
    c.d.sys_25 = 1;
    return Error::None;
  }
  // 1 and 3 clear the flag alike; 2 and numbers above 3 only produce a report and leave it
  // unchanged.
  if (sub == 1 || sub == 3) {
    c.d.sys_25 = 0;
    return Error::None;
  }
  return c.report(kSys25Sub, {sub});
}

// A wait of exactly one number 1 waits as long as one of 20.
Error wait(Call& c) {
  if (c.p.count == 1) {
    KZ3_TRY_READ(v, c.num(0));
    if (v == 1) {
      const uint32_t twenty = 20;  // the parameter's bytes, little-endian
      // The shared wait takes its time from the parameters, so the 20 is written over the 1 in
      // place. With two or more parameters a 1 stays as it is.
      std::memcpy(c.p.entries[0].value, &twenty, sizeof twenty);
    }
  }
  return sys_common(c.t, 19, c.p);
}

// The report names of System 0..26 ("" for the shared slots).
constexpr std::string_view kNames[27] = {
    "", "", "selvarinth_cursor", "selvarinth_anim", "selvarinth_savedata",
    "selvarinth_audio", "selvarinth_voice", "", "", "selvarinth_display",
    "selvarinth_graphics", "selvarinth_wait", "", "", "", "", "", "selvarinth_map", "",
    "selvarinth_backlog", "", "", "", "", "selvarinth_strlen", "selvarinth_sys_25",
    "selvarinth_sys_26"};

}  // namespace

Result<std::string_view> selvarinth_voice_archive(std::string_view name) {
  // An empty name takes the value 0xFF, which the test below sends to the first archive.
  uint8_t first = name.empty() ? 0xFF : static_cast<uint8_t>(name[0]);
  if (first >= 'a' && first <= 'z') first = static_cast<uint8_t>(first - 'a' + 'A');
  // Everything up to 'K' belongs here, digits included. After the folding to capitals, "m01" falls
  // in 'L' to 'R' and "s01" in the last group, which runs to 0x7F. First bytes 0x80 to 0xFE match
  // no archive and return the error.
  if (first == 0xFF || first <= 'K') return std::string_view("BSIDE.ARC");
  if (first <= 'R') return std::string_view("LSIDE.ARC");
  if (first <= 0x7F) return std::string_view("SSIDE.ARC");
  return Error::UndefinedCharacterCase;
}

// The pointers are stored as given, so what they point to must outlive the driver. A null exec or
// saves is accepted here and refused later by the calls that need it.
void selvarinth_driver_init(SelvarinthDriver& d, EngineServiceTable* services,
                            SelvarinthExecutor* exec, SaveBackend* saves) {
  d.services = services;
  d.exec = exec;
  d.saves = saves;
  d.request = selvarinth_exec_command;
}

Error selvarinth_system_call(SelvarinthDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  // 255 does nothing and succeeds. It has to be tested before the range check, which would refuse
  // it.
  if (n == 255) return Error::None;
  if (n >= std::size(kNames)) return Error::UnimplementedSystemCall;
  Call c{d, *t, p, kNames[n]};
  switch (n) {
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return sys_common(*t, 6, p);
    case 8: return sys_common(*t, 7, p);
    case 9: return display(c);
    case 10: return graphics(c);
    case 11: return wait(c);
    case 12: return sys_common(*t, 22, p);
    case 13: return sys_common(*t, 23, p);
    case 14: return sys_common(*t, 24, p);
    case 15: return sys_common(*t, 25, p);
    case 16: return sys_common(*t, 28, p);
    case 17: return map(c);
    case 18: return sys_common(*t, 26, p);
    case 19: return backlog(c);
    case 24: return text_measure(c);
    case 25: return sys_25(c);
    case 26: return c.fail(kSys26, {});
  }
  // 20 to 23 pass the range check but have no case, so they end here like the numbers past 26.
  return Error::UnimplementedSystemCall;
}

// The cast is unchecked: apart from null, the payload must point to a SelvarinthDriver.
Error selvarinth_system_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return selvarinth_system_call(*static_cast<SelvarinthDriver*>(payload), n, p);
}

}  // namespace kz3
