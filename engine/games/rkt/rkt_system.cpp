// games/rkt/rkt_system.cpp: the System handler of the rkt editions: the
// cursor, animation, audio, voice, sound-effect, display, graphics and
// backlog slots, the text measure, the edition numbers and the shared
// System operations it hands on.
#include <algorithm>

#include "games/rkt/rkt_private.h"

namespace kz3 {
namespace {

Error cursor(RktCall& c) {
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
    case 4: return c.send(EngineCommandKind::DefaultCursor);
    case 5:
      KZ3_TRY(c.result16(0));
      return c.var16(25, 0);
    default: return Error::None;
  }
}

Error anim(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  KZ3_TRY_READ(p1, c.opt(1));
  KZ3_TRY_READ(p2, c.opt(2));
  const uint32_t slot = p1 * 10u + p2;  // wraps as the scripts expect
  switch (sub) {
    case 0: return c.send(EngineCommandKind::StartStream, CmdPair{slot, slot});
    case 1: return c.send(EngineCommandKind::StartSlot, CmdValue{slot});
    case 2: return c.send(EngineCommandKind::StopSlotAtHalt, CmdValue{slot});
    case 3: return c.send(EngineCommandKind::StopSlot, CmdValue{slot});
    case 4: {
      RktRequest r;
      r.type = RktReq::AnimRun;
      r.slot = slot;
      return c.exec(r);
    }
    case 5:
    case 6:
    case 7: return c.send(EngineCommandKind::StopAllAtHalt);
    case 8:
    case 9: return c.request(RktReq::AnimRebase);
    default: return Error::None;
  }
}

// 32-bit variable 18 = 1 while mixer channel `channel` plays, else 0.
Error result_playing(RktCall& c, uint64_t channel) {
  if (channel > 5) return Error::InvalidAudioChannel;
  if (!c.t.channel_active)
    return sys_missing_route(c.t, "the channel-activity service is not wired",
                             Error::UnboundOperation);
  KZ3_TRY_READ(playing, c.t.channel_active(c.t.context, static_cast<uint32_t>(channel)));
  return c.result32(playing ? 1 : 0);
}

Error play_bgm(RktCall& c, std::string_view name) {
  return c.send(EngineCommandKind::PlayMusic, CmdText{name.data(), name.size(), 1});
}

// Keeps at most `size` - 1 bytes of `name` with a zero byte.
void remember(char* out, size_t size, std::string_view name) {
  const size_t n = std::min(name.size(), size - 1);
  std::memcpy(out, name.data(), n);
  std::memset(out + n, 0, size - n);
}

Error audio(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      if (!c.has_string(1)) return Error::None;
      KZ3_TRY_READ(name, c.str(1));
      return play_bgm(c, name);
    }
    case 1: return c.send(EngineCommandKind::StopChannel, CmdValue{0});
    case 2:
    case 3:
      return c.send(EngineCommandKind::ChannelVolumeChange,
                    CmdVolumeChange{0, -5000, 3000, 0, 1, static_cast<uint8_t>(sub == 3)});
    case 4: {
      if (!c.has_string(1)) return Error::None;
      KZ3_TRY_READ(name, c.str(1));
      remember(c.d.bgm_name, kRktBgmName, name);
      c.d.bgm_pending = 1;
      return Error::None;
    }
    case 5:
      if (!c.d.bgm_pending) return Error::None;
      KZ3_TRY(play_bgm(c, c.d.bgm_name));
      c.d.bgm_pending = 0;
      return Error::None;
    case 6: return result_playing(c, 0);
    default: return Error::None;
  }
}

Error play_voice(RktCall& c, std::string_view name, uint8_t wait) {
  RktRequest r;
  r.type = RktReq::VoicePlay;
  r.name = name;
  r.wait = wait;
  return c.exec(r);
}

Error voice(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0:
    case 2: {
      if (!c.has_string(1)) return Error::None;
      KZ3_TRY_READ(name, c.str(1));
      return play_voice(c, name, sub == 2 ? 1 : 0);
    }
    case 1: return c.request(RktReq::VoiceStop);
    case 3: {
      if (!c.has_string(1)) return Error::None;
      KZ3_TRY_READ(name, c.str(1));
      remember(c.d.voice_name, kRktVoiceName, name);
      c.d.voice_pending = 1;
      return Error::None;
    }
    case 4:
      if (!c.d.voice_pending) return Error::None;
      KZ3_TRY(play_voice(c, c.d.voice_name, 0));
      c.d.voice_pending = 0;
      return Error::None;
    case 5: return result_playing(c, 4);
    default: return Error::None;
  }
}

Error se(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  switch (sub) {
    case 0: {
      if (!c.has_string(1)) return Error::None;
      KZ3_TRY_READ(name, c.str(1));
      KZ3_TRY_READ(channel, c.opt(2));
      return c.send(EngineCommandKind::PlaySound, CmdText{name.data(), name.size(), channel});
    }
    case 1:
    case 2:
    case 3: {
      KZ3_TRY_READ(channel, c.opt(1));
      RktRequest r;
      r.channel = channel;
      if (sub == 1) {
        r.type = RktReq::SeStop;
      } else {
        r.type = RktReq::SeFade;
        r.volume = -5000;
        r.duration = 2000;
        r.stop = 1;
        r.wait = sub == 3 ? 1 : 0;
      }
      return c.exec(r);
    }
    case 4: {
      // One above the channel the other sub-functions use, as the scripts
      // were made against; summed without wrap-around.
      KZ3_TRY_READ(channel, c.opt(1));
      return result_playing(c, uint64_t{channel} + 2);
    }
    default: return Error::None;
  }
}

Error load_image(RktCall& c, uint32_t at) {
  if (!c.has_string(at)) return Error::None;
  KZ3_TRY_READ(name, c.str(at));
  KZ3_TRY_READ(slot, vm_sysvar_read(c.mem(), SysVar::DstSurface));
  if (!c.t.asset_load || !c.t.cg_load || !c.t.asset_release)
    return sys_missing_route(c.t, "the engine's image loader is not wired",
                             Error::UnboundOperation);
  return _sys_load_image(c.t, name, slot, 1);
}

Error display(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub <= 1 && c.has(1)) {
    KZ3_TRY_READ(colour, c.num(1));
    RktRequest r;
    r.type = RktReq::FillSlot;
    r.slot = c.window();
    r.colour = colour;
    r.show = 1;
    return c.exec(r);
  }
  if (sub <= 3) return c.show_window();
  return c.request(RktReq::RefreshScreen);
}

// The inclusive rectangle x1, y1, x2, y2 of p1..p4.
GfxRect corners(uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2) {
  const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
  return {s(x1), s(y1), static_cast<int32_t>(x2 - x1 + 1), static_cast<int32_t>(y2 - y1 + 1)};
}

// p1 .. pn into v[1 .. n], each reported when missing.
Error numbers(RktCall& c, uint32_t* v, uint32_t n) {
  for (uint32_t i = 1; i <= n; ++i) {
    KZ3_TRY_READ(x, c.num(i));
    v[i] = x;
  }
  return Error::None;
}

Error graphics(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
  switch (sub) {
    case 0:
    case 8: return sys_common(c.t, 8, c.p);
    case 1:
    case 9: return sys_common(c.t, 10, c.p);
    case 2:
    case 10: return sys_common(c.t, 11, c.p);
    case 3: return sys_common(c.t, 12, c.p);
    case 4: return sys_common(c.t, 13, c.p);
    case 5: return sys_common(c.t, 14, c.p);
    case 6:
    case 14: {
      if (c.p.count < 13) return sys_common(c.t, 15, c.p);
      uint32_t v[13] = {};
      KZ3_TRY(numbers(c, v, 12));
      RktRequest r;
      r.type = RktReq::Blend;
      r.rect = corners(v[1], v[2], v[3], v[4]);
      r.src = v[5];
      r.point_b = {s(v[6]), s(v[7])};
      r.src_b = v[8];
      r.point = {s(v[9]), s(v[10])};
      r.dst = v[11];
      r.level = (v[12] & 0x8000) ? 0 : (v[12] & 0x7FFF) < 255 ? static_cast<uint8_t>(v[12]) : 255;
      return c.exec(r);
    }
    case 7: {
      uint32_t v[9] = {};
      KZ3_TRY(numbers(c, v, 8));
      RktRequest r;
      r.type = RktReq::MaskedBlend;
      r.rect = corners(v[1], v[2], v[3], v[4]);
      r.src = v[5];
      r.point = {s(v[6]), s(v[7])};
      r.dst = v[8];
      return c.exec(r);
    }
    case 11:
    case 12:
    case 13: return c.request(RktReq::RefreshScreen);
    default: return Error::None;
  }
}

Error backlog(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 5) return Error::None;
  if (!c.d.exec)
    return sys_missing_route(c.t, "the rkt request executor is not wired", Error::UnboundOperation);
  uint32_t argument = 0;
  if (sub == 4 || sub == 5) {
    KZ3_TRY_READ(n, c.num(1));
    argument = n;
  }
  const RktBacklogAnswer a = rkt_backlog(*c.d.exec, sub, argument);
  if (a.error != Error::None) return a.error;
  if (sub == 3 || sub == 4) return c.result32(a.value);
  if (sub == 5) return c.result16(a.value);
  return Error::None;
}

// Slot 20: the far call's text measured instead of drawn.
Error text_length(RktCall& c) {
  VmMemory& m = c.mem();
  const uint32_t mask = m.masks ? m.masks->masks[kFlagTextSkip] : kFlagUndefined;
  const bool measure = mask != kFlagUndefined;
  if (measure) {
    KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
    KZ3_TRY(vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags | mask)));
  }
  KZ3_TRY(c.result32(0));
  KZ3_TRY(sys_common(c.t, 23, c.p));
  if (!measure) return Error::None;
  KZ3_TRY_READ(flags, vm_sysvar_read(m, SysVar::Flags));
  return vm_sysvar_write(m, SysVar::Flags, static_cast<uint16_t>(flags & ~mask));
}

Error ime(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub >= 2 && sub <= 4) return c.result16(0);
  return Error::None;
}

Error img_ex(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  return sub == 0 ? load_image(c, 1) : Error::None;
}

Error ini(RktCall& c) {
  KZ3_TRY_READ(function, c.num_as(0, "rkt_ini"));
  if (function != 0) return Error::None;
  KZ3_TRY_READ(v, c.opt(3));
  return c.result16(v & 0xFFFF);
}

Error cps(RktCall& c) {
  KZ3_TRY_READ(function, c.num_as(0, "rkt_cps"));
  switch (function) {
    case 12:
    case 15: return c.result16(0);
    case 13:
      KZ3_TRY(c.var16(23, 0));
      return c.var16(24, 0);
    case 14: return c.request(RktReq::RefreshScreen);
    default: return Error::None;
  }
}

Error moriv2_map(RktCall& c) {
  KZ3_TRY_READ(function, c.num_as(0, "moriv2_map"));
  if (function == 16 || function == 25) return c.result16(0);
  if (function == 26) return c.result32(0);
  return Error::None;
}

// The report names of slots 0..30 ("" for the slots without one).
constexpr std::string_view kNames[31] = {
    "", "", "rkt_cursor", "rkt_anim", "rkt_savedata", "rkt_audio", "rkt_voice", "rkt_se",
    "rkt_file", "", "rkt_display", "rkt_graphics", "", "", "", "", "", "", "", "rkt_backlog",
    "", "", "rkt_ime", "", "", "rkt_img_ex", "rkt_messkip", "", "", "", ""};

}  // namespace

Error rkt_system_call(RktDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  if (n > 30) return Error::None;
  RktCall c{d, *t, p, kNames[n]};
  const uint8_t game = c.game();
  switch (n) {
    case 0: return sys_common(*t, 2, p);
    case 1: return sys_common(*t, 3, p);
    case 2: return cursor(c);
    case 3: return anim(c);
    case 4: return rkt_savedata(c);
    case 5: return audio(c);
    case 6: return voice(c);
    case 7: return se(c);
    case 8: return rkt_file(c);
    case 9: return load_image(c, 0);
    case 10: return display(c);
    case 11: return graphics(c);
    case 12: return sys_common(*t, 19, p);
    case 13: return sys_common(*t, 22, p);
    case 14: return sys_common(*t, 23, p);
    case 15: return sys_common(*t, 24, p);
    case 16: return sys_common(*t, 25, p);
    case 17: return sys_common(*t, 28, p);
    case 18: return sys_common(*t, 26, p);
    case 19: return backlog(c);
    case 20: return text_length(c);
    case 21: return Error::None;
    case 22: return ime(c);
    case 23: return c.result16(0);
    case 24: return c.request(RktReq::RefreshScreen);
    case 25: return img_ex(c);
    case 26: return rkt_messkip(c);
    case 27: return game == 20 ? ini(c) : cps(c);
    case 28: return game == 20 ? Error::None : ini(c);
    case 29: return game == 20 ? c.ticks_to(kSysResultVar) : Error::None;
    case 30:
      if (game == 20) return Error::None;
      if (game == 21 && p.count > 0) return moriv2_map(c);
      return c.ticks_to(kSysResultVar);
  }
  return Error::None;
}

Error rkt_system_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return rkt_system_call(*static_cast<RktDriver*>(payload), n, p);
}

}  // namespace kz3
