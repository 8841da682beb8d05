// runtimes/classic/statement/classic_media.cpp: the statement dialect's prefixed
// statements for pictures, files and sound: the palette (set, fade,
// restore), fills, XOR fills, copies and swaps of plane rectangles, file
// loads into memory, the image display with its fallbacks, audio commands
// and the present. Every copy into memory stops at the end of its bank and,
// in bank 0, below the system area at 0xE000.
#include <cstring>

#include "core/ascii.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3 {
namespace {

constexpr uint32_t kMediaVarS = 0x53;
constexpr uint32_t kMediaVarImageAddress = 1;
constexpr uint32_t kMediaVarPlane = 6;
constexpr uint32_t kMediaVarSystemFlags = 9;
constexpr uint32_t kMediaVarTextColour = 19;
constexpr uint16_t kMediaKeepPalette = 0x10;  // bit 4 of system variable 9
constexpr uint32_t kMediaSystemArea = 0xE000;     // bank 0 from here is the system's
// Shorter data is ignored by media_draw_image before any decoder sees it.
constexpr size_t kMediaMinImage = 40;

ExecResult media_ok() { return {}; }

// Operand k, or 0 when the script gave fewer; handlers for which absent and 0 differ look at
// l.count as well.
uint16_t media_op(const OperandList& l, uint32_t k) { return k < l.count ? l.values[k] : 0; }

uint32_t media_current_plane(const ClassicMemory& m) {
  const uint16_t p = classic_read_system_var(m, kMediaVarPlane);
  // Values above 3 are clamped to the last plane, so the result can be used as a plane index.
  return p > 3 ? 3u : p;
}


using MediaPalette = uint16_t[16];

void media_mode_palette(const ClassicMemory& m, MediaPalette& out) {
  const std::array<uint16_t, 16> w = classic_get_mode_palette(m);
  std::memcpy(out, w.data(), sizeof out);
}

// One unit of the fade: every nibble of `from` one step towards `to`.
uint16_t media_fade_step(uint16_t from, uint16_t to) {
  uint16_t out = 0;
  for (uint32_t shift = 0; shift < 16; shift += 4) {
    uint32_t a = from >> shift & 15;
    const uint32_t b = to >> shift & 15;
    // Each 4-bit part moves on its own and stays put once equal: 0x0F3 towards 0x0A5 gives 0x0E4.
    a = a < b ? a + 1 : a > b ? a - 1 : a;
    out = static_cast<uint16_t>(out | a << shift);
  }
  return out;
}

// Type 0 shows the mode palette again, 2 sets a target at once and 3 fades to it; other types do
// nothing. The target is the mode palette unless the operands give a fill word for all 16 entries.
ExecResult media_palette(StatementDialectState& s, const OperandList& l) {
  ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  const uint16_t type = media_op(l, 0);
  if (type == 0) {
    media_mode_palette(m, p.palette16);
    if (p.full_colour) p.brightness = 15;
    p.changed = 1;
    return media_ok();
  }
  if (type != 2 && type != 3) return media_ok();
  MediaPalette before, target;
  media_mode_palette(m, before);
  std::memcpy(target, before, sizeof target);
  bool filled = false;
  uint16_t fill = 0;
  if (l.count >= 3) {
    filled = true;
    // With three or more operands the third is the fill word and the second is not read.
    fill = l.values[2];
  } else if (l.count == 2 && (l.values[1] == 0 || l.values[1] >= 16)) {
    filled = true;
    fill = l.values[1];
  }
  const bool black = filled && fill == 0;
  const bool keep = (classic_read_system_var(m, kMediaVarSystemFlags) & kMediaKeepPalette) != 0;
  if (filled) {
    for (uint16_t& w : target) w = fill;
    // With the keep bit the fill is what gets pushed. Without it the palette read at the start is
    // pushed at the end, so a fade to black can be undone by a later type 0 or a fade without a
    // fill word.
    if (keep) classic_palette_push(m, target);
  }
  if (type == 2) {
    std::memcpy(p.palette16, target, sizeof target);
    if (p.full_colour) p.brightness = black ? 0 : 15;
    p.changed = 1;
  } else {
    // Two 4-bit parts differ by 15 at most, so 16 steps reach the target from any palette.
    for (uint32_t step = 0; step < 16; ++step) {
      for (uint32_t i = 0; i < 16; ++i) p.palette16[i] = media_fade_step(p.palette16[i], target[i]);
      // Brightness runs from 15 down to 0 towards black and from 0 up to 15 towards any other
      // target.
      if (p.full_colour) p.brightness = static_cast<uint8_t>(black ? 15 - step : step);
      p.changed = 1;
      // Each step is presented as its own frame. An error leaves at once, before the push at the
      // end.
      if (const Error e = classic_present(s); e != Error::None) return classic_exec_error(e);
    }
    if (p.full_colour) p.brightness = black ? 0 : 15;
  }
  if (!keep) classic_palette_push(m, before);
  return media_ok();
}

// Columns x0..x1 when the rectangle is given in 8-pixel columns, else the
// pixels as they are.
struct MediaSpan {
  // Both ends are inclusive.
  int64_t x0, x1;
};
MediaSpan media_column_span(uint16_t x0, uint16_t x1, bool columns) {
  if (!columns) return {x0, x1};
  // The last column is taken whole: columns 2 to 5 become pixels 16 to 47.
  return {int64_t{x0} * 8, int64_t{x1} * 8 + 7};
}

void media_fill(StatementDialectState& s, const OperandList& l) {
  const ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  const uint16_t colours = classic_read_system_var(m, kMediaVarTextColour);
  const uint8_t low = static_cast<uint8_t>(colours);
  // The colour is the upper half of the variable's low byte. In full colour the high byte is used
  // if it is not 0, else the same half with 0xF0 added: 0x0070 gives 7 or 0xF7, and 0x2570 gives
  // 0x25 in full colour.
  uint8_t colour = static_cast<uint8_t>(low >> 4);
  if (p.full_colour) {
    const uint8_t high = static_cast<uint8_t>(colours >> 8);
    colour = high != 0 ? high : static_cast<uint8_t>(low >> 4 | 0xF0);
  }
  const uint16_t x1 = media_op(l, 2);
  // The right edge alone decides the unit for both edges. Below 80 it means columns, so 79 reaches
  // pixel 639; in the 480-line mode small values stay pixels.
  const MediaSpan x = media_column_span(media_op(l, 0), x1, x1 < 80 && !p.line_480);
  classic_plane_fill_rect(p, media_current_plane(m), x.x0, media_op(l, 1), x.x1, media_op(l, 3), colour);
}

void media_xor_fill(StatementDialectState& s, const OperandList& l) {
  const ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  const uint16_t x1 = media_op(l, 2);
  // Unlike media_fill, full colour rules out columns here. Pixel rectangles use the fixed value 7;
  // column rectangles use the text colour, or 15 when its low byte is below 16.
  const bool columns = !p.full_colour && x1 < 80 && !p.line_480;
  uint8_t value = 7;
  if (columns) {
    const uint8_t low = static_cast<uint8_t>(classic_read_system_var(m, kMediaVarTextColour));
    value = low < 16 ? 15 : static_cast<uint8_t>(low >> 4);
  }
  const MediaSpan x = media_column_span(media_op(l, 0), x1, columns);
  classic_plane_xor_rect(p, media_current_plane(m), x.x0, media_op(l, 1), x.x1, media_op(l, 3), value);
}

// The copy of 0x25 with its two operand orders: the natural order takes
// (source p5, column p6, line p7), the shifted one (source p7, column p5,
// line p6); both take the destination plane from p8.
void media_copy_two_orders(StatementDialectState& s, const OperandList& l) {
  uint16_t v[8];
  for (uint32_t i = 0; i < 8; ++i) v[i] = media_op(l, i);
  const uint16_t x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3];
  const uint16_t p5 = v[4], p6 = v[5], p7 = v[6], p8 = v[7];
  struct Order {
    uint16_t source, column, line;
  };
  const Order natural{p5, p6, p7}, shifted{p7, p5, p6};
  ClassicPlanes& p = *s.planes;
  Order o = natural;
  // Source planes are 0 to 3, so a p7 of 4 or more cannot be the shifted order's source, and a p5
  // of 4 or more cannot be the natural one's. The later branches deal with operands that fit both
  // orders.
  if (p7 >= 4 || p8 >= 4) {
    o = natural;
  } else if (p5 >= 4) {
    o = shifted;
  } else if (p5 == x0 && p6 == y0) {
    o = p7 == y0 && x0 == y0 ? natural : shifted;
  } else if (x1 >= 80 && s.expanded && p6 >= 4) {
    o = p6 == x0 && p7 == y0 ? natural : shifted;
    classic_plane_copy_keyed(p, x0, y0, x1, y1, o.source, o.column, o.line, p8, false);
    return;
  }
  // Values from 80 up cannot be 8-pixel columns, so one such value sends the copy through the
  // keyed routine instead of the blit.
  if (x0 >= 80 || x1 >= 80 || o.column >= 80)
    classic_plane_copy_keyed(p, x0, y0, x1, y1, o.source, o.column, o.line, p8, false);
  else
    classic_plane_blit(p, x0, y0, x1, y1, o.source, o.column, o.line, p8, false);
}

void media_rect_op(StatementDialectState& s, uint8_t code, const OperandList& l) {
  ClassicPlanes& p = *s.planes;
  // Without operands, 0x1B copies the last recorded image rectangle from plane 1 to the same place
  // on plane 2. The record holds sizes while the blit takes inclusive ends, hence the - 1: column
  // 10 with 20 columns ends at 29. An empty record, as left by a failed image load, copies
  // nothing.
  if (code == 0x1B && l.count == 0) {
    const uint16_t* r = s.image_rect;
    if (r[2] == 0 || r[3] == 0) return;
    classic_plane_blit(p, r[0], r[1], int64_t{r[0]} + r[2] - 1, int64_t{r[1]} + r[3] - 1, 1,
                       r[0], r[1], 2, true);
    return;
  }
  uint16_t v[8];
  for (uint32_t i = 0; i < 8; ++i) v[i] = media_op(l, i);
  if (code == 0x1A)
    classic_plane_swap_rect(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  else
    classic_plane_blit(p, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], code == 0x1B);
}

bool media_is_music_name(std::string_view name) {
  constexpr std::string_view kMusic[] = {".m", ".wm", ".m2", ".mdu", ".pdu", ".rme"};
  // The dot is part of each suffix, so ".m" does not match a name ending in ".wm", which has its
  // own entry.
  for (std::string_view ext : kMusic)
    if (ascii_ends_with_any_case(name, ext)) return true;
  return false;
}

Result<OwnedBytes> media_load_file(StatementDialectState& s, std::string_view name) {
  if (!s.hooks.load_file) return Error::Unimplemented;
  Result<OwnedBytes> file = s.hooks.load_file(s.hooks.context, s.allocator, name);
  // Runs whether or not the load succeeded, before the caller looks at the result.
  classic_statement_after_io(s);
  return file;
}

size_t media_min_size(size_t a, size_t b) { return a < b ? a : b; }

// Copies the loaded bytes into `bank` at `address`: up to the bank's end,
// and in bank 0 into the code copy up to its end and into memory only below
// the system area.
void media_copy_into_bank(StatementDialectState& s, uint32_t bank, uint16_t address,
                    std::span<const uint8_t> bytes) {
  // The address has 16 bits, so at least one byte remains to the bank's end and the subtraction
  // cannot wrap.
  const size_t to_end = media_min_size(bytes.size(), kClassicBankBytes - address);
  if (bank != 0) {
    std::memcpy(s.memory->bytes + bank * kClassicBankBytes + address, bytes.data(), to_end);
    return;
  }
  std::memcpy(s.code + address, bytes.data(), to_end);
  // The test also keeps the subtraction from wrapping. For 0x400 bytes at 0xDF00 the code copy
  // gets all of them and memory the first 0x100.
  if (address < kMediaSystemArea)
    std::memcpy(s.memory->bytes + address, bytes.data(), media_min_size(bytes.size(), kMediaSystemArea - address));
}

ExecResult media_load_into_memory(StatementDialectState& s, const OperandList& l) {
  uint32_t k = 0;
  // A leading number before the name is skipped, which moves the name to operand 1 and the address
  // to operand 2.
  if (l.count >= 3 && l.types[0] == ClassicOperandType::Number &&
      l.types[1] == ClassicOperandType::String)
    k = 1;
  const ClassicName name = classic_name_operand(s, l, k);
  const uint16_t address = media_op(l, k + 1);
  const uint32_t bank = classic_array_bank(*s.memory);
  // The name is remembered before the load is tried, so audio sub-command 0 can play it even when
  // the file cannot be read into memory.
  if (media_is_music_name(name.view())) {
    const size_t n = media_min_size(name.length, kClassicNameMax);
    std::memcpy(s.music_name, name.bytes, n);
    s.music_length = n;
  }
  Result<OwnedBytes> file = media_load_file(s, name.view());
  // A failed load is not an error for the script, and S keeps its old value; on success S becomes
  // 0.
  if (!file.ok()) return media_ok();
  media_copy_into_bank(s, bank, address, file.value.bytes());
  classic_set_variable(*s.memory, kMediaVarS, 0);
  return media_ok();
}

void media_record_rect(StatementDialectState& s, uint16_t column, uint16_t y, uint16_t columns,
                 uint16_t lines, uint32_t plane) {
  classic_record_image_rect(s, column, y, columns, lines);
  // media_image_missing reads this to tell whether the last image went to plane 0.
  s.image_plane = plane;
}

// What 0x1D does when its file did not load.
void media_image_missing(StatementDialectState& s) {
  ClassicMemory& m = *s.memory;
  ClassicPlanes& p = *s.planes;
  // The empty rectangle makes a following 0x1B without operands do nothing.
  classic_record_image_rect(s, 0, 0, 0, 0);
  MediaPalette words;
  media_mode_palette(m, words);
  bool all_zero = true;
  for (uint16_t w : words) all_zero = all_zero && w == 0;
  // An all-zero mode palette would leave the screen black, so the last saved image palette is
  // brought back and the planes are left untouched.
  if (all_zero) {
    classic_palette_push(m, s.saved_palette);
    std::memcpy(p.palette16, s.saved_palette, sizeof p.palette16);
    p.changed = 1;
    return;
  }
  if (classic_read_system_var(m, kMediaVarPlane) != 0) return;
  if (p.planes[0]) std::memset(p.planes[0], 0, kClassicPlaneBytes);
  p.changed = 1;
  uint32_t highlighted = 0;
  // Counts entries 9 to 15 that are exactly 0xF00. With at least 5 of the 7, and the last image
  // not on plane 0, those entries are set to 0 and pushed; the palette on screen is not changed
  // here.
  for (uint32_t i = 9; i < 16; ++i) highlighted += words[i] == 0xF00;
  if (s.image_plane == 0 || highlighted < 5) return;
  for (uint32_t i = 9; i < 16; ++i) words[i] = 0;
  classic_palette_push(m, words);
}

// Tries the host's decoder first, then the 256-colour format, then the planar one. Whichever draws
// also records the rectangle, in 8-pixel columns, for 0x1B.
void media_draw_image(StatementDialectState& s, std::string_view name, std::span<const uint8_t> data,
                uint32_t plane, uint8_t flags) {
  if (data.size() < kMediaMinImage) return;
  ClassicPlanes& p = *s.planes;
  // Bit 0 of system variable 9 set means the image must leave the palette alone.
  const bool take_palette = (flags & 1) == 0;
  if (s.hooks.decode_image) {
    ClassicImageRequest r;
    r.allocator = s.allocator;
    r.name = name;
    r.bytes = data;
    r.planes = &p;
    r.plane = plane;
    r.take_palette = take_palette;
    ClassicImageResult out;
    // A decoder that fails or draws nothing is not an error; the built-in formats are tried next.
    if (s.hooks.decode_image(s.hooks.context, r, &out) == Error::None && out.error == Error::None &&
        out.drawn) {
      // Partial columns are dropped, but at least one is kept: width 20 gives 2, width 5 gives 1.
      const uint16_t columns = static_cast<uint16_t>(out.width / 8 ? out.width / 8 : 1);
      return media_record_rect(s, out.x / 8, out.y, columns, out.height, plane);
    }
  }
  if (classic_image_header_valid(data)) {
    const ClassicImage256 img = classic_decode_image(s.allocator, data);
    // Once the header is accepted, a decoding error ends the draw; the planar decoder is not
    // tried.
    if (img.error != Error::None) return;
    // An image exactly 512 wide, or a narrower one that reaches below the plane's height, switches
    // to the 480-line mode. Nothing here switches it back, and the fills then read small
    // coordinates as pixels.
    if (img.width <= 512 && (img.width == 512 || uint32_t{img.y} + img.height > p.height))
      p.line_480 = 1;
    classic_put_image(p, plane, img.x, img.y, img.width, img.height, img.pixels.bytes(),
                      std::span<const uint8_t, 1024>(img.palette), take_palette);
    const uint16_t columns = static_cast<uint16_t>(img.width / 8 ? img.width / 8 : 1);
    return media_record_rect(s, img.x / 8, img.y, columns, img.height, plane);
  }
  const ClassicImage img = classic_decode_planar_image(s.allocator, data.data(), data.size());
  if (img.error != Error::None) return;
  classic_plane_copy_region(p, plane, img);
  media_record_rect(s, img.x / 8, img.y, classic_picture_columns(img.width), img.height, plane);
  if (!take_palette) return;
  classic_palette_push(*s.memory, img.palette);
  bool all_zero = true;
  for (uint16_t w : img.palette) all_zero = all_zero && w == 0;
  // An all-zero palette is not saved, because media_image_missing relies on the saved one to bring
  // back a visible picture.
  if (!all_zero) std::memcpy(s.saved_palette, img.palette, sizeof s.saved_palette);
}

ExecResult media_show_image(StatementDialectState& s, const OperandList& l) {
  ClassicMemory& m = *s.memory;
  classic_layer_command(classic_statement_layers(s), m, *s.planes, 7, 0, 0, 0);
  const uint32_t plane = media_current_plane(m);
  const uint32_t bank = classic_array_bank(m);
  const uint16_t address = classic_read_system_var(m, kMediaVarImageAddress);
  const uint8_t flags = static_cast<uint8_t>(classic_read_system_var(m, kMediaVarSystemFlags));
  uint8_t* bank_bytes = m.bytes + bank * kClassicBankBytes;
  // Without a name the image is taken from the array bank at the address in system variable 1, and
  // whatever follows up to the bank's end is passed as its data.
  if (l.count == 0) {
    media_draw_image(s, {}, {bank_bytes + address, kClassicBankBytes - address}, plane, flags);
    return media_ok();
  }
  const ClassicName name = classic_name_operand(s, l, 0);
  Result<OwnedBytes> file = media_load_file(s, name.view());
  if (!file.ok()) {
    media_image_missing(s);
    return media_ok();
  }
  const std::span<const uint8_t> data = file.value.bytes();
  // Bank 0 keeps the running script and, from 0xE000, the system area.
  const uint64_t script_end = s.load_position + s.loaded_size;
  // Where neither branch applies, the file is not stored in memory, but it is still drawn below
  // from the loaded bytes.
  if (bank != 0)
    std::memcpy(bank_bytes + address, data.data(), media_min_size(data.size(), kClassicBankBytes - address));
  else if (address >= script_end && address < kMediaSystemArea)
    std::memcpy(bank_bytes + address, data.data(), media_min_size(data.size(), kMediaSystemArea - address));
  media_draw_image(s, name.view(), data, plane, flags);
  return media_ok();
}

// The caller must have checked that the play_audio hook is set; media_sound does so before any
// command.
void media_play(StatementDialectState& s, AudioCommand c) {
  s.hooks.play_audio(s.hooks.context, c);
  classic_statement_after_io(s);
}

void media_sound(StatementDialectState& s, const OperandList& l) {
  const uint16_t sub = media_op(l, 0);
  // Handled before the hook test, so it works without audio. S gets the low 16 bits of the frame
  // count, which goes from 65535 back to 0.
  if (sub == 14) {
    ++s.frames;
    classic_set_variable(*s.memory, kMediaVarS, static_cast<uint16_t>(s.frames));
    return;
  }
  if (!s.hooks.play_audio || sub >= 8) return;
  const uint16_t value = media_op(l, 1);
  AudioCommand c;
  switch (sub) {
    case 0:
      // A value of 0, given or absent, plays the file remembered by media_load_into_memory. c.file
      // is a view into s.music_name, not a copy, so it follows the next name stored there.
      if (value == 0 || l.count == 1) {
        c.tag = ClassicAudioTag::PlayFile;
        c.file = std::string_view(s.music_name, media_min_size(s.music_length, kClassicNameMax));
      } else {
        c.tag = ClassicAudioTag::PlayTrack;
        c.value = value;
      }
      return media_play(s, c);
    case 1: c.tag = ClassicAudioTag::Stop; return media_play(s, c);
    case 2: c.tag = ClassicAudioTag::FadeOut; return media_play(s, c);
    case 3:
      c.tag = ClassicAudioTag::SetVolume;
      c.value = value;
      return media_play(s, c);
    case 4: return;
    // Sub-commands 5 to 7 still reach the hook, with the tag Nothing and their value.
    default:
      c.tag = ClassicAudioTag::Nothing;
      c.value = value;
      return media_play(s, c);
  }
}

ExecResult media_present_planes(StatementDialectState& s) {
  // Marks the planes as changed first, so the present does not depend on an earlier drawing having
  // done so.
  s.planes->changed = 1;
  return classic_exec_error(classic_present(s));
}

ExecResult media_load_data_file(StatementDialectState& s, const OperandList& l) {
  // 0x27 has two uses: without three operands and a string in second place it is a plain present,
  // the same as 0x28.
  if (l.count < 3 || l.types[1] != ClassicOperandType::String) return media_present_planes(s);
  const ClassicName name = classic_name_operand(s, l, 1);
  // A first operand other than 0, or an empty name, reports success in S without loading anything.
  if (l.values[0] != 0 || name.length == 0) {
    classic_set_variable(*s.memory, kMediaVarS, 0);
    return media_ok();
  }
  Result<OwnedBytes> file = media_load_file(s, name.view());
  if (!file.ok()) {
    // Here a failed load is visible to the script as S = 1, unlike in media_load_into_memory.
    classic_set_variable(*s.memory, kMediaVarS, 1);
    return media_ok();
  }
  const uint32_t bank = classic_array_bank(*s.memory);
  const uint16_t address = l.values[2];
  const size_t n = media_min_size(file.value.size(), kClassicBankBytes - address);
  std::memcpy(s.memory->bytes + bank * kClassicBankBytes + address, file.value.data(), n);
  classic_set_variable(*s.memory, kMediaVarS, 0);
  return media_ok();
}

void media_palette_byte(StatementDialectState& s, const OperandList& l) {
  constexpr uint32_t kPaletteBytes = 0xE294;
  // Without operands the first byte alone is cleared. Otherwise the first operand is an index from
  // 0 to 63, larger ones being ignored: 5 and 9 store 9 at 0xE299.
  if (l.count == 0) {
    s.memory->bytes[kPaletteBytes] = 0;
    return;
  }
  if (l.values[0] > 63) return;
  s.memory->bytes[kPaletteBytes + l.values[0]] = static_cast<uint8_t>(media_op(l, 1));
}

}  // namespace

// Reads a name from a string operand in the code copy or from an address in memory. An index past
// the operands gives an empty name, and longer text is cut at kClassicNameOperandMax.
ClassicName classic_name_operand(const StatementDialectState& s, const OperandList& l,
                                 uint32_t k) {
  ClassicName out;
  if (k >= l.count) return out;
  if (l.types[k] == ClassicOperandType::String) {
    // The value is the string's position in the code, and the + 1 steps over its first byte. The
    // 16-bit index wraps within the 64 KiB copy, and a 0x06 or 0x00 ends the text.
    uint16_t at = static_cast<uint16_t>(l.values[k] + 1);
    while (out.length < kClassicNameOperandMax) {
      const uint8_t b = s.code[at++];
      if (b == 0x00 || b == 0x06) break;
      out.bytes[out.length++] = static_cast<char>(b);
    }
    return out;
  }
  // Any other operand is an address in bank 0, whichever array bank is selected, and here 0x00
  // alone ends the text.
  for (uint32_t at = l.values[k]; out.length < kClassicNameOperandMax; ++at) {
    const uint8_t b = s.memory->bytes[at & 0xFFFF];
    if (b == 0x00) break;
    out.bytes[out.length++] = static_cast<char>(b);
  }
  return out;
}

ExecResult classic_mes_statement_media(StatementDialectState& s, uint8_t code, uint16_t& position,
                                       uint32_t depth) {
  (void)depth;  // no statement of this family walks code
  // The operands are decoded before the code is looked at, so even a code that ends as
  // Unimplemented has had them read.
  const Result<OperandList> decoded = classic_decode_operands(s, position);
  if (!decoded.ok()) return classic_exec_error(decoded.error);
  const OperandList& l = decoded.value;
  switch (code) {
    case 0x16: return media_palette(s, l);
    case 0x17: media_fill(s, l); return media_ok();
    case 0x18: media_xor_fill(s, l); return media_ok();
    case 0x19:
    case 0x1A:
    case 0x1B: media_rect_op(s, code, l); return media_ok();
    case 0x1C: return media_load_into_memory(s, l);
    case 0x1D: return media_show_image(s, l);
    case 0x24: media_sound(s, l); return media_ok();
    case 0x25: media_copy_two_orders(s, l); return media_ok();
    case 0x27: return media_load_data_file(s, l);
    case 0x28: return media_present_planes(s);
    case 0x2A: media_palette_byte(s, l); return media_ok();
    default: return classic_exec_error(Error::Unimplemented);
  }
}

}  // namespace kz3
