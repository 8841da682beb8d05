// games/rkt/rkt_util.cpp: the Util handler of the rkt editions:
// selvarinth-rkt's overlay control, window copies and map gateway, and the
// overlay, window, background rotation and default hero name of
// morivanta2-sp and sudrevik-sp.
#include "games/rkt/rkt_private.h"

namespace kz3 {
namespace {

// sudrevik-sp's background rotation.
constexpr std::string_view kBackgrounds[8] = {
    "Genkan_Out_BG_S.gcc", "bg_002_BG.gcc", "bg_003_BG.gcc", "bg_004_BG.gcc",
    "bg_005_BG.gcc",       "bg_006_BG.gcc", "bg_007_BG.gcc", "bg_010_BG.gcc"};

Error overlay_update(RktCall& c) { return c.request(RktReq::OverlayUpdate); }

Error layers(RktCall& c, bool on) {
  c.d.overlay.overlay_layers_on = on ? 1 : 0;
  return overlay_update(c);
}

// --- selvarinth-rkt ------------------------------------------------------------------

Error overlay_control(RktCall& c) {
  KZ3_TRY_READ(w, c.opt(1));
  KZ3_TRY_READ(v, c.opt(2));
  switch (w) {
    case 0: return overlay_update(c);
    case 1: return layers(c, v != 0);
    case 2: return layers(c, false);
    case 3: return layers(c, v == 1);
    default: return Error::None;
  }
}

Error window_rect(RktCall& c) {
  uint32_t v[5] = {};
  for (uint32_t i = 1; i <= 4; ++i) {
    KZ3_TRY_READ(n, c.opt(i));
    v[i] = n;
  }
  const auto s = [](uint32_t n) { return static_cast<int32_t>(n); };
  RktRequest r;
  r.type = RktReq::CopyToScreen;
  r.src = 10;
  r.rect = {s(v[1]), s(v[2]), s(v[3]) > 0 ? s(v[3]) : 640, s(v[4]) > 0 ? s(v[4]) : 480};
  return c.exec(r);
}

// Util 6's functions: the map request's sub-command, how many numbers
// follow p1 (or the name), and whether p2 is a file name.
struct MapFunction {
  int8_t sub = -1;  // -1: nothing
  uint8_t numbers = 0;
  uint8_t named = 0;
};
constexpr MapFunction kMapFunctions[26] = {
    {0, 0, 0},  {1, 3, 0},  {2, 0, 0},  {9, 0, 0},  {3, 0, 0},  {5, 0, 0},  {7, 0, 0},
    {4, 2, 0},  {11, 0, 0}, {11, 0, 0}, {8, 0, 0},  {8, 0, 0},  {10, 1, 0}, {11, 0, 0},
    {12, 2, 0}, {13, 3, 0}, {14, 0, 0}, {15, 0, 0}, {6, 2, 0},  {-1, 0, 0}, {16, 2, 0},
    {17, 2, 0}, {-1, 0, 0}, {-1, 0, 0}, {18, 1, 1}, {19, 3, 1}};

Error map_function(RktCall& c) {
  KZ3_TRY_READ(n, c.opt(1));
  if (n >= std::size(kMapFunctions)) return Error::None;
  const MapFunction& f = kMapFunctions[n];
  if (f.sub < 0) return Error::None;
  RktRequest r;
  r.type = RktReq::Map;
  r.map_sub = static_cast<uint8_t>(f.sub);
  uint32_t first = 2;
  if (f.named) {
    if (!c.has_string(2)) return Error::None;
    KZ3_TRY_READ(name, c.str(2));
    r.name = name;
    first = 3;
  }
  for (uint32_t i = 0; i < f.numbers; ++i) {
    KZ3_TRY_READ(v, c.opt(first + i));
    r.args[i] = v;
  }
  return c.exec(r);
}

Error selvarinth_rkt(RktCall& c, uint32_t n) {
  switch (n) {
    case 0: return c.request(RktReq::RefreshScreen);
    case 1: return overlay_control(c);
    case 2:
    case 8:
    case 9: return c.show_window();
    case 3: return window_rect(c);
    case 4:
    case 5:
    case 10:
    case 11: return c.result16(0);
    case 6: return map_function(c);
    default: return Error::None;
  }
}

// --- morivanta2-sp and sudrevik-sp ----------------------------------------------------

Error empty_wait(RktCall& c) {
  VmParams none{};
  none.valid = c.p.valid;
  none.diag = c.p.diag;
  none.diag_context = c.p.diag_context;
  return sys_wait(c.t, none);
}

Error background_rotation(RktCall& c) {
  KZ3_TRY(layers(c, false));
  const uint32_t k = c.d.bg_cycle_counter % 8;
  c.d.bg_cycle_counter += 1;
  // A background that cannot be loaded is skipped.
  if (c.t.asset_load && c.t.cg_load && c.t.asset_release)
    (void)_sys_load_image(c.t, kBackgrounds[k], 17, 1);
  KZ3_TRY(c.show_window());
  KZ3_TRY(empty_wait(c));
  return c.var32(12, k + 1);
}

// Writes `name` and a zero byte at `at` when the field is empty and fits.
void hero_field(VmMemory& m, uint64_t at, const uint8_t (&name)[4]) {
  if (at + 5 > m.size || m.image[at] != 0) return;
  std::memcpy(m.image + at, name, 4);
  m.image[at + 4] = 0;
}

Error default_hero_name(RktCall& c) {
  KZ3_TRY_READ(p1, c.opt(1));
  if (p1 != 3 || c.p.count < 4) return Error::None;
  KZ3_TRY_READ(a, c.opt(2));
  KZ3_TRY_READ(b, c.opt(3));
  VmMemory& m = c.mem();
  hero_field(m, a, kRktHeroFamilyName);
  hero_field(m, b, kRktHeroGivenName);
  return Error::None;
}

Error rkt_sp(RktCall& c, uint32_t n) {
  const bool sudrevik = c.game() == 22;
  switch (n) {
    case 1:
    case 50: {
      KZ3_TRY_READ(v, c.opt(1));
      const bool off = n == 1 ? v == 0 : (v == 2 || v == 11);
      if (off) KZ3_TRY(layers(c, false));
      return c.show_window();
    }
    case 3: return c.ticks_to(25);
    case 22:
    case 23: return c.var16(5, 16);
    case 510: {
      KZ3_TRY_READ(v, c.opt(1));
      return layers(c, (v & 1) != 0);
    }
    case 1001: return sudrevik ? background_rotation(c) : Error::None;
    case 1100: return sudrevik ? Error::None : default_hero_name(c);
    case 11000:
      if (!sudrevik) return Error::None;
      KZ3_TRY(layers(c, false));
      KZ3_TRY(c.show_window());
      KZ3_TRY(empty_wait(c));
      return c.result16(0);
    default: return Error::None;
  }
}

}  // namespace

Error rkt_util_call(RktDriver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(t, sys_call_services(d.services, true));
  RktCall c{d, *t, p, "selvarinth_rkt_util"};
  return c.game() == 20 ? selvarinth_rkt(c, n) : rkt_sp(c, n);
}

Error rkt_util_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return rkt_util_call(*static_cast<RktDriver*>(payload), n, p);
}

namespace {
constexpr RktUtilNames util_names() {
  RktUtilNames t{};
  for (std::string_view& s : t) s = "selvarinth_rkt_util";
  return t;
}
}  // namespace

extern const RktUtilNames kUtilNamesRkt = util_names();

}  // namespace kz3
