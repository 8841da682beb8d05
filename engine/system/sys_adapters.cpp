// system/sys_adapters.cpp: the request adapters of two families: the tavernoki
// services (driver requests, channel activity, sound setting, clock, one
// engine frame) with the family's two audio operations, and the status
// panel of the glimt2 map screen drawn from VM values.
#include <cstdint>
#include <cstring>

#include "gfx/gfx_command.h"
#include "system/sys.h"

namespace kz3 {
namespace {

// A null record, or one not aligned to 8 bytes, is the caller's mistake.
bool usable(const TavernokiServiceRecord* r) {
  // The service pointer is read only after the null and alignment tests pass, and code behind this
  // check dereferences r->services without testing it again.
  return r != nullptr && reinterpret_cast<uintptr_t>(r) % 8 == 0 && r->services != nullptr;
}

// The array reference fixes the request at exactly 40 bytes at compile time. An unset request
// callback is reported to the host through the service table, which is why usable must pass first.
Error post(TavernokiServiceRecord* r, const uint8_t (&request)[40]) {
  if (!usable(r)) return Error::InvalidArgument;
  if (!r->request) return sys_missing_route(*r->services, "the tavernoki driver requests are not built",
                                            Error::Unimplemented);
  return r->request(r->user, request);
}

// Copying through memcpy lets a value land at any byte offset of a request without alignment or
// aliasing trouble; the bytes keep the machine's own order.
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
void put64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

constexpr uint8_t kDriverRequestKind = 3;

// The text is exactly 12 characters, eight asterisks plus .WAV, so the copy leaves out the
// literal's terminating zero and matches the stored length.
TavernokiChannelName idle_name() {
  TavernokiChannelName n;
  std::memcpy(n.name, "********.WAV", 12);
  n.length = 12;
  return n;
}

}  // namespace

// Here the two 64-bit values take bytes 0 to 15 and push a to offset 16, whereas the other two
// builders put a at offset 0. Byte 24 tells the three layouts apart.
Error tavernoki_services_post3(TavernokiServiceRecord* r, uint32_t a, uint64_t x, uint64_t y) {
  uint8_t q[40] = {};
  put64(q, x);
  put64(q + 8, y);
  put32(q + 16, a);
  q[24] = 0;
  q[32] = kDriverRequestKind;
  return post(r, q);
}

Error tavernoki_services_post1(TavernokiServiceRecord* r, uint32_t a) {
  uint8_t q[40] = {};
  put32(q, a);
  q[24] = 1;
  q[32] = kDriverRequestKind;
  return post(r, q);
}

Error tavernoki_services_post2(TavernokiServiceRecord* r, uint32_t a, uint32_t b) {
  uint8_t q[40] = {};
  put32(q, a);
  put32(q + 4, b);
  q[24] = 2;
  q[32] = kDriverRequestKind;
  return post(r, q);
}

Result<uint8_t> tavernoki_services_query_u32(TavernokiServiceRecord* r, uint32_t channel) {
  if (!usable(r)) return Error::InvalidArgument;
  EngineServiceTable& t = *r->services;
  if (!t.channel_active) return Error::Unimplemented;
  return t.channel_active(t.context, channel);
}

// Failures travel inside the returned struct with flag 0, so callers must test error before they
// trust flag.
TavernokiSoundSetting tavernoki_services_sound_setting(TavernokiServiceRecord* r, uint32_t a,
                                                       uint32_t b, uint32_t c, uint32_t d) {
  if (!usable(r)) return {Error::InvalidArgument, 0};
  if (!r->enabled) return {Error::MissingTavernokiOriginalServices, 0};
  if (!r->sound_setting) return {Error::MissingTavernokiSoundSetting, 0};
  // The answer packs the error (low 16 bits) and the flag (next 8).
  const uint32_t v = r->sound_setting(r->user, a, b, c, d);
  // For example, 0x00010000 splits into error code 0 and flag 1; the narrowing cast drops bits 24
  // to 31.
  return {error_from_code(static_cast<uint16_t>(v & 0xFFFF)), static_cast<uint8_t>(v >> 16)};
}

Result<uint32_t> tavernoki_services_query_ptr(TavernokiServiceRecord* r) {
  if (!usable(r)) return Error::InvalidArgument;
  EngineServiceTable& t = *r->services;
  if (!t.ticks) return Error::Unimplemented;
  return t.ticks(t.context);
}

Error tavernoki_services_run_frame(TavernokiServiceRecord* r) {
  if (!usable(r)) return Error::InvalidArgument;
  if (!r->services->vm) return Error::UnboundOperation;
  return sys_engine_frame(*r->services->vm);
}

// Posts the one-number request for the channel, then stores the name and posts its address and
// length. The name must be in the channel before the second post, because the request carries a
// pointer into the table and not the text.
Error tavernoki_audio_set_name(TavernokiChannels& table, TavernokiServiceRecord* r,
                               uint32_t channel, std::string_view name) {
  if (channel >= kTavernokiChannels) return Error::InvalidAudioChannel;
  // Text after an embedded zero is dropped before the length test, so at most 127 characters are
  // accepted, and a longer name is refused before the channel changes.
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  if (name.size() >= 128) return Error::InvalidTavernokiAudioName;
  TavernokiChannel& ch = table.channels[channel];
  // The fade state is cleared ahead of the first request and stays cleared if that request fails,
  // while the old name is kept.
  ch.fading = 0;
  ch.fade_start = 0;
  ch.fade_step = 0;
  if (Error e = tavernoki_services_post1(r, channel); e != Error::None) return e;
  ch.name = TavernokiChannelName{};
  ch.name.length = name.size();
  std::memcpy(ch.name.name, name.data(), name.size());
  if (Error e = tavernoki_services_post3(r, channel, reinterpret_cast<uintptr_t>(ch.name.name),
                                         ch.name.length);
      e != Error::None)
    return e;
  // Reached only when both requests succeeded; after an earlier failure the field keeps its former
  // value.
  ch.stopped = 0;
  return Error::None;
}

// A setting flag of 1 chooses a fade, and other values post the one-number request at once. Bit 0
// of flags makes the fading path wait until the channel falls silent.
Error tavernoki_audio_stop(TavernokiChannels& table, TavernokiServiceRecord* r,
                           uint32_t channel, uint32_t flags) {
  if (channel >= kTavernokiChannels) return Error::InvalidAudioChannel;
  TavernokiChannel& ch = table.channels[channel];
  const TavernokiSoundSetting setting = tavernoki_services_sound_setting(r, channel, flags, 0, 0);
  if (setting.error != Error::None) return setting.error;
  if (setting.flag == 1) {
    auto active = tavernoki_services_query_u32(r, channel);
    if (!active.ok()) return active.error;
    // A channel that is already silent needs no fade and goes straight on to the idle name.
    if (active.value) {
      auto now = tavernoki_services_query_ptr(r);
      if (!now.ok()) return now.error;
      ch.fading = 1;
      ch.fade_start = now.value;
      // Channel 0 gets step 2 and the others step 1; the same value goes to fade_pair below.
      ch.fade_step = channel == 0 ? 2 : 1;
      if (!r->fade_pair)
        return sys_missing_route(*r->services, "audio_volume_fade_pair is not built",
                                 Error::Unimplemented);
      if (Error e = r->fade_pair(r->user, channel, ch.fade_step); e != Error::None) return e;
    }
    // Each pass runs one engine frame between activity queries. The loop ends when the channel is
    // inactive or a call fails; with bit 0 clear it is skipped, and the function returns without
    // waiting for the fade.
    while (flags & 1) {
      auto still = tavernoki_services_query_u32(r, channel);
      if (!still.ok()) return still.error;
      if (!still.value) break;
      if (Error e = tavernoki_services_run_frame(r); e != Error::None) return e;
    }
  } else {
    ch.fading = 0;
    if (Error e = tavernoki_services_post1(r, channel); e != Error::None) return e;
  }
  ch.name = idle_name();
  // A waiting stop leaves this field as it was.
  if (!(flags & 1)) ch.stopped = 1;
  return Error::None;
}

// --- glimt2 map status panel ---------------------------------------------------

namespace {

struct PanelCopy {
  int32_t sx, sy, w, h;
  uint32_t src;
  int32_t dx, dy;
  uint32_t dst;
};

Error panel_copy(EngineServiceTable& t, const PanelCopy& c) {
  const CmdCopy copy{{c.sx, c.sy, c.w, c.h}, c.src, {c.dx, c.dy}, c.dst};
  return sys_command(t, engine_command(EngineCommandKind::Copy, copy));
}

}  // namespace

Error glimt2_map_status_panel(Glimt2MapRecord& rec) {
  if (!rec.services || !rec.services->vm) return Error::UnboundOperation;
  EngineServiceTable& t = *rec.services;
  const VmMemory& m = *t.vm->memory;
  auto var = [&](uint32_t n) { return vm_mem_read16(m, vm_var16_offset(m, n)); };
  const auto D = var(7), W = var(4), T = var(19), N = var(12);
  const auto M = vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + 2047);
  // The five reads are checked together, before a value is used or anything is drawn.
  for (Error e : {D.error, W.error, T.error, N.error, M.error})
    if (e != Error::None) return e;
  if (!rec.request)
    return sys_missing_route(t, "the glimt2 map requests are not built", Error::Unimplemented);
  uint8_t q[48] = {};
  q[12] = 8;
  q[40] = 11;
  if (Error e = rec.request(rec.user, q, sizeof q); e != Error::None) return e;

  // The last two digits of D pick a cell in a grid five wide: 1223 gives d 23 and u 14, so column
  // 4, row 2, source x 584 and y 72.
  const int32_t d = D.value % 100;
  const int8_t u = static_cast<int8_t>(d < 8 ? d - 1 : d - 9);
  int32_t sx6 = 608, sy6 = 180;
  // The tests on 23 and 1 come first and outrank W. Otherwise a nonzero W picks a 36-pixel row, so
  // W 3 gives y 72.
  if (d == 23) sy6 = 144;
  else if (d == 1) sx6 = 594, sy6 = 144;
  else if (W.value != 0) sx6 = 622, sy6 = 36 * W.value - 36;
  const int32_t hour = T.value / 100;
  // 1345 becomes 1, while 1230 stays 12.
  int32_t h12 = T.value >= 1300 ? hour - 12 : hour;
  const int32_t mx = M.value == 6 ? 448 : M.value == 0 ? 448 : 528;
  const int32_t my = M.value == 6 ? 252 : M.value == 0 ? 216 : 36 * M.value + 180;

  // Order matters: the 640-wide strip goes first, since the later pieces land on top of it.
  const PanelCopy head[] = {
      {0, 8, 640, 80, 0, 0, 0, 4},
      {0, 80, 88, 80, 5, 8, 8, 0},
      {92, 80, 88, 80, 5, 544, 8, 0},
      {D.value >= 1200 && D.value < 1300 ? 546 : 570, 144, 24, 36, 5, 12, 12, 0},
      {432 + 38 * (u % 5), 36 * (u / 5), 38, 36, 5, 36, 12, 0},
      {sx6, sy6, 14, 36, 5, 78, 12, 0},
      {hour >= 12 && hour < 24 ? 326 : 312, 132, 14, 32, 5, 12, 51, 0},
  };
  for (const PanelCopy& c : head)
    if (Error e = panel_copy(t, c); e != Error::None) return e;
  // A leading ten has its own narrow piece, and removing it leaves one digit for the lookup below:
  // 12 draws the piece, then digit 2.
  if (h12 >= 10) {
    if (Error e = panel_copy(t, {342, 80, 4, 28, 5, 32, 54, 0}); e != Error::None) return e;
    h12 -= 10;
  }
  const PanelCopy clock[] = {
      {198 + 14 * h12, 80, 14, 28, 5, 38, 54, 0},
      {198 + 14 * ((T.value % 100) / 10), 80, 14, 28, 5, 60, 54, 0},
      {198 + 14 * (T.value % 10), 80, 14, 28, 5, 76, 54, 0},
  };
  for (const PanelCopy& c : clock)
    if (Error e = panel_copy(t, c); e != Error::None) return e;
  uint32_t n = N.value;
  if (n > 999)
    if (Error e = panel_copy(t, {328, 108, 4, 24, 5, 586, 58, 0}); e != Error::None) return e;
  // Digits are drawn from the right and stop after the leading one, so 0 still shows one digit.
  // 1234 puts 4 at 614, 3 at 602, 2 at 590 and 1 at 574; the wider last gap holds the mark drawn
  // above at 586.
  for (int32_t x : {614, 602, 590, 574}) {
    if (Error e = panel_copy(t, {208 + 12 * static_cast<int32_t>(n % 10), 108, 12, 24, 5, x, 56, 0});
        e != Error::None)
      return e;
    if (n < 10) break;
    n /= 10;
  }
  return panel_copy(t, {mx, my, 80, 36, 5, 548, 12, 0});
}

}  // namespace kz3
