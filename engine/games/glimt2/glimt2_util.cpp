// games/glimt2/glimt2_util.cpp: glimt2's Util handler (90..125): the two VM
// palettes and the fixed tables, the memory stash, input queries, paced
// waits, a span of a save file and the snow and flower switches.
#include "games/glimt2/glimt2_private.h"
#include "saves/savedata.h"

namespace kz3 {

namespace {

// --- The fixed palettes ------------------------------------------------------
//
// The game's own fixed palettes are not known: these are this engine's
// choice, ramps that give every table a visible picture. The low, middle
// and end tables are grey ramps from black to white; block b of the 16
// blocks is a grey ramp up to the brightness (b + 1) / 16; the static full
// table is a grey ramp and the flower full table a blossom-pink one; sepia
// block k is a sepia ramp and colour block k the entries 16 to 235 of the
// 256-colour cube (the xterm palette: its 16 basic colours, the 6 x 6 x 6
// cube and the grey ramp), both at the brightness (k + 1) / 64.

struct Rgb {
  // Channels are 32-bit so that products such as 255 * 204 or 255 * 64 stay exact until the
  // division; put_rgb alone narrows them to bytes.
  uint32_t r, g, b;
};

constexpr Rgb grey(uint32_t v) { return {v, v, v}; }
// Multiplying before dividing keeps the tint in integers: 255 gives 255, 204, 153, and 128 gives
// 128, 102, 76, rounded down.
constexpr Rgb sepia(uint32_t v) { return {v, v * 204 / 255, v * 153 / 255}; }
constexpr Rgb blossom(uint32_t v) { return {v, v * 182 / 255, v * 193 / 255}; }

// Entry i of the 256-colour cube.
constexpr Rgb colour_cube(uint32_t i) {
  constexpr Rgb kBasic[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                              {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                              {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                              {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  constexpr uint32_t kLevel[6] = {0, 95, 135, 175, 215, 255};
  if (i < 16) return kBasic[i];
  // The offset from 16 is read as three base-6 digits, red first. Entry 110 has offset 94, digits
  // 2, 3, 4, hence the levels 135, 175, 215.
  if (i < 232) return {kLevel[(i - 16) / 36], kLevel[(i - 16) / 6 % 6], kLevel[(i - 16) % 6]};
  return grey(8 + 10 * (i - 232));
}

// The entries in VM order: blue, green, red, a spare 0.
constexpr void put_rgb(uint8_t (&e)[4], Rgb c, uint32_t num = 1, uint32_t den = 1) {
  // The scale truncates: 255 at 1 / 16 becomes 15. num must not exceed den, or the cast would cut
  // a value above 255.
  e[0] = static_cast<uint8_t>(c.b * num / den);
  e[1] = static_cast<uint8_t>(c.g * num / den);
  e[2] = static_cast<uint8_t>(c.r * num / den);
  e[3] = 0;
}

// Level i of n from black to full.
constexpr uint32_t ramp(uint32_t i, uint32_t n) { return i * 255 / (n - 1); }

// N comes from the table itself, so a ramp of any length ends exactly at 255; 16 entries step by
// 17. N must be at least 2, since ramp divides by N - 1.
template <size_t N>
constexpr void fill_ramp(uint8_t (&out)[N][4], Rgb (*tone)(uint32_t), uint32_t num = 1,
                         uint32_t den = 1) {
  for (uint32_t i = 0; i < N; ++i) put_rgb(out[i], tone(ramp(i, N)), num, den);
}

// Runs at compile time. The empty braces give every byte a value first, which also covers entries
// no loop reaches.
constexpr Glimt2PaletteTables make_palette_tables() {
  Glimt2PaletteTables t{};
  fill_ramp(t.low, grey);
  fill_ramp(t.middle, grey);
  fill_ramp(t.end, grey);
  fill_ramp(t.full_static, grey);
  fill_ramp(t.full_flower, blossom);
  // The numerator is b + 1, so block 0 is dim rather than black (its last entry is 15) and block
  // 15 reaches the full 255.
  for (uint32_t b = 0; b < 16; ++b) fill_ramp(t.blocks[b], grey, b + 1, 16);
  for (uint32_t k = 0; k < 64; ++k) {
    fill_ramp(t.sepia[k], sepia, k + 1, 64);
    for (uint32_t i = 0; i < 220; ++i) put_rgb(t.colour[k][i], colour_cube(16 + i), k + 1, 64);
  }
  return t;
}

}  // namespace

// constinit makes the build fail if the tables ever need run-time initialisation, so other static
// initialisers can read them in any order.
constinit const Glimt2PaletteTables kGlimt2PaletteTables = make_palette_tables();

namespace {

using namespace glimt2_detail;

constexpr uint16_t kSavePaletteRange = 45, kSepiaNumber = 46, kColourNumber = 47,
                   kBlockNumber = 146;
constexpr uint32_t kStashBytes = 4096;
// Relative to the start of the flag area, not to the VM image; low_count adds the layout's offset.
constexpr uint64_t kLowCountFlag = 2024;  // flag area byte: 1 keeps 10 low entries

// A warning of the game catalogue: its answer (None lets the call go on).
Error warn(const Call& c, uint16_t kind, uint32_t value) {
  // The warning's answer is the caller's to use: save_palette carries on with a clipped range
  // after None, while block returns the answer as its own result.
  Glimt2Command g = command(Glimt2Tag::Diagnostic);
  g.diag.kind = kind;
  g.diag.payload = DiagPayload::values({value});
  return c.exec(g);
}

Error sleep(const Call& c, uint32_t ms) { return c.send(EngineCommandKind::Sleep, CmdValue{ms}); }

Result<uint32_t> now(const Call& c) {
  if (!c.t.ticks) return sys_missing_route(c.t, "the clock service is not wired", Error::UnboundOperation);
  return c.t.ticks(c.t.context);
}

Result<bool> held(const Call& c, uint32_t action) {
  if (!c.t.input_state)
    return sys_missing_route(c.t, "the input service is not wired", Error::UnboundOperation);
  KZ3_TRY_READ(v, c.t.input_state(c.t.context, action));
  return v != 0;
}

// How many low entries the game keeps fixed: 10 when flag byte 2024 is 1.
Result<uint32_t> low_count(const Call& c) {
  VmMemory& m = c.mem();
  // The sum is formed in 64 bits so that a large flag area offset cannot wrap round to a low
  // address.
  KZ3_TRY_READ(v, vm_mem_read8(m, uint64_t{m.layout->flag_area_offset} + kLowCountFlag));
  return v == 1 ? 10u : 16u;
}

// first and count are in entries of 4 bytes and are not checked here. Callers keep first + count
// within 256; the widest uses are 0 + 256 and 16 + 220.
void put(uint8_t* vm, uint32_t first, const uint8_t (*entries)[4], uint32_t count) {
  std::memcpy(vm + 4 * first, entries, size_t{count} * 4);
}

Error read_display(const Call& c, uint8_t* dest, uint32_t first, uint32_t end) {
  if (!c.d.state || !c.d.state->gfx)
    return sys_missing_route(c.t, "the graphics context is not wired", Error::UnboundOperation);
  const auto* rgb = reinterpret_cast<const uint8_t*>(c.d.state->gfx->palette.entries);
  // The destination is advanced by first, so each entry lands at its own index in dest instead of
  // at its start.
  return sys_hook_palette_read({rgb, kPaletteBytes}, {dest + 4 * first, size_t{end - first} * 4},
                               first, end);
}

Error save_palette(Call& c, uint8_t* vm, uint8_t* saved) {
  KZ3_TRY_READ(p1, c.num_as(1, "glimt2_save_palette"));
  KZ3_TRY_READ(p2, c.num_as(2, "glimt2_save_palette"));
  // Both numbers are read as signed 32-bit values but held in 64 bits, so the sums below cannot
  // overflow.
  const int64_t start = static_cast<int32_t>(p1);
  int64_t count = static_cast<int32_t>(p2);
  if (count < 0) return Error::None;
  if (start + count > INT32_MAX) return Error::PaletteRangeOverflow;
  // A range running past entry 255 is clipped once the warning lets it go on: start 250 with count
  // 20 copies 6 entries. Start 300 with count 10 leaves a count of -44, which the next check
  // refuses.
  if (start + count > 256) {
    KZ3_TRY(warn(c, kSavePaletteRange, 0));
    count = 256 - start;
  }
  if (p1 > 256 || count < 0) return Error::InvalidPaletteRange;
  std::memcpy(saved + 4 * start, vm + 4 * start, static_cast<size_t>(count) * 4);
  return Error::None;
}

Error restore_memory(Call& c) {
  // Only Util 90 sets this flag, so a restore before the first save is an error and the image
  // stays as it was.
  if (!c.d.stash_valid) return Error::UninitializedSavedMemory;
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, 0, kStashBytes)) return Error::OutOfBounds;
  // Util 90 stashes all 4096 bytes, but just 66 come back: 2106 to 2134, 3832 to 3867 and 2158.
  // The check above covers these offsets, as they all lie below 4096.
  std::memcpy(m.image + 2106, c.d.stash + 2106, 29);
  std::memcpy(m.image + 3832, c.d.stash + 3832, 36);
  m.image[2158] = c.d.stash[2158];
  return Error::None;
}

Error map_wait(Call& c) {
  KZ3_TRY_READ(shift, held(c, 6));
  // Holding input action 6 halves the step, so the map moves twice as fast.
  const uint32_t step = shift ? 27 : 54;
  KZ3_TRY_READ(t, now(c));
  uint32_t at = t;
  // Unsigned subtraction gives the right distance even when the millisecond clock has wrapped
  // since the last step.
  const uint32_t d = t - c.d.last_map_step;
  if (d < step) {
    KZ3_TRY(sleep(c, step - d));
    // The due time is recorded instead of a second clock reading, so oversleeping does not delay
    // later steps. With a step of 54, a last step at 1000 and a call at 1020, it sleeps 34 and
    // records 1054. A late call records its own time and is not made up for.
    at += step - d;
  }
  c.d.last_map_step = at;
  return Error::None;
}

Error wait_frames(Call& c) {
  KZ3_TRY_READ(p1, c.num_as(1, "glimt2_wait"));
  int64_t n = static_cast<int32_t>(p1);
  KZ3_TRY_READ(start, now(c));
  uint32_t t = start;
  // Zero and negative counts run no frame, though the clock must still be wired because it is read
  // first.
  while (n > 0) {
    KZ3_TRY(frame(c));
    KZ3_TRY_READ(at, now(c));
    uint32_t current = at;
    // Each turn lasts at least 15 ms: a frame that took 4 sleeps 11 more, and one that took 15 or
    // more goes straight on.
    if (current - t <= 14) {
      const uint32_t rest = 15 - (current - t);
      KZ3_TRY(sleep(c, rest));
      current += rest;
    }
    t = current;
    --n;
  }
  return Error::None;
}

Error wait_released(Call& c) {
  uint32_t mark = 0;
  // The actions are waited on in turn, so action 0 pressed again while action 1 is still held goes
  // unnoticed. If neither is down, no frame is waited.
  for (uint32_t action : {0u, 1u}) {
    while (true) {
      KZ3_TRY_READ(down, held(c, action));
      if (!down) break;
      KZ3_TRY(sys_wait_frame(c.t, &mark));
    }
  }
  return Error::None;
}

Error start_effect(Call& c, bool snow) {
  Glimt2UpdateState& u = c.d.update;
  // The clock is read before anything is changed, so a failure leaves a running effect untouched.
  KZ3_TRY_READ(t, now(c));
  if (snow) {
    // Sparkles of an earlier run are wiped here, because ending the effect only clears its active
    // flag.
    for (GlimtSparkle& s : u.sparkles) s = GlimtSparkle{};
    u.sparkle_count = 0;
    u.sparkle_counter = 0;
    u.sparkles_active = 1;
    u.sparkle_spawn = 1;
    u.sparkle_ms = t;
  } else {
    for (GlimtPetal& p : u.petals) p = GlimtPetal{};
    u.petal_count = 0;
    u.petal_counter = 0;
    u.petals_active = 1;
    u.petal_spawn = 1;
    u.petal_ms = t;
  }
  return Error::None;
}

// 109 and 117: the VM palette := a full table, the fade, then the display
// read back.
Error crossfade_to(Call& c, uint8_t* vm, const uint8_t (*table)[4]) {
  put(vm, 0, table, 256);
  EffectVariant v = glimt2_effect_variant(c.d);
  // The table must already be in the VM palette, as the fade works towards it. A failed fade
  // returns before the read back and leaves the table there.
  KZ3_TRY(palette_fade_to_vm(v));
  return read_display(c, vm, 0, 256);
}

Error block(Call& c, uint8_t* vm, uint32_t n) {
  KZ3_TRY_READ(p1, c.num(1));
  KZ3_TRY_READ(p2, c.num(2));
  // The two parameters form one number, 3 and 2 giving 14. Only the sum is checked, so 0 and 9
  // select block 9; 64 bits keep a huge parameter from wrapping into range.
  const uint64_t index = uint64_t{p1} * 4 + p2;
  const Glimt2PaletteTables& tables = *c.d.tables;
  if (n == 110) {
    if (index >= 16) return report(c, kBlockNumber, static_cast<uint32_t>(index));
    // Entries 16 to 187 are replaced, against 16 to 235 for the sepia and colour blocks; the low
    // 16 are left alone in both cases.
    put(vm, 16, tables.blocks[index], 172);
    return Error::None;
  }
  if (index >= 64) return warn(c, n == 112 ? kSepiaNumber : kColourNumber, 0);
  put(vm, 16, n == 112 ? tables.sepia[index] : tables.colour[index], 220);
  return Error::None;
}

Error result_held(Call& c, uint32_t action) {
  KZ3_TRY_READ(down, held(c, action));
  return c.result16(down ? 1 : 0);
}

Error run(Call& c, uint32_t n, uint8_t* vm, uint8_t* saved) {
  const Glimt2PaletteTables& tables = *c.d.tables;
  VmMemory& m = c.mem();
  switch (n) {
    case 90:
      if (!vm_mem_fits(m, 0, kStashBytes)) return Error::OutOfBounds;
      std::memcpy(c.d.stash, m.image, kStashBytes);
      c.d.stash_valid = 1;
      return Error::None;
    case 91: return restore_memory(c);
    case 92: return start_effect(c, true);
    case 93:
    // Only the flag is cleared. The sparkles and their counters stay, which lets 125 resume where
    // a fresh start by 92 would wipe them.
    case 124: c.d.update.sparkles_active = 0; return Error::None;
    case 94: return save_palette(c, vm, saved);
    case 95: std::memcpy(vm, saved, kPaletteBytes); return Error::None;
    case 96: {
      KZ3_TRY_READ(k, low_count(c));
      put(vm, 0, tables.low, k);
      return Error::None;
    }
    case 97: return result_held(c, 7);
    case 99: return result_held(c, 0);
    case 100: return wait_released(c);
    case 101:
    case 102: return sys_common(c.t, 0, c.p);
    case 103: return map_wait(c);
    case 104: put(vm, 16, tables.middle, 48); return Error::None;
    case 105:
    case 106: {
      KZ3_TRY_READ(k, low_count(c));
      // 105 first refreshes the saved palette from the display, while 106 uses what is already
      // saved. Both then copy from entry k up, so with k at 10 entries 10 to 255 change.
      if (n == 105) KZ3_TRY(read_display(c, saved, 0, kShown));
      std::memcpy(vm + 4 * k, saved + 4 * k, size_t{256 - k} * 4);
      return Error::None;
    }
    case 107: {
      if (!c.d.saves)
        return sys_missing_route(c.t, "glimt2's save backend is not wired", Error::UnboundOperation);
      // The 14 bytes whole or not at all.
      return savedata_read_span(*c.d.saves, "flag06", 3932, 14);
    }
    case 108: return result_held(c, 1);
    case 109: return crossfade_to(c, vm, tables.full_static);
    case 110:
    case 112:
    case 113: return block(c, vm, n);
    case 111: return Error::None;
    case 114: put(vm, 0, tables.end, 16); return Error::None;
    case 115: std::memset(vm + 4 * 16, 0, 220 * 4); return Error::None;
    case 116: return wait_frames(c);
    case 117: return crossfade_to(c, vm, tables.full_flower);
    case 118: return start_effect(c, false);
    case 119: c.d.update.petals_active = 0; return Error::None;
    case 120:
    case 123: {
      EffectVariant v = glimt2_effect_variant(c.d);
      return palette_restore_saved(v, n == 123 ? 1 : 0);
    }
    case 122:
      // The display goes in first and the saved entries 16 to 127 are laid over it; the other
      // order would lose them.
      KZ3_TRY(read_display(c, vm, 0, kShown));
      std::memcpy(vm + 4 * 16, saved + 4 * 16, 112 * 4);
      return Error::None;
    case 125: c.d.update.sparkles_active = 1; return Error::None;
  }
  return Error::UnimplementedUtil;
}

// Indexed by Util number minus 90, so position matters. 98 and 121 have empty names and no case in
// run, and end as UnimplementedUtil.
constexpr std::string_view kUtilNames[] = {
    "glimt2_save_memory", "glimt2_restore_memory", "glimt2_yuki_start", "glimt2_yuki_end",
    "glimt2_save_palette", "glimt2_restore_palette", "glimt2_load_low_palette",
    "glimt2_ctrl_is_down", "", "glimt2_activate_is_down", "glimt2_wait_for_activate_cancel_up",
    "util_warn_unimplemented", "util_warn_unimplemented", "glimt2_map_wait",
    "glimt2_load_mid_palette", "glimt2_util_105", "glimt2_util_106", "glimt2_sp_load",
    "glimt2_cancel_is_down", "glimt2_crossfade_static_palette", "glimt2_util_110",
    "glimt2_util_111", "glimt2_load_end_sepia_palette", "glimt2_load_end_color_palette",
    "glimt2_init_end_crossfade", "glimt2_clear_high_palette", "glimt2_wait",
    "glimt2_hana_crossfade", "glimt2_hana_start", "glimt2_hana_end", "glimt2_util_120", "",
    "glimt2_util_122", "glimt2_util_123", "glimt2_yuki_end", "glimt2_yuki_resume"};

Glimt2UtilNames util_names() {
  Glimt2UtilNames t{};
  for (uint32_t n = 90; n <= 125; ++n) t[n] = kUtilNames[n - 90];
  return t;
}

}  // namespace

extern const Glimt2UtilNames kUtilNamesGlimt2 = util_names();

Error glimt2_util_call(Glimt2Driver& d, uint32_t n, VmParams& p) {
  KZ3_TRY_READ(services, sys_call_services(d.services));
  EngineServiceTable& t = *services;
  // This must come before the name lookup, where a number below 90 would wrap to a huge index.
  if (n < 90 || n > 125) return Error::UnimplementedUtil;
  KZ3_TRY_READ(vm, vm_palettes(*t.vm->memory));
  Call c{d, t, p, kUtilNames[n - 90]};
  // The saved palette lies directly behind the VM palette in the same memory, kPaletteBytes
  // further on.
  return run(c, n, vm, vm + kPaletteBytes);
}

Error glimt2_util_slot(void* payload, uint32_t n, VmParams& p) {
  if (!payload) return Error::IncompatibleDriverState;
  return glimt2_util_call(*static_cast<Glimt2Driver*>(payload), n, p);
}

}  // namespace kz3
