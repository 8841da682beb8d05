// runtimes/brenn95/brenn95_anim.cpp: the animation channels. Each of the ten
// channels walks a small byte program: waits, two levels of counted loops,
// restarts, stops, palettes and draw records. A draw record (17 bytes narrow,
// 33 wide) comes from the record table or the current code bank and becomes
// one draw command on the raster's surfaces or palette. The tick moves every
// running channel by one instruction under the runtime lock; a channel whose
// instruction fails keeps its place and the channels after it wait for the
// next tick. Points into the record table carry the table's generation, so a
// replaced table is never read through an old point.
#include "runtimes/brenn95/brenn95_anim.h"

#include <algorithm>
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Steps channel programs and carries out the drawing they ask for. brenn95_channel_define finds a
// program through the offsets at the head of the table or bank, a start sets the channel running,
// and brenn95_animation_tick has step_channel run its instructions. Draw opcodes go through
// draw_record, which turns a record into a Brenn95DrawCommand for brenn95_draw_command to send to
// the raster or the palette. Channels, record table, surface numbers and delay are shared through
// r.anim_hooks. A channel must be defined before it is started, and defined again once the table
// it points into is replaced.
constexpr uint64_t kNarrowRecord = 17;
constexpr uint64_t kWideRecord = 33;
// The ten program offsets fill bytes 1 to 20 (2 x program + 1, programs 0 to 9), so the record of
// opcode 20 begins at byte 21.
constexpr uint64_t kRecordsStart = 21;
constexpr uint64_t kPaletteSource = 768;
// The state a start gives a channel. State 0 is stopped, and state 1 runs on only until the
// program reaches opcode 1; step_channel treats other values as plainly running.
constexpr uint8_t kRunToEnd = 255;

// Bit 0 of the flags marks a point into the record table. Points into a code bank have it clear,
// so they never count as stale whatever generation they hold.
bool stale_point(const Brenn95AnimHooks& a, const Brenn95ChannelPoint& p) {
  return (p.flags & 1) != 0 && p.generation != a.generation;
}

uint16_t rec16(const uint8_t* p) { return load_le16(p); }

// Where records are read from.
struct RecordSource {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t base = 0;
};

// Records come from the bank only when both flags are set; a narrow-record runtime reads them from
// the table even when its programs come from the bank. The bank is asked for anew at each draw, so
// it is the current one, not the one the channel was defined from.
Result<RecordSource> record_source(Brenn95Runtime& r, const Brenn95ChannelPoint& at) {
  Brenn95AnimHooks& a = r.anim_hooks;
  if (a.code_bank_records && a.wide_records) {
    uint64_t base = 0;
    Result<std::span<const uint8_t>> bank = a.current_bank_at(r, &base);
    if (!bank.ok()) return bank.error;
    if (base > bank.value.size()) return Error::InvalidBrenn95AnimationBank;
    return RecordSource{bank.value.data(), bank.value.size(), base};
  }
  if (!a.has_table) return Error::MissingBrenn95AnimationAsset;
  if (stale_point(a, at)) return Error::StaleBrenn95AnimationPointer;
  return RecordSource{a.record_table.data(), a.record_table.size(), 0};
}

// The narrow record's rectangle: from min(v, v + n - 1) to its max.
Result<Brenn95Rect> narrow_rect(const uint8_t* rec) {
  // Signed 64-bit values let a zero width at x 0 give the corner -1 instead of wrapping to a huge
  // coordinate.
  const int64_t x = rec16(rec + 1), y = rec16(rec + 3);
  const int64_t w = rec16(rec + 5), h = rec16(rec + 7);
  return brenn95_rect_from_corners(x, y, x + w - 1, y + h - 1);
}

// A narrow record of type 1, 2, 3, 5 or 6.
Result<Brenn95DrawCommand> narrow_command(const Brenn95AnimHooks& a, const uint8_t* rec) {
  const uint8_t k = rec[0];
  const uint8_t type = k >> 4;
  Brenn95DrawCommand c;
  // Bits 0 and 1 of the first byte pick one of the two surface numbers set by
  // brenn95_animation_set_params: 0x21 is type 2, from surfaces[0] to surfaces[1].
  c.destination = a.surfaces[k & 1];
  c.source = a.surfaces[(k >> 1) & 1];
  Result<Brenn95Rect> rect = narrow_rect(rec);
  if (!rect.ok()) return rect.error;
  c.rect = rect.value;
  c.x = rec16(rec + 9);
  c.y = rec16(rec + 11);
  if (type == 5) {
    c.tag = Brenn95DrawTag::Composite;
    c.third = a.surfaces[(k >> 2) & 1];
    c.third_x = rec16(rec + 13);
    c.third_y = rec16(rec + 15);
  } else if (type == 6) {
    c.tag = Brenn95DrawTag::Fill;
    // A fill has no source position, so bytes 9 and 10 hold its colour; brenn95_draw_command keeps
    // only the low byte.
    c.value = rec16(rec + 9);
  } else {
    // Type 2 with both surface bits set (0x23) exchanges instead of copying. In wide records it is
    // type 3 that does so.
    c.tag = type == 2 && (k & 3) == 3 ? Brenn95DrawTag::Exchange : Brenn95DrawTag::Copy;
    c.keyed = 1;
  }
  return c;
}

Brenn95DrawCommand wide_command(const Brenn95AnimHooks& a, const uint8_t* rec, bool* nothing) {
  const uint8_t k = rec[0];
  const uint8_t type = k >> 4;
  Brenn95DrawCommand c;
  c.destination = a.surfaces[k & 1];
  c.source = a.surfaces[(k >> 1) & 1];
  *nothing = false;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 5: {
      // Columns are stored in units of 8 pixels and the last one is inclusive, hence the + 7:
      // bytes 2 and 3 give x 16 to 31, a width of 16. Rows are plain pixel numbers.
      const int64_t x1 = 8 * int64_t{rec[1]}, x2 = 8 * int64_t{rec[4]} + 7;
      const int64_t y1 = rec16(rec + 2), y2 = rec16(rec + 5);
      c.rect = {static_cast<uint32_t>(std::min(x1, x2)), static_cast<uint32_t>(std::min(y1, y2)),
                static_cast<uint32_t>((x2 > x1 ? x2 - x1 : x1 - x2) + 1),
                static_cast<uint32_t>((y2 > y1 ? y2 - y1 : y1 - y2) + 1)};
      c.x = 8u * rec[7];
      c.y = rec16(rec + 8);
      // Only types 2 and 5 leave out the key colour here, while narrow copies are always keyed.
      c.keyed = type == 2 || type == 5;
      c.tag = type == 3 && (k & 3) == 3 ? Brenn95DrawTag::Exchange : Brenn95DrawTag::Copy;
      return c;
    }
    case 4:
      c.tag = Brenn95DrawTag::PaletteEntry;
      c.value = rec16(rec + 1);
      c.entry = k & 15;
      return c;
    case 8:
      c.tag = Brenn95DrawTag::Palette16;
      // Sixteen 2-byte colours after the type byte fill the 33-byte record exactly.
      for (size_t i = 0; i < 16; ++i) c.values[i] = rec16(rec + 1 + 2 * i);
      return c;
    default: *nothing = true; return c;
  }
}

// Draw record number `opcode` - 20 of the channel's source.
Error draw_record(Brenn95Runtime& r, uint8_t opcode, const Brenn95ChannelPoint& at) {
  const Brenn95AnimHooks& a = r.anim_hooks;
  Result<RecordSource> src = record_source(r, at);
  if (!src.ok()) return src.error;
  const uint64_t width = a.wide_records ? kWideRecord : kNarrowRecord;
  // In 64 bits: a small base with a low opcode lies before the data.
  const int64_t position = static_cast<int64_t>(src.value.base + kRecordsStart) +
                           static_cast<int64_t>(width) * (int64_t{opcode} - 20);
  // Opcodes 9 to 19 also come here and count backwards from the first record. With base 0, narrow
  // opcode 19 gives 21 - 17 = 4, while 18 gives -13 and is refused.
  if (position < 0) return Error::InvalidBrenn95AnimationRecord;
  const uint64_t at_byte = static_cast<uint64_t>(position);
  // Subtracting after the first test keeps the sum from overflowing. Narrow opcode 22 at base 0
  // starts at 21 + 34 = 55, so the data must hold at least 72 bytes.
  if (at_byte > src.value.size || width > src.value.size - at_byte)
    return Error::TruncatedBrenn95Animation;
  const uint8_t* rec = src.value.data + at_byte;
  const uint8_t type = rec[0] >> 4;
  if (a.wide_records) {
    bool nothing = false;
    const Brenn95DrawCommand c = wide_command(a, rec, &nothing);
    return nothing ? Error::None : brenn95_draw_command(r, c);
  }
  // Other types draw nothing yet succeed, so the channel moves past them.
  if (type != 1 && type != 2 && type != 3 && type != 5 && type != 6) return Error::None;
  Result<Brenn95DrawCommand> c = narrow_command(a, rec);
  if (!c.ok()) return c.error;
  return brenn95_draw_command(r, c.value);
}

// Instruction 150: 768 palette bytes of the record table.
Error palette_record(Brenn95Runtime& r, const Brenn95ChannelPoint& at, uint64_t p) {
  const Brenn95AnimHooks& a = r.anim_hooks;
  // The operand is an offset from the start of the table, not from the records. The caller has
  // already checked that both its bytes lie inside the program.
  const uint16_t offset = rec16(at.program + p + 1);
  if (!a.has_table) return Error::MissingBrenn95AnimationAsset;
  const uint64_t size = a.record_table.size();
  if (offset > size || kPaletteSource > size - offset) return Error::TruncatedBrenn95Animation;
  Brenn95DrawCommand c;
  c.tag = Brenn95DrawTag::Palette256;
  c.palette = a.record_table.bytes().subspan(offset, kPaletteSource);
  return brenn95_draw_command(r, c);
}

// One instruction of a running channel; the channel changes only when it
// succeeds.
Error step_channel(Brenn95Runtime& r, Brenn95AnimationChannel& ch) {
  const Brenn95AnimHooks& a = r.anim_hooks;
  if (ch.state == 0) return Error::None;
  // A wait of 3 uses up the next three ticks, and the following instruction runs on the fourth.
  // The point is not checked while the wait lasts.
  if (ch.wait != 0) {
    --ch.wait;
    return Error::None;
  }
  const Brenn95ChannelPoint& cur = ch.current;
  if (!cur.valid) return Error::UndefinedBrenn95AnimationChannel;
  if (stale_point(a, cur)) return Error::StaleBrenn95AnimationPointer;
  if (cur.position >= cur.end) return Error::TruncatedBrenn95Animation;
  const uint64_t p = cur.position;
  const uint8_t opcode = cur.program[p];
  // Operand bytes p + 1 .. p + n inside the program.
  auto operands = [&](uint64_t n) -> Error {
    // The opcode's own byte is part of end - p, so n must be strictly smaller: one operand needs
    // at least two bytes left.
    if (n >= cur.end - p) return Error::TruncatedBrenn95Animation;
    if (stale_point(a, cur)) return Error::StaleBrenn95AnimationPointer;
    return Error::None;
  };
  // All changes go into copies, and ch is written only at the end, so an early error return leaves
  // the channel on the same instruction with its counts intact.
  Brenn95AnimationChannel next = ch;
  Brenn95ChannelPoint point = cur;
  point.position = p + 1;
  switch (opcode) {
    case 0: break;
    case 1:
      // This opcode is the place where a channel marked by brenn95_channels_finish may stop; in
      // any other state it only takes up a tick.
      if (next.state == 1) next.state = 0;
      break;
    case 2:
      KZ3_TRY(operands(1));
      next.wait = cur.program[p + 1];
      point.position = p + 2;
      break;
    case 3:
      if (!ch.start.valid) return Error::UndefinedBrenn95AnimationChannel;
      // Only the position goes back to the start; the loop counts and loop points stay as they
      // are.
      point = ch.start;
      break;
    case 4:
    case 255: next.state = 0; break;
    case 5:
    case 7: {
      KZ3_TRY(operands(1));
      const bool b = opcode == 7;
      (b ? next.loop_b_count : next.loop_a_count) = cur.program[p + 1];
      Brenn95ChannelPoint& loop = b ? next.loop_b : next.loop_a;
      // The saved point lies just after the count byte, so a jump back neither reloads the count
      // nor runs this opcode again.
      loop = cur;
      loop.position = p + 2;
      loop.valid = 1;
      point.position = p + 2;
      break;
    }
    case 6:
    case 8: {
      const bool b = opcode == 8;
      uint8_t& count = b ? next.loop_b_count : next.loop_a_count;
      // The count is of repeats, not passes: with 2 the body runs three times, as the tests see 2,
      // 1 and 0. The last one falls through and leaves the count wrapped to 255 until a loop start
      // sets it again.
      const uint8_t was = count--;
      if (was != 0) {
        const Brenn95ChannelPoint& loop = b ? ch.loop_b : ch.loop_a;
        if (!loop.valid) return Error::UndefinedBrenn95AnimationLoop;
        point = loop;
      }
      break;
    }
    case 150:
      // With wide records this opcode does nothing and moves on by one byte, so the two bytes
      // after it are read as instructions.
      if (a.wide_records) break;
      KZ3_TRY(operands(2));
      KZ3_TRY(palette_record(r, cur, p));
      point.position = p + 3;
      break;
    default: KZ3_TRY(draw_record(r, opcode, cur)); break;
  }
  point.valid = 1;
  next.current = point;
  // A draw may have stopped the channels (a stop keeps its word).
  if (ch.state == 0) next.state = 0;
  ch = next;
  return Error::None;
}

// --- Draw commands -------------------------------------------------------------------

bool fits_surface(const Brenn95Surface& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The sums are made in 64 bits, so a large x or y cannot wrap round and pass the test.
  return uint64_t{x} + w <= s.width && uint64_t{y} + h <= s.height;
}

Error composite(Brenn95Raster& ra, const Brenn95DrawCommand& c) {
  // All three surfaces and their rectangles are checked before the first pixel is written, so a
  // refused composite changes nothing.
  for (uint32_t n : {c.source, c.destination, c.third})
    if (n >= kBrenn95SurfaceCount || !ra.present[n] || !ra.surfaces[n].pixels)
      return Error::InvalidRasterSurface;
  const Brenn95Surface& sa = ra.surfaces[c.source];
  const Brenn95Surface& sb = ra.surfaces[c.destination];
  const Brenn95Surface& sc = ra.surfaces[c.third];
  const Brenn95Rect& rc = c.rect;
  if (!fits_surface(sa, rc.x, rc.y, rc.width, rc.height) || !fits_surface(sb, c.x, c.y, rc.width, rc.height) ||
      !fits_surface(sc, c.third_x, c.third_y, rc.width, rc.height))
    return Error::RasterRectangleOutOfBounds;
  const uint8_t key = ra.key_colour;
  for (uint64_t row = 0; row < rc.height; ++row) {
    const uint8_t* a = sa.pixels + (rc.y + row) * sa.stride + rc.x;
    const uint8_t* b = sb.pixels + (c.y + row) * sb.stride + c.x;
    uint8_t* out = sc.pixels + (c.third_y + row) * sc.stride + c.third_x;
    // Where the source holds the key colour the destination's pixel shows through. The result goes
    // to the third surface, and only its rectangle is presented.
    for (uint64_t col = 0; col < rc.width; ++col) out[col] = a[col] == key ? b[col] : a[col];
  }
  return brenn95_present_slot_rect(ra, c.third, {c.third_x, c.third_y, rc.width, rc.height});
}

// Each 4-bit part of the value, lowest first, becomes one byte times 16: 0x0F84 gives 64, 128, 240
// and 0.
void put_entry(uint8_t* palette, uint32_t entry, uint16_t value) {
  for (uint32_t j = 0; j < 4; ++j)
    palette[4 * entry + j] = static_cast<uint8_t>(((value >> (4 * j)) & 15) * 16);
}

Error palette_command(Brenn95Runtime& r, const Brenn95DrawCommand& c) {
  Brenn95PaletteHooks& h = r.palette_hooks;
  // The raster is used without a test here; brenn95_draw_command has already refused a null one.
  Brenn95Raster& ra = *r.raster;
  const uint32_t transparent = ra.key_colour;
  // Even a single-entry change copies the whole block of 16 to the target below.
  uint32_t covered = 16;
  switch (c.tag) {
    case Brenn95DrawTag::PaletteEntry: put_entry(h.applied, c.entry & 15, c.value); break;
    case Brenn95DrawTag::Palette16:
      for (uint32_t i = 0; i < 16; ++i) put_entry(h.applied, i, c.values[i]);
      break;
    case Brenn95DrawTag::Palette256:
      if (c.palette.size() != kPaletteSource) return Error::InvalidBrenn95AnimationPalette;
      for (uint32_t i = 0; i < 256; ++i) {
        // The key colour's entry keeps its old value in the applied palette.
        if (i == transparent) continue;
        const uint8_t e[4] = {c.palette[3 * i], c.palette[3 * i + 1], c.palette[3 * i + 2], 0};
        std::memcpy(h.applied + 4 * i, e, 4);
      }
      covered = 256;
      break;
    case Brenn95DrawTag::Copy:
    case Brenn95DrawTag::Exchange:
    case Brenn95DrawTag::Composite:
    case Brenn95DrawTag::Fill: return Error::Unexpected;
  }
  // The target palette follows only after the apply succeeds; on an error it keeps its old
  // colours, though h.applied already holds the new ones.
  KZ3_TRY(h.apply ? h.apply(ra, h.applied, true) : brenn95_palette_apply(ra, h.applied, true));
  for (uint32_t i = 0; i < covered; ++i)
    if (i != transparent) std::memcpy(h.target + 4 * i, h.applied + 4 * i, 4);
  return Error::None;
}

Brenn95AnimationChannel* channel_at(Brenn95Runtime& r, uint32_t c) {
  return c < kBrenn95ChannelCount ? &r.anim_hooks.channels[c] : nullptr;
}

Error start_locked(Brenn95Runtime& r, uint32_t channel) {
  Brenn95AnimationChannel* ch = channel_at(r, channel);
  if (!ch) return Error::InvalidBrenn95AnimationChannel;
  if (!ch->start.valid) return Error::UndefinedBrenn95AnimationChannel;
  // Starting a running channel takes it back to its first instruction. The wait and loop counts
  // are not cleared here; defining the channel does that.
  ch->current = ch->start;
  ch->current.valid = 1;
  ch->state = kRunToEnd;
  return Error::None;
}

}  // namespace

// --- Tick ------------------------------------------------------------------------------

Error brenn95_animation_tick(Brenn95Runtime& r, uint16_t script_flags) {
  Brenn95AnimHooks& a = r.anim_hooks;
  // Bit 1 of the script flags holds all channels still, and the delay is not counted down either.
  if (script_flags & 2) return Error::None;
  // The delay is shared by all channels and is used up once: set to 3, it skips three ticks and
  // the fourth steps the channels. Their own waits do not run down meanwhile.
  if (a.delay > 0) {
    --a.delay;
    return Error::None;
  }
  return b95_anim_locked(r, [&] {
    for (Brenn95AnimationChannel& ch : a.channels) KZ3_TRY(step_channel(r, ch));
    return Error::None;
  });
}

Error brenn95_draw_command(Brenn95Runtime& r, const Brenn95DrawCommand& c) {
  if (!r.raster) return Error::InvalidRasterSurface;
  Brenn95Raster& ra = *r.raster;
  switch (c.tag) {
    case Brenn95DrawTag::Copy:
      return brenn95_slot_copy(ra, c.source, c.rect, c.destination, c.x, c.y, c.keyed != 0);
    case Brenn95DrawTag::Exchange:
      return brenn95_slot_exchange(ra, c.source, c.rect, c.destination, c.x, c.y, c.keyed != 0);
    case Brenn95DrawTag::Composite: return composite(ra, c);
    case Brenn95DrawTag::Fill:
      return brenn95_slot_fill(ra, c.destination, c.rect, static_cast<uint8_t>(c.value));
    case Brenn95DrawTag::PaletteEntry:
    case Brenn95DrawTag::Palette16:
    case Brenn95DrawTag::Palette256: return palette_command(r, c);
  }
  return Error::Unexpected;
}

void brenn95_stop_animation_channels(Brenn95Runtime& r) {
  (void)b95_anim_locked(r, [&] {
    // Only the state is cleared, so a later start still finds the defined program. step_channel
    // looks at the state again after a draw, so a stop made during one holds.
    for (Brenn95AnimationChannel& ch : r.anim_hooks.channels) ch.state = 0;
    return Error::None;
  });
}

// --- Channel services ----------------------------------------------------------------------

Error brenn95_channel_define(Brenn95Runtime& r, uint32_t channel, uint32_t program) {
  return b95_anim_locked(r, [&]() -> Error {
    Brenn95AnimHooks& a = r.anim_hooks;
    Brenn95AnimationChannel* ch = channel_at(r, channel);
    if (!ch) return Error::InvalidBrenn95AnimationChannel;
    if (program > 9) return Error::InvalidBrenn95AnimationProgram;
    const uint8_t* data = nullptr;
    uint64_t size = 0, base = 0;
    uint8_t flags = 0;
    // Programs follow this flag alone, while record_source also asks for wide records.
    if (a.code_bank_records) {
      Result<std::span<const uint8_t>> bank = a.current_bank_at(r, &base);
      if (!bank.ok()) return bank.error;
      if (base > bank.value.size()) return Error::InvalidBrenn95AnimationBank;
      data = bank.value.data();
      size = bank.value.size();
    } else {
      if (!a.has_table) return Error::MissingBrenn95AnimationAsset;
      data = a.record_table.data();
      size = a.record_table.size();
      flags = 1;
    }
    // Program 3 with base 0 reads its offset from bytes 7 and 8. The offset counts from the base,
    // not from the start of the data.
    const uint64_t index = base + 2 * uint64_t{program} + 1;
    if (index < base) return Error::Overflow;
    if (index > size || size - index < 2) return Error::TruncatedBrenn95Animation;
    const uint64_t start = base + rec16(data + index);
    if (start < base) return Error::Overflow;
    if (start >= size) return Error::TruncatedBrenn95Animation;
    // All checks are done by now, so a failed define leaves the channel as it was. The end is that
    // of the whole bank or table, as a program's own length is not stored.
    for (Brenn95ChannelPoint* pt : {&ch->start, &ch->current}) {
      pt->program = data;
      pt->end = size;
      pt->position = start;
      pt->generation = a.generation;
      pt->flags = flags;
      pt->valid = 1;
    }
    ch->loop_a = {};
    ch->loop_b = {};
    // A defined channel stays stopped until it is started.
    ch->state = 0;
    ch->wait = ch->loop_a_count = ch->loop_b_count = 0;
    return Error::None;
  });
}

Error brenn95_channel_start(Brenn95Runtime& r, uint32_t channel) {
  return b95_anim_locked(r, [&] { return start_locked(r, channel); });
}

Error brenn95_channel_run_to_end(Brenn95Runtime& r, uint32_t channel) {
  return b95_anim_locked(r, [&]() -> Error {
    KZ3_TRY(start_locked(r, channel));
    Brenn95AnimHooks& a = r.anim_hooks;
    // The loop ends when the channel stops, a skip is held or a step fails. A skip leaves the
    // channel running where it is, for later ticks to carry on.
    for (;;) {
      bool held = false;
      KZ3_TRY(a.skip_held(r, &held));
      if (held) return Error::None;
      // The tick moves the other running channels too. It takes the lock again inside this locked
      // call, so b95_anim_locked has to allow nesting.
      KZ3_TRY(brenn95_animation_tick(r, b95_word(r, b95::kScriptFlags)));
      KZ3_TRY(a.wait_skippable(r, 15));
      if (a.channels[channel].state == 0) return Error::None;
    }
  });
}

Error brenn95_channels_finish(Brenn95Runtime& r) {
  for (Brenn95AnimationChannel& ch : r.anim_hooks.channels) {
    KZ3_TRY(b95_anim_locked(r, [&] {
      // Nothing stops here: a running channel goes on until its program reaches opcode 1, or a
      // stop opcode before that.
      if (ch.state != 0) ch.state = 1;
      return Error::None;
    }));
  }
  return Error::None;
}

Error brenn95_animation_load_table(Brenn95Runtime& r, uint64_t kind,
                                   std::optional<std::string_view> name) {
  (void)kind;  // the asset index has one kind of asset
  return b95_anim_locked(r, [&]() -> Error {
    Brenn95AnimHooks& a = r.anim_hooks;
    KZ3_TRY(brenn95_channels_finish(r));
    // The old table goes and the generation rises before the new asset is looked up, so a failed
    // load leaves no table and the old points stale.
    a.record_table.reset();
    a.has_table = 0;
    ++a.generation;
    // Without a name, programs come from the code bank from now on.
    if (!name) {
      a.code_bank_records = 1;
      return Error::None;
    }
    const Brenn95AssetResult asset = a.find_asset(r, *name);
    if (asset.error != Error::None) return asset.error;
    Result<OwnedBytes> copy = OwnedBytes::copy_of(r.allocator, asset.contents);
    if (!copy.ok()) return copy.error;
    a.record_table = std::move(copy.value);
    a.has_table = 1;
    a.code_bank_records = 0;
    // The new table is already in place here, so an error from this call does not undo the load.
    return a.set_asset_names(r, *name, asset.relative_path);
  });
}

Error brenn95_animation_set_params(Brenn95Runtime& r, const uint16_t (&values)[3], uint32_t count) {
  return b95_anim_locked(r, [&] {
    Brenn95AnimHooks& a = r.anim_hooks;
    // Values beyond count are ignored and their fields keep what they held: a count of 1 changes
    // only the first surface number.
    if (count >= 1) a.surfaces[0] = values[0];
    if (count >= 2) a.surfaces[1] = values[1];
    if (count >= 3) a.delay = values[2];
    return Error::None;
  });
}

}  // namespace kz3
