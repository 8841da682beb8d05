// games/ostrel/ostrel_util.cpp: ostrel's Util handler: texts for the
// settings screen with their request flags, the volume setter and the
// reader of the volume levels.
#include "games/ostrel/ostrel_private.h"

namespace kz3 {
namespace {

using namespace ostrel_detail;

// Passed to warn for a level above 4; when warn returns no error, the call goes on with the
// clamped level.
constexpr uint16_t kInvalidVolumeKind = 20;

// Util 6 by selector: the request flag and the heap offsets of its texts
// (0: none).
struct TextRequest {
  uint32_t flag;
  uint32_t first, second;
};
// Selectors 0 and 3 have flag 0 and do nothing. Selector 2 raises flag 4005 and stores argument 2
// at offset 116 and argument 3 at 132.
constexpr TextRequest kRequests[] = {
    {0, 0, 0}, {4000, 100, 0}, {4005, 116, 132}, {0, 0, 0}, {4003, 180, 0}, {4004, 196, 0}};

Error store_text(Call& c, uint32_t index, uint32_t offset) {
  KZ3_TRY_READ(text, c.str(index));
  return vm_store_cstring(c.t, offset, text);
}

Error settings_texts(Call& c) {
  // Without a selector the warning's answer is the call's.
  if (!c.has(1)) return c.num(1).error;
  KZ3_TRY_READ(which, c.num(1));
  if (which >= std::size(kRequests) || kRequests[which].flag == 0) return Error::None;
  const TextRequest& r = kRequests[which];
  // The flag goes up before the text is read.
  KZ3_TRY(c.flag(r.flag, 1));
  KZ3_TRY(store_text(c, 2, r.first));
  if (r.second) KZ3_TRY(store_text(c, 3, r.second));
  return Error::None;
}

Error set_volume(Call& c) {
  KZ3_TRY_READ(which, c.num(1));
  KZ3_TRY_READ(level_u, c.num(2));
  if (level_u > 4) KZ3_TRY(warn(c, kInvalidVolumeKind, {level_u}));
  // The signed view decides the clamp: 7 warns and becomes 4, while 0xFFFFFFFF warns, turns into
  // -1 and becomes 0.
  const int32_t v = static_cast<int32_t>(level_u);
  const int32_t level = v < 0 ? 0 : v > 4 ? 4 : v;
  if (!c.d.state)
    return sys_missing_route(c.t, "ostrel's volume record is not wired", Error::UnboundOperation);
  // The copy index and the channel number follow different orders: selector 1 is the voice on
  // channel 4, and each selector from 2 up is the effect on channel 1.
  const uint32_t copy = which == 0 ? kOstrelMusic : which == 1 ? kOstrelVoice : kOstrelEffect;
  const uint32_t channel = which == 0 ? 0 : which == 1 ? 4 : 1;
  // Written before the channel call, so the copy keeps the new level even if that call fails.
  c.d.state->mirror.values[copy].current = static_cast<uint32_t>(level);
  return c.volume(channel, level);
}

Error get_volumes(Call& c) {
  if (!c.d.state)
    return sys_missing_route(c.t, "ostrel's volume record is not wired", Error::UnboundOperation);
  // The order is music, effect, voice, which differs from set_volume's selectors, where 1 is the
  // voice.
  const uint32_t values[5] = {ostrel_volume(*c.d.state, kOstrelMusic),
                              ostrel_volume(*c.d.state, kOstrelEffect),
                              ostrel_volume(*c.d.state, kOstrelVoice), 4, 1};
  VmMemory& m = c.mem();
  for (uint32_t i = 0; i < 5; ++i)
    KZ3_TRY(vm_mem_write16(m, vm_var16_offset(m, i), static_cast<uint16_t>(values[i])));
  return Error::None;
}

// An entry left empty is rejected by ostrel_util_call. A new number needs a name here and its own
// case there, or it falls through to get_volumes.
OstrelUtilNames util_names() {
  OstrelUtilNames t{};
  t[6] = "util_6";
  t[11] = "ostrel_set_volume";
  t[12] = "ostrel_get_ini_values";
  return t;
}

}  // namespace

extern const OstrelUtilNames kUtilNamesOstrel = util_names();

Error ostrel_util_call(OstrelDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  if (n >= kUtilNamesOstrel.size() || kUtilNamesOstrel[n].empty())
    return Error::UnimplementedUtility;
  Call c{d, t, p, kUtilNamesOstrel[n]};
  switch (n) {
    case 6: return settings_texts(c);
    case 11: return set_volume(c);
    // Only 12 gets here, as the name check above lets just 6, 11 and 12 pass.
    default: return get_volumes(c);
  }
}

Error ostrel_util_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return ostrel_util_call(*static_cast<OstrelDriver*>(payload), n, p);
}

}  // namespace kz3
