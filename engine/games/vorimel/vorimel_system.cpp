// games/vorimel/vorimel_system.cpp: the System handler of the vorimel family: slot
// dispatch, cursor, audio, voice, display, backlog, overlay parts and
// timers, the movie query and sirenhal's file slot. Saves, animation,
// graphics and text input live in their own files.
#include <array>

#include "games/vorimel/vorimel_private.h"

#include "core/ascii.h"

namespace kz3 {
namespace {

// The report name of each slot; the per-game names of slots 7, 22 and 24.
std::string_view slot_name(VorimelFlavor f, uint32_t n) {
  // The name labels parameter reads made through the call record. Slot 7 gets its name under every
  // flavour, but only sirenhal uses the record there; the others pass straight to sys_common.
  switch (n) {
    case 2: return "vorimel_cursor";
    case 3: return "vorimel_anim";
    case 4: return "vorimel_savedata";
    case 5: return "vorimel_audio";
    case 6: return "vorimel_voice";
    case 7: return "sirenhal_file";
    case 9: return "vorimel_display";
    case 10: return "vorimel_graphics";
    case 19: return "vorimel_backlog";
    case 22:
      switch (f) {
        case VorimelFlavor::Vorimel: return "vorimel_sys22";
        case VorimelFlavor::Tesparole: return "tesparole_timer";
        case VorimelFlavor::Sirenhal: return "sirenhal_timer";
      }
      // Reached only if the flavour holds a value outside the enumerators.
      return "vorimel_sys22";
    case 23: return "vorimel_ime";
    case 24:
      switch (f) {
        case VorimelFlavor::Vorimel: return "vorimel_ruby";
        case VorimelFlavor::Tesparole: return "tesparole_movie";
        case VorimelFlavor::Sirenhal: return "sirenhal_movie";
      }
      return "vorimel_ruby";
    default: return "vorimel_system";
  }
}

// Has internal linkage, so it does not clash with the helper of the same name in
// vorimel_slots.cpp.
VorimelRequest request(VorimelOp op) {
  VorimelRequest r;
  r.op = op;
  return r;
}

// Sub-functions 0 to 3 are shared; 4 sets the family's own cursor. Every path that leaves the
// flavour switch by break restores the default cursor.
Error cursor(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub <= 3) return sys_cursor_basic(c.t, sub, c.p, c.name);
  if (sub != 4) return Error::None;
  VorimelRequest r = request(VorimelOp::CursorSet);
  // Tesparole keeps this first value; vorimel replaces it with its parameter.
  r.first = 127;
  switch (c.d.row->flavor) {
    case VorimelFlavor::Vorimel: {
      KZ3_TRY_READ(n, c.num(1));
      if (n == 0) break;
      r.first = n;
      r.frames = 2;
      return c.exec(r);
    }
    case VorimelFlavor::Tesparole: {
      KZ3_TRY_READ(n, c.opt(1));
      if (n == 0) break;
      // For tesparole, 2 selects three frames and any other non-zero number one.
      r.frames = n == 2 ? 3 : 1;
      return c.exec(r);
    }
    // Sirenhal reads no parameter and goes straight to the default cursor.
    case VorimelFlavor::Sirenhal: break;
  }
  return c.command(VorimelCommand(vcmd::DefaultCursor).c);
}

// Keeps at most cap - 1 bytes and zeroes the rest, so the buffer always ends in a NUL and no tail
// of an older name remains: a 20-byte name in a 16-byte buffer keeps 15. The capacity must be at
// least 1, since cap - 1 is unsigned.
void store_name(char* dst, size_t cap, std::string_view name) {
  const size_t n = name.size() < cap - 1 ? name.size() : cap - 1;
  std::memcpy(dst, name.data(), n);
  std::memset(dst + n, 0, cap - n);
}

Error play_bgm(VorimelCall& c, std::string_view name) {
  return c.command(vorimel_play_command(vcmd::PlayMusic, name, 1));
}

// Always channel 0 with a fixed volume, duration and stop flag; the two fade operations differ
// only in wait.
Error bgm_fade(VorimelCall& c, uint8_t wait) {
  return c.command(vorimel_fade_command(0, -5000, 3000, 1, wait));
}

// Uses the same volume, duration and stop values as bgm_fade, but goes to the game's executor with
// a channel chosen by the script.
Error se_fade(VorimelCall& c, uint8_t wait) {
  KZ3_TRY_READ(n, c.opt(1));
  VorimelRequest r = request(VorimelOp::SeFade);
  r.volume = -5000;
  r.duration = 3000;
  r.channel = n;
  r.stop = 1;
  r.wait = wait;
  return c.exec(r);
}

Error se_stop(VorimelCall& c) {
  KZ3_TRY_READ(n, c.opt(1));
  VorimelRequest r = request(VorimelOp::SeStop);
  r.channel = n;
  return c.exec(r);
}

Error se_play(VorimelCall& c) {
  KZ3_TRY_READ(name, c.str(1));
  KZ3_TRY_READ(n, c.opt(2));
  return c.command(vorimel_play_command(vcmd::PlaySound, name, n));
}

// There is one pending sound, so a second store replaces the first. PlayStoredSe and PlayStoredBgm
// consume it.
Error store_sound(VorimelCall& c) {
  KZ3_TRY_READ(name, c.str(1));
  store_name(c.d.state.pending_sound, sizeof c.d.state.pending_sound, name);
  // A separate flag marks the sound as stored, so an empty name still counts.
  c.d.state.pending_sound_set = 1;
  return Error::None;
}

// The sound slot's operations; each flavour numbers them its own way.
enum class SoundOp : uint8_t {
  // None stands for a sub-function number beyond the table.
  None, PlayBgm, StopBgm, FadeBgm, FadeBgmWait, PlaySe, StopSe, FadeSe, FadeSeWait,
  StoreSound, PlayStoredSe, PlayStoredBgm,
};
using SoundOps = std::array<SoundOp, 10>;
// The position in the table is the sub-function number, so the order must not change: 4 plays a
// sound effect here but stores a name in the table below.
constexpr SoundOps kVorimelSound = {
    SoundOp::PlayBgm, SoundOp::StopBgm, SoundOp::FadeBgm,    SoundOp::FadeBgmWait,
    SoundOp::PlaySe,  SoundOp::StopSe,  SoundOp::FadeSe,     SoundOp::FadeSeWait,
    SoundOp::StoreSound, SoundOp::PlayStoredSe};
// Serves sirenhal as well. Its stored name is played as music by 5, whereas vorimel plays it as a
// sound effect by 9.
constexpr SoundOps kTesparoleSound = {
    SoundOp::PlayBgm,    SoundOp::StopBgm,       SoundOp::FadeBgm, SoundOp::FadeBgmWait,
    SoundOp::StoreSound, SoundOp::PlayStoredBgm, SoundOp::PlaySe,  SoundOp::StopSe,
    SoundOp::FadeSe,     SoundOp::FadeSeWait};

const SoundOps& sound_ops(VorimelFlavor f) {
  switch (f) {
    case VorimelFlavor::Vorimel: return kVorimelSound;
    case VorimelFlavor::Tesparole:
    case VorimelFlavor::Sirenhal: return kTesparoleSound;
  }
  return kVorimelSound;
}

Error audio(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  VorimelState& s = c.d.state;
  // A view into the state's buffer, not a copy, so the stored bytes must stay put until the play
  // command has been sent.
  const std::string_view pending = vm_cstr_slice(s.pending_sound, sizeof s.pending_sound);
  const SoundOps& ops = sound_ops(c.d.row->flavor);
  // The bounds test comes first because the number is the script's and the table has ten entries.
  switch (sub < ops.size() ? ops[sub] : SoundOp::None) {
    case SoundOp::None: return Error::None;
    case SoundOp::PlayBgm: {
      KZ3_TRY_READ(name, c.str(1));
      return play_bgm(c, name);
    }
    case SoundOp::StopBgm: return c.command(VorimelCommand(vcmd::StopChannel).f(0, 0).c);
    case SoundOp::FadeBgm: return bgm_fade(c, 0);
    case SoundOp::FadeBgmWait: return bgm_fade(c, 1);
    case SoundOp::PlaySe: return se_play(c);
    case SoundOp::StopSe: return se_stop(c);
    case SoundOp::FadeSe: return se_fade(c, 0);
    case SoundOp::FadeSeWait: return se_fade(c, 1);
    case SoundOp::StoreSound: return store_sound(c);
    case SoundOp::PlayStoredSe: {
      // The parameter is read before the flag is tested, so a bad one is reported even when no
      // sound is stored.
      KZ3_TRY_READ(n, c.opt(1));
      if (!s.pending_sound_set) return Error::None;
      KZ3_TRY(c.command(vorimel_play_command(vcmd::PlaySound, pending, n)));
      // Cleared only after the command succeeded; after a failure the sound stays pending and can
      // be played again.
      s.pending_sound_set = 0;
      return Error::None;
    }
    case SoundOp::PlayStoredBgm:
      if (!s.pending_sound_set) return Error::None;
      KZ3_TRY(play_bgm(c, pending));
      s.pending_sound_set = 0;
      return Error::None;
  }
  return Error::None;
}

// Whether a mask of `flags` holds: 0xFFFF always, else a shared bit.
Result<bool> mask_holds(VorimelCall& c, uint32_t mask) {
  // The undefined mask holds without reading the flags. Otherwise one common bit is enough: flags
  // 6 and mask 4 hold, while mask 0 never does.
  if (mask == kFlagUndefined) return true;
  KZ3_TRY_READ(flags, vm_sysvar_read(c.mem(), SysVar::Flags));
  return (flags & mask) != 0;
}

// Single way to the backlog ring for both the voice and backlog slots. The hook, the executor
// context and the ring in it must all be present, or the call reports a missing route.
Error backlog(VorimelCall& c, uint32_t op, uint32_t arg, uint32_t* value) {
  VorimelExecContext* x = c.d.exec_context;
  if (!c.d.backlog_hook || !x || !x->backlog)
    return sys_missing_route(c.t, "the backlog ring of the vorimel family is not wired",
                             Error::UnboundOperation);
  const BacklogOpResult r = c.d.backlog_hook(*x->backlog, x->log, op, arg);
  // The value is handed over even when the operation failed, so callers check the error first.
  if (value) *value = r.value;
  return r.error;
}

Error voice_play(VorimelCall& c, std::string_view name, uint8_t wait) {
  VorimelRequest r = request(VorimelOp::VoicePlay);
  r.name = name;
  r.channel = 0;
  r.wait = wait;
  return c.exec(r);
}

Error voice(VorimelCall& c) {
  const FlagMaskTable* masks = c.mem().masks;
  // Without a mask table both masks are undefined, and mask_holds then lets everything through.
  const uint32_t enable = masks ? masks->voice_enable : kFlagUndefined;
  const uint32_t record = masks ? masks->voice_backlog : kFlagUndefined;
  KZ3_TRY_READ(enabled, mask_holds(c, enable));
  // The gate comes before the sub-function is read: with voices disabled the whole slot does
  // nothing, and sub-functions 4 and 5 leave their result variable untouched.
  if (!enabled) return Error::None;
  KZ3_TRY_READ(sub, c.sub());
  const VorimelFlavor f = c.d.row->flavor;
  VorimelState& s = c.d.state;
  // Plays the stored voice once. The flag drops only after the request succeeded, and *played
  // tells the caller whether there was one.
  auto play_pending = [&](uint8_t wait, bool* played) -> Error {
    *played = false;
    if (!s.pending_voice_set) return Error::None;
    const std::string_view name = vm_cstr_slice(s.pending_voice, sizeof s.pending_voice);
    KZ3_TRY(voice_play(c, name, wait));
    s.pending_voice_set = 0;
    *played = true;
    return Error::None;
  };
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(name, c.str(1));
      // In sub-function 0 only sirenhal asks the record mask; the other flavours always send the
      // backlog operation. Sub-function 3 asks it for every flavour.
      bool mark = true;
      if (f == VorimelFlavor::Sirenhal) {
        KZ3_TRY_READ(holds, mask_holds(c, record));
        mark = holds;
      }
      // Sent before the voice, so a backlog failure keeps the voice from starting.
      if (mark) KZ3_TRY(backlog(c, 6, 0, nullptr));
      return voice_play(c, name, 0);
    }
    case 1: return c.command(VorimelCommand(vcmd::StopChannel).f(0, 4).c);
    case 2: {
      KZ3_TRY_READ(name, c.str(1));
      return voice_play(c, name, 1);
    }
    case 3: {
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(holds, mask_holds(c, record));
      if (holds) KZ3_TRY(backlog(c, 6, 0, nullptr));
      store_name(s.pending_voice, sizeof s.pending_voice, name);
      s.pending_voice_set = 1;
      return Error::None;
    }
    case 4: {
      bool played = false;
      KZ3_TRY(play_pending(0, &played));
      // Only sirenhal reports whether a stored voice was played.
      if (f == VorimelFlavor::Sirenhal) return c.result32(played ? 1 : 0);
      return Error::None;
    }
    case 5: {
      // The number means two things: vorimel plays the stored voice with wait set, the others ask
      // whether channel 4, the one sub-function 1 stops, is active.
      if (f == VorimelFlavor::Vorimel) {
        bool played = false;
        return play_pending(1, &played);
      }
      if (!c.t.channel_active)
        return sys_missing_route(c.t, "the channel-active query is not wired",
                                 Error::UnboundOperation);
      KZ3_TRY_READ(active, c.t.channel_active(c.t.context, 4));
      return c.result32(active ? 1 : 0);
    }
    default: return Error::None;
  }
}

Error display(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  switch (sub) {
    case 0:
      // The presence of the parameter decides, not its value: colour 0 still hides the display.
      if (c.has(1)) {
        KZ3_TRY_READ(colour, c.num(1));
        return c.command(VorimelCommand(vcmd::HideDisplay).f(0, colour).c);
      }
      return c.command(VorimelCommand(vcmd::ShowDisplay).c);
    case 1: {
      // Starts as a fade-in and becomes a fade-out to a colour when parameter 1 is present; the
      // duration is the same either way.
      VorimelRequest r = request(VorimelOp::DisplayFadeIn);
      r.duration = 250;
      if (c.has(1)) {
        KZ3_TRY_READ(colour, c.num(1));
        r.op = VorimelOp::DisplayFadeOut;
        r.colour = colour;
      }
      return c.exec(r);
    }
    default: return Error::None;
  }
}

Error backlog_slot(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  uint32_t op = sub;
  // Tesparole's 6 is sent as operation 0. For the others it is refused like any number above 5, so
  // a script cannot reach through this slot the operation 6 that the voice slot sends.
  if (sub == 6 && c.d.row->flavor == VorimelFlavor::Tesparole) op = 0;
  else if (sub > 5) return Error::None;
  uint32_t arg = 0;
  if (sub == 4 || sub == 5) {
    KZ3_TRY_READ(a, c.num(1));
    arg = a;
  } else {
    KZ3_TRY_READ(a, c.opt(1));
    arg = a;
  }
  uint32_t value = 0;
  KZ3_TRY(backlog(c, op, arg, &value));
  // Switches on the script's number, not on op. Only 3 to 5 set a result, and 5 uses the 16-bit
  // one.
  switch (sub) {
    case 3:
    case 4: return c.result32(value);
    case 5: return c.result16(value);
    default: return Error::None;
  }
}

// Serves vorimel and sirenhal. Vorimel ends every successful call with a ScreenDirty request, even
// one with a part or sub-function out of range; sirenhal never sends it.
Error parts(VorimelCall& c) {
  const bool vorimel = c.d.row->flavor == VorimelFlavor::Vorimel;
  KZ3_TRY_READ(sub, c.sub());
  KZ3_TRY_READ(i, c.opt(1));
  const VorimelRequest dirty = request(VorimelOp::ScreenDirty);
  if (i >= kVorimelParts || sub > 3) return vorimel ? c.exec(dirty) : Error::None;
  VorimelState& s = c.d.state;
  bool update = false;
  switch (sub) {
    case 0: {
      KZ3_TRY_READ(value, c.opt(2));
      // Defining a part again also hides it, and no overlay update is sent for that.
      s.part_value[i] = value;
      s.part_visible[i] = 0;
      s.part_defined[i] = 1;
      break;
    }
    case 1:
      // Only a real change asks for an update: showing an undefined or already visible part does
      // nothing, and hiding below works the same way.
      if (s.part_defined[i] && !s.part_visible[i]) {
        s.part_visible[i] = 1;
        update = true;
      }
      break;
    case 2:
      if (s.part_defined[i] && s.part_visible[i]) {
        s.part_visible[i] = 0;
        update = true;
      }
      break;
    default:
      // Sub-function 3 changes no state and refreshes the overlay only if the part is visible.
      update = s.part_visible[i] != 0;
      break;
  }
  // The overlay update goes before ScreenDirty, and its failure ends the call.
  if (update) KZ3_TRY(c.exec(request(VorimelOp::OverlayUpdate)));
  return vorimel ? c.exec(dirty) : Error::None;
}

Error timers(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  KZ3_TRY_READ(i, c.opt(1));
  // Timers are numbered 0 to 7; a higher number is ignored without an error.
  if (i > 7) return Error::None;
  if (sub == 1) c.d.state.timer_enabled[i] = 1;
  else if (sub == 0 || sub == 2) c.d.state.timer_enabled[i] = 0;
  return Error::None;
}

Error movie(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  // The query always answers 0; the other sub-functions leave the result alone.
  if (sub == 2) return c.result16(0);
  return Error::None;
}

Error sirenhal_file(VorimelCall& c) {
  KZ3_TRY_READ(sub, c.sub());
  if (sub != 0) return Error::None;
  KZ3_TRY_READ(name, c.str(1));
  KZ3_TRY_READ(offset, c.num(2));
  GameVmState& vm = *c.t.vm;
  // The extension is matched without regard to case, so "A.MES" takes this path too.
  const bool mes = ascii_ends_with_any_case(name, ".mes");
  if (mes && vm.services.open_file) {
    LoadedFile f;
    KZ3_TRY(vm.services.open_file(vm.services.context, 0, name, &f));
    if (f.found) {
      const Error e = vm_memory_copy_file(vm, f, offset);
      // The file is released even when the copy failed, and the copy's error is then the one
      // returned.
      const Error r = vm.services.release_file ? vm.services.release_file(vm.services.context, f)
                                               : Error::None;
      return e != Error::None ? e : r;
    }
  }
  // Taken for other extensions, when no open_file service is set, and when the service did not
  // find the file.
  return vm_load_data_file(vm, name, offset);
}

Error system_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services));
  // Only numbers past the last slot are an error; the gaps 17 and 20 succeed and do nothing.
  if (n > 24) return Error::UnimplementedSystemCall;
  const VorimelFlavor f = d.row->flavor;
  // The record holds references to the driver, services and parameters, so it must not outlive
  // this call.
  VorimelCall c{d, *t, p, slot_name(f, n)};
  switch (n) {
    // The shared operations have their own numbering, so the slot number is translated: slot 0 is
    // operation 2, slot 18 is 26.
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return vorimel_anim(c);
    case 4: return vorimel_savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7:
      if (f == VorimelFlavor::Sirenhal) return sirenhal_file(c);
      return sys_common(*t, 5, p);
    case 8: return sys_common(*t, 7, p);
    case 9: return display(c);
    case 10: return vorimel_graphics(c);
    case 11: return sys_common(*t, 19, p);
    case 12: return sys_common(*t, 22, p);
    case 13: return sys_common(*t, 23, p);
    case 14: return sys_common(*t, 24, p);
    case 15: return sys_common(*t, 25, p);
    case 16: return sys_common(*t, 28, p);
    case 18: return sys_common(*t, 26, p);
    case 19: return backlog_slot(c);
    case 21: return sys_common(*t, 27, p);
    case 22:
      if (f == VorimelFlavor::Tesparole) return timers(c);
      return parts(c);
    case 23: return vorimel_ime(c);
    case 24:
      if (f == VorimelFlavor::Vorimel) return Error::None;
      return movie(c);
    default: return Error::None;  // 17 and 20: util_noop
  }
}

}  // namespace

// The three entry points are the same call: behaviour follows the flavour in the driver's row, not
// the function chosen.
Error vorimel_system_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  return system_call(d, n, p);
}
Error tesparole_system_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  return system_call(d, n, p);
}
Error sirenhal_system_call(VorimelDriver& d, uint32_t n, VmParams& p) {
  return system_call(d, n, p);
}

Result<std::string_view> vorimel_vm_cstring(const VmMemory& m, uint64_t offset) {
  if (offset >= m.size) return Error::OutOfBounds;
  // The search stops at the smaller of the actual size and kVmMemorySize, so an offset inside a
  // larger memory can still be out of bounds.
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  if (offset >= limit) return Error::OutOfBounds;
  const auto* start = m.image + offset;
  const void* nul = std::memchr(start, 0, static_cast<size_t>(limit - offset));
  if (!nul) return Error::UnterminatedString;
  // The view points into VM memory and is not a copy: a later write there changes it, so callers
  // must finish with the string before overwriting it.
  return std::string_view(reinterpret_cast<const char*>(start),
                          static_cast<size_t>(static_cast<const uint8_t*>(nul) - start));
}

}  // namespace kz3
