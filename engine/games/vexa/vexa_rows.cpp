// games/vexa/vexa_rows.cpp: the descriptor row's System and Util handlers,
// which route each slot to vexa's own bodies, the vintalia calls or the
// shared System operations, and the row's Util slot names.
#include "games/vexa/vexa_private.h"
#include "games/vintalia/vintalia.h"

namespace kz3 {
namespace {

// Routes numbered System and Util calls to the code that carries them out. Both handlers first
// turn the opaque payload into a driver with working VM memory, then choose between vexa's own
// dispatcher, the vintalia state and the shared operations. System calls are chosen by a switch,
// while Util calls are looked up in a table that also supplies the published slot names. Unlisted
// numbers give an error specific to the kind of call.
VexaDriver* driver_of(void* payload) {
  auto* d = static_cast<VexaDriver*>(payload);
  if (!d || !d->services || !d->services->vm || !d->services->vm->memory) return nullptr;
  return d;
}

// The vintalia state is optional on the driver, so its absence is reported here, when a call first
// needs it.
Error vintalia(VexaDriver& d, VintaliaEntry entry, VmParams& p) {
  if (!d.vintalia)
    return sys_missing_route(*d.services, "the vintalia state is not wired",
                             Error::UnboundOperation);
  return vintalia_dispatch(*d.vintalia, uint32_t(entry), p);
}

struct UtilRow {
  uint16_t n;
  std::string_view name;
  int8_t sub;  // vexa_dispatch's sub-number; -1 the vintalia query; -2 no-op; -3 the report
};
// Each number must be below 601, because it also indexes the name array. Util 5, for example, is
// passed on as sub-number 6.
constexpr UtilRow kUtilRows[] = {
    {1, "vintalia_get_text_colors", -1},
    {3, "util_noop", -2},
    {5, "util_blink_fade", 6},
    {6, "util_scale_h", 7},
    {8, "util_invert_colors", 8},
    {10, "util_fade", 9},
    {11, "util_savedata_stash_name", 10},
    {12, "util_pixelate", 11},
    {14, "util_get_time", 12},
    {15, "util_check_cursor", 13},
    {16, "util_delay", 14},
    {17, "util_save_animation", 15},
    {18, "util_restore_animation", 16},
    {19, "util_anim_save_running", 17},
    {20, "util_copy_progressive", 18},
    {21, "util_fade_progressive", 19},
    {22, "util_anim_running", 20},
    {26, "util_yume", 21},
    {27, "util_warn_unimplemented", -3},
    {100, "util_warn_unimplemented", -3},
    {101, "util_warn_unimplemented", -3},
    {200, "util_copy", 22},
    {201, "util_bgm_play", 23},
    {202, "util_bgm_is_playing", 24},
    {203, "util_se_is_playing", 25},
    {210, "util_get_ticks", 26},
    {211, "util_wait_until", 27},
    {212, "util_wait_until2", 28},
    {213, "util_warn_unimplemented", -3},
    {214, "util_bgm_is_fading", 29},
};

}  // namespace

// Numbers without a row keep an empty name. The explicit extern gives this const array external
// linkage, which a namespace-scope const would otherwise lack.
extern const std::array<std::string_view, 601> kUtilNamesVexa = [] {
  std::array<std::string_view, 601> names{};
  for (const UtilRow& r : kUtilRows) names[r.n] = r.name;
  return names;
}();

// Sub-numbers 0 to 5 belong to System calls and 6 upward to Util calls, so both share one
// dispatcher without clashing.
Error vexa_system(void* payload, uint32_t n, VmParams& p) {
  VexaDriver* d = driver_of(payload);
  if (!d) return Error::IncompatibleDriverState;
  switch (n) {
    case 2: return vintalia(*d, VintaliaEntry::Cursor, p);
    case 3: return vexa_dispatch(*d, 0, p);
    case 4: return vexa_dispatch(*d, 1, p);
    case 5: return vintalia(*d, VintaliaEntry::Audio, p);
    case 8: return vexa_dispatch(*d, 2, p);
    case 9: return vintalia(*d, VintaliaEntry::Palette, p);
    case 10: return vexa_dispatch(*d, 3, p);
    case 14: return vintalia(*d, VintaliaEntry::CursorSegment, p);
    case 22: return vexa_dispatch(*d, 4, p);
    case 23: return vexa_dispatch(*d, 5, p);
    default: return Error::UnimplementedSystemCall;
  }
}

Error vexa_util(void* payload, uint32_t n, VmParams& p) {
  VexaDriver* d = driver_of(payload);
  if (!d) return Error::IncompatibleDriverState;
  for (const UtilRow& r : kUtilRows) {
    if (r.n != n) continue;
    switch (r.sub) {
      case -1: return vintalia(*d, VintaliaEntry::TextColours, p);
      case -2: return sys_common(*d->services, 1, p);
      case -3: return sys_common(*d->services, 0, p);
      // The negative markers have been handled above, so the cast sees only the table's values 6
      // to 29.
      default: return vexa_dispatch(*d, uint32_t(r.sub), p);
    }
  }
  return Error::UnimplementedUtil;
}

}  // namespace kz3
