// runtimes/classic/statement/classic_layers.cpp: the statement dialect's ten display
// layers. Each runs a small animation script from bank 0: a step reads
// bytes until one ends it, drawing frame records (copies, swaps, fills,
// keyed copies, palette changes) on the way. Every address wraps within
// bank 0, and a frame record outside its table's frame area or past the
// bank's end ends the step without drawing.
#include "runtimes/classic/statement/classic_statement.h"

#include "core/byte_order.h"

namespace kz3 {
namespace {

// Every byte that draws no frame ends the step, so limiting the frames limits the whole loop, even
// for a script made only of frame bytes.
constexpr uint32_t kLayerFramesPerStep = 64;
constexpr uint16_t kSecondTable = 4096;

uint8_t byte_at(const ClassicMemory& m, uint32_t address) { return m.bytes[address & 0xFFFF]; }
uint16_t word_at(const ClassicMemory& m, uint32_t address) {
  return static_cast<uint16_t>(byte_at(m, address) | byte_at(m, address + 1) << 8);
}

// Clearing `start` also prevents a restart: commands 1 and 4 do nothing until command 0 loads an
// animation again.
void switch_off(ClassicLayer& l) {
  l.state = 0;
  l.start = 0;
}

// Animations 0 to 4 use the table at system variable 2, and higher ones the table 4096 bytes after
// it.
uint16_t table_base(const ClassicMemory& m, uint16_t animation) {
  const uint16_t base = classic_read_system_var(m, 2);
  return static_cast<uint16_t>(animation > 4 ? base + kSecondTable : base);
}

// Writes the live palette and the mode palette in memory together, so that reloading the latter
// keeps the change. The top four bits are dropped.
void set_palette_word(ClassicMemory& m, ClassicPlanes& p, uint32_t entry, uint16_t colour) {
  const uint16_t w = colour & 0x0FFF;
  p.palette16[entry] = w;
  const uint32_t at = classic_mode_palette_address(m) + 2 * entry;
  m.bytes[at & 0xFFFF] = static_cast<uint8_t>(w);
  m.bytes[(at + 1) & 0xFFFF] = static_cast<uint8_t>(w >> 8);
  p.changed = 1;
}

// The keyed copy of kind 5: source pixels equal to the key colour come from
// the mask plane instead. Every one of the three places clips on its own.
void masked_copy(ClassicPlanes& p, const uint8_t* r) {
  // Bit 1 selects the source plane, bit 0 the mask plane and bit 2 the destination. Columns are
  // bytes counting eight pixels each; lines are words.
  const uint8_t t = r[0];
  const int64_t x0 = r[1], y0 = load_le16(r + 2), x1 = r[4], y1 = load_le16(r + 5);
  const int64_t mx = r[7], my = load_le16(r + 8), dx = r[10], dy = load_le16(r + 11);
  const uint8_t* src = p.planes[(t >> 1) & 1];
  const uint8_t* mask = p.planes[t & 1];
  uint8_t* dst = p.planes[(t >> 2) & 1];
  if (!src || !mask || !dst || y1 < y0 || x1 < x0) return;
  const int64_t width = p.width < kClassicPlaneRows ? p.width : kClassicPlaneRows;
  int64_t height = classic_planes_last_line(p) + 1;
  if (height > kClassicPlaneRows) height = kClassicPlaneRows;
  const auto inside = [&](int64_t x, int64_t y) {
    return x >= 0 && x < width && y >= 0 && y < height;
  };
  for (int64_t l = 0; l <= y1 - y0; ++l) {
    for (int64_t px = 0; px <= (x1 - x0) * 8 + 7; ++px) {
      const int64_t sx = x0 * 8 + px, sy = y0 + l;
      const int64_t tx = dx * 8 + px, ty = dy + l;
      // The mask's position is tested only for key-coloured pixels. One that falls outside the
      // mask leaves the destination as it was.
      if (!inside(sx, sy) || !inside(tx, ty)) continue;
      uint8_t v = src[sy * kClassicPlaneRows + sx];
      if (v == p.key_colour) {
        const int64_t kx = mx * 8 + px, ky = my + l;
        if (!inside(kx, ky)) continue;
        v = mask[ky * kClassicPlaneRows + kx];
      }
      dst[ty * kClassicPlaneRows + tx] = v;
    }
  }
  // Only a copy into plane 0 marks the planes as changed.
  if ((t & 4) == 0) p.changed = 1;
}

// Draws one frame record of `size` bytes (10 or 33).
void draw_frame(ClassicMemory& m, ClassicPlanes& p, const uint8_t* r, uint32_t size) {
  const uint8_t t = r[0];
  const uint32_t source = (t >> 1) & 1, destination = t & 1;
  const int64_t x0 = r[1], y0 = load_le16(r + 2), x1 = r[4], y1 = load_le16(r + 5);
  const int64_t dx = r[7], dy = load_le16(r + 8);
  // The high half of the first byte is the kind: 0x12 is a plain copy from plane 1 to plane 0, and
  // 0x22 the same copy with the blit's last argument set.
  switch (t >> 4) {
    case 1:
    case 2:
      classic_plane_blit(p, x0, y0, x1, y1, source, dx, dy, destination, (t >> 4) == 2);
      return;
    case 3: classic_plane_swap_rect(p, x0, y0, x1, y1, source, dx, dy, destination); return;
    // The low half is the palette entry here, not planes: 0x4A sets entry 10 to the word that
    // follows.
    case 4: set_palette_word(m, p, t & 15, load_le16(r + 1)); return;
    case 5:
      // The keyed copy reads 13 bytes, more than a ten-byte record has.
      if (size == 33) masked_copy(p, r);
      return;
    case 6: classic_plane_fill_rect(p, destination, x0 * 8, y0, x1 * 8 + 7, y1, 0); return;
    case 8:
      // One kind byte and sixteen words fill the 33 bytes exactly.
      if (size == 33)
        for (uint32_t i = 0; i < 16; ++i) set_palette_word(m, p, i, load_le16(r + 1 + 2 * i));
      return;
    default: return;  // kinds 0, 7 and 9 to 15 draw nothing
  }
}

}  // namespace

uint16_t classic_mode_palette_address(const ClassicMemory& m) {
  return m.bytes[kClassicModeByte] == 1 ? 0xE2A4 : 0xE294;
}

std::array<uint16_t, 16> classic_get_mode_palette(const ClassicMemory& m) {
  std::array<uint16_t, 16> out{};
  const uint16_t at = classic_mode_palette_address(m);
  for (uint32_t i = 0; i < 16; ++i) out[i] = word_at(m, at + 2 * i);
  return out;
}

// A table is a count byte, that many offset words, the frame records and then the scripts. Nothing
// states the size of the records, so it is derived from the space before the lowest script.
ClassicLayerTable classic_layer_table(const ClassicMemory& m, uint16_t base) {
  ClassicLayerTable t;
  t.base = base;
  t.count = byte_at(m, base);
  const uint32_t offsets_end = 2u * t.count;
  uint32_t lowest = 0;
  for (uint32_t i = 0; i < t.count; ++i) {
    const uint32_t o = word_at(m, base + 1u + 2 * i);
    // Offsets that point into the header itself are ignored, as they would make the frame area
    // negative.
    if (o > offsets_end && (lowest == 0 || o < lowest)) lowest = o;
  }
  t.frame_area = lowest == 0 ? 0 : lowest - offsets_end - 1;
  const uint32_t d = t.frame_area;
  // With two animations and a lowest offset of 65, the area is 65 - 4 - 1 = 60, which gives
  // 10-byte records. An area of 66 gives 33, and so does 330, which both sizes divide.
  t.record = (d == 0 || d % 10 != 0) ? 33 : (d % 33 != 0 || d < 33) ? 10 : 33;
  return t;
}

void classic_layer_update(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p, uint32_t n) {
  if (n >= kClassicLayers) return;
  ClassicLayer& l = layers[n];
  if (l.state == 0 || l.start == 0) return;
  // A wait of 2 lets two updates pass and reads on in the third.
  if (l.wait != 0) {
    --l.wait;
    return;
  }
  // Worked out anew for each step, so changes to system variable 2 or to the layer's animation
  // number take effect at once.
  const ClassicLayerTable table = classic_layer_table(m, table_base(m, l.animation));
  const uint32_t records = table.base + 1u + 2u * table.count;
  for (uint32_t frames = 0; frames < kLayerFramesPerStep;) {
    const uint8_t b = byte_at(m, l.position);
    ++l.position;
    switch (b) {
      case 0x00: return;
      case 0x01:
        // In state 255 this byte merely ends the step. In state 1, set by commands 2 and 6, it is
        // where the layer may stop.
        if (l.state == 1) switch_off(l);
        return;
      case 0x02:
        l.wait = byte_at(m, l.position);
        ++l.position;
        return;
      case 0x03: l.position = l.start; return;
      case 0x04:
      case 0xFF: switch_off(l); return;
      case 0x05:
      case 0x07: {
        // Two separate counters let one loop run inside the other.
        const uint32_t k = b == 0x05 ? 0 : 1;
        l.loop_count[k] = byte_at(m, l.position);
        ++l.position;
        l.loop_start[k] = l.position;
        return;
      }
      case 0x06:
      case 0x08: {
        const uint32_t k = b == 0x06 ? 0 : 1;
        // The body runs as often as the count says: 3 jumps back at 3 and at 2, then goes on at 1.
        // Counts 0 and 1 both run it once.
        if (l.loop_count[k] >= 2) {
          --l.loop_count[k];
          l.position = l.loop_start[k];
        }
        return;
      }
      default: break;
    }
    if (b < 0x14) return;  // 0x09-0x13 end the step
    const uint32_t k = b - 0x14u;
    // With an area of 60 and 10-byte records, frame 5 is the last allowed. An area of 0 means the
    // size is unknown and skips this test.
    if (table.frame_area != 0 && table.frame_area < table.record * (k + 1)) return;
    const uint32_t at = records + table.record * k;
    // draw_frame reads through a plain pointer that does not wrap, so the whole record must lie in
    // bank 0.
    if (at + table.record > 0x10000) return;
    draw_frame(m, p, m.bytes + at, table.record);
    ++frames;
  }
}

void classic_redraw_layers(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p) {
  // Runs before every statement, mostly with every layer idle: one pass
  // over the states without a branch tells that before any layer is
  // looked at.
  uint32_t running = 0;
  for (const ClassicLayer& l : layers) running |= l.state;
  if (running == 0) return;
  for (uint32_t n = 0; n < kClassicLayers; ++n)
    if (layers[n].state != 0 && layers[n].start != 0) classic_layer_update(layers, m, p, n);
}

void classic_layer_command(ClassicLayers layers, ClassicMemory& m, ClassicPlanes& p,
                           uint32_t command, uint32_t index, uint16_t a, uint16_t value) {
  // Commands 6 and 7 apply to all layers and ignore `index`, so they come before its range check.
  if (command == 6) {
    for (ClassicLayer& l : layers)
      if (l.state != 0 && l.start != 0) l.state = 1;
    return;
  }
  if (command == 7) {
    for (ClassicLayer& l : layers) l = ClassicLayer{};
    return;
  }
  if (index >= kClassicLayers) return;
  ClassicLayer& l = layers[index];
  switch (command) {
    case 0: {
      const uint16_t base = table_base(m, a);
      const ClassicLayerTable table = classic_layer_table(m, base);
      // Animation 5 is entry 0 of the second table. An entry beyond the table's count leaves the
      // layer as it was.
      const uint32_t e = a >= 5 ? a - 5u : a;
      if (e >= table.count) return;
      l = ClassicLayer{};
      l.start = static_cast<uint16_t>(base + word_at(m, base + 1u + 2 * e));
      l.position = l.start;
      l.animation = a;
      return;
    }
    case 1:
      if (l.start != 0) {
        l.state = 255;
        l.wait = 0;
        l.position = l.start;
      }
      return;
    case 2:
      if (l.state != 0) l.state = 1;
      return;
    // Keeps `start`, unlike switch_off, so command 1 can run the layer again.
    case 3: l.state = 0; return;
    case 4:
      if (l.start == 0) return;
      l.state = 255;
      l.position = l.start;
      // Plays the animation within this one call, without a frame between steps. Waits use up
      // steps too, and the limit ends scripts that loop forever.
      for (uint32_t i = 0; i < kClassicLayerPlaySteps && l.state != 0; ++i)
        classic_layer_update(layers, m, p, index);
      return;
    // Changes only which table the frames come from; the script goes on at its position.
    case 5: l.animation = value; return;
    default: return;
  }
}

}  // namespace kz3
