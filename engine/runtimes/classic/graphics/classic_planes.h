// classic_planes.h: the classic runtime's picture model. Four planes of
// 640 x 640 colour indices (plane 0 is the screen), the 16-colour palette
// words and the 256-colour palette, the display switches, and the drawing
// primitives every dialect, the text output and the views go through: fills,
// XOR fills, image drawing, copies in 8-pixel columns and in pixels, swaps.
// Also the decoded picture records, the 256-colour picture decoder and the
// drawing of 8-bit pictures with their palette.
//
// Coordinates are 64-bit and every primitive clips: nothing is ever read or
// written outside a plane buffer, whatever a script hands it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/byte_order.h"
#include "core/error.h"

namespace kz3 {

struct ClassicMemory;
struct ClassicStatementContext;
struct GfxClassicMachine;

// --- The planes record ---------------------------------------------------------

inline constexpr size_t kClassicPlaneCount = 4;
inline constexpr uint16_t kClassicPlaneRows = 640;
inline constexpr size_t kClassicPlaneBytes = 409600;  // 640 x 640
inline constexpr uint16_t kClassicTallLines = 480;    // the screen with the 480-line flag

// The eight digital colours as 12-bit words (green 8-11, red 4-7, blue 0-3):
// black, blue, red, magenta, green, cyan, yellow, white.
inline constexpr uint16_t kClassicStartPalette[8] = {0x000, 0x00F, 0x0F0, 0x0FF,
                                                     0xF00, 0xF0F, 0xFF0, 0xFFF};

// A 256-colour entry from its bytes in memory order (red, green, blue, alpha).
constexpr uint32_t classic_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24;
}

// The 256-colour start palette: the eight digital colours at full intensity
// in entries 0 to 7 and again 8 to 15, every other entry black, every alpha
// 255. It is also the palette a BMP's colour table is laid over.
inline constexpr std::array<uint32_t, 256> kClassicDefaultPalette256 = [] {
  std::array<uint32_t, 256> p{};
  for (uint32_t i = 0; i < 256; ++i) p[i] = classic_rgba(0, 0, 0);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint16_t w = kClassicStartPalette[i % 8];
    const auto full = [](uint32_t v) { return static_cast<uint8_t>(v ? 255 : 0); };
    p[i] = classic_rgba(full(w & 0x0F0), full(w & 0xF00), full(w & 0x00F));
  }
  return p;
}();

// The graphics planes: four planes of colour indices, the palettes and the
// display switches. Pixel (x, y) of plane p is byte y x 640 + x.
struct ClassicPlanes {
  Allocator allocator{};  // the plane buffers' own
  uint8_t* planes[kClassicPlaneCount] = {};  // kClassicPlaneBytes each
  uint16_t width = 640;   // also every plane's row length
  uint16_t height = 400;  // plane-0 lines shown while the 480-line flag is clear
  uint16_t palette16[16] = {};  // 12-bit: green 8-11, red 4-7, blue 0-3
  uint16_t plane_width = kClassicPlaneRows;  // rows per plane buffer
  uint8_t full_colour = 0;  // 1: plane bytes index the 256-colour palette
  uint8_t line_480 = 0;     // 1: the screen is 480 lines high
  uint8_t line_double = 0;  // 1: every plane line is shown twice
  uint32_t palette256[256] = {};  // bytes red, green, blue, alpha
  uint8_t brightness = 15;  // 0 to 15, full-colour presentation only
  uint8_t key_colour = 8;   // keyed copies skip source bytes equal to it
  uint8_t changed = 1;      // set by every write to plane 0
};

// Allocates the four zero-filled planes through `a` and sets every field to
// its start value; OutOfMemory leaves nothing allocated.
Error classic_planes_init(ClassicPlanes& p, Allocator a);
// Frees the four plane buffers (filled with 0xAA first) and clears them.
void classic_free_buffers(ClassicPlanes& p);

// What the classic presenter shows: plane 0 with the palettes and switches.
void classic_planes_view(const ClassicPlanes& p, GfxClassicMachine& out);

// The last line fills, XOR fills and pixel copies may touch: 479 with the
// 480-line flag, else the screen height - 1.
int64_t classic_planes_last_line(const ClassicPlanes& p);

// --- Decoded pictures ----------------------------------------------------------

// A 16-colour picture: one colour index a byte, rows as long as the width,
// where it belongs on the screen and its palette words.
struct ClassicImage {
  OwnedBytes pixels;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t palette[16] = {};
  Error error = Error::None;
};

// A 256-colour picture: one palette index a byte and its palette (bytes
// red, green, blue, alpha).
struct ClassicImage256 {
  OwnedBytes pixels;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t palette[1024] = {};
  Error error = Error::None;
};

// --- Primitives ------------------------------------------------------------------
// Right and bottom coordinates are inclusive. Column primitives count x in
// 8-pixel columns (column n covers pixels 8n to 8n + 7). A plane number
// above 3 draws nothing.

// Fills x0..x1, y0..y1 (clipped to the screen) with the colour, masked to
// four bits unless the planes are in full colour.
void classic_plane_fill_rect(ClassicPlanes& p, uint32_t plane, int64_t x0, int64_t y0, int64_t x1,
                             int64_t y1, uint8_t colour);
// XORs the value into every byte of x0..x1, y0..y1 (clipped), unmasked.
void classic_plane_xor_rect(ClassicPlanes& p, uint32_t plane, int64_t x0, int64_t y0, int64_t x1,
                            int64_t y1, uint8_t value);
// Draws a 16-colour picture at its x, y (each byte masked to four bits);
// rows stop at the screen width, the picture at the plane's last row.
void classic_plane_copy_region(ClassicPlanes& p, uint32_t plane, const ClassicImage& image);
// Exchanges columns x0..x1, lines y0..y1 of one plane with the rectangle of
// the same size at column dx, line dy of another (or the same) plane.
void classic_plane_swap_rect(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                             uint32_t source, int64_t dx, int64_t dy, uint32_t destination);
// Copies columns x0..x1, lines y0..y1 to column dx, line dy; keyed: source
// bytes equal to the key colour are not written. Within one line of one
// plane the copy never reads a byte it has already written.
void classic_plane_blit(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                        uint32_t source, int64_t dx, int64_t dy, uint32_t destination, bool keyed);
// The same copy in pixels, lines clipped to the screen's last line.
void classic_plane_copy_keyed(ClassicPlanes& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                              uint32_t source, int64_t dx, int64_t dy, uint32_t destination,
                              bool keyed);

// The width in columns a picture of `width` pixels is recorded with: one
// column for a picture narrower than 8 pixels, else width / 8.
inline uint16_t classic_picture_columns(uint16_t width) {
  return static_cast<uint16_t>(width < 8 ? width / 8 + 1 : width / 8);
}
// Records the last picture's rectangle (column x, line y, width in columns,
// height) in the statement state and in system variables 94 to 97; while
// system variable 89 is set, also in system variables 84 to 87.
void classic_record_image_rect(ClassicStatementContext& c, uint16_t column, uint16_t y,
                               uint16_t columns, uint16_t height);

// Copies an 8-bit picture into a plane at (x, y) and switches the planes to
// full colour; with `take_palette` its 1,024-byte palette becomes the
// planes' (brightness 15, the first 16 entries as palette words). Rows stop
// at the screen width and the drawing height; pixels past `pixels` are not
// copied.
void classic_put_image(ClassicPlanes& p, uint32_t plane, int64_t x, int64_t y, uint32_t width,
                       uint32_t height, std::span<const uint8_t> pixels,
                       std::span<const uint8_t, 1024> palette, bool take_palette);

// Stores 16 palette words in the memory's system area: at 0xE294 of bank 0,
// 16 bytes further on for each step of the mode byte.
void classic_palette_push(ClassicMemory& m, const uint16_t (&palette)[16]);

// --- 256-colour picture files ----------------------------------------------------

// Reads bits most significant first; bits past the end read as 0.
struct ClassicBitReader {
  std::span<const uint8_t> bytes;
  uint64_t window = 0;  // the bits read in, the next one at the top
  uint32_t held = 0;    // how many bits the window holds
  size_t next = 0;      // the next byte to read in
  // Tops the window up to at least 56 bits; past the end come zero bytes.
  // Eight bytes at once where they are there: the bits below the count
  // are the stream's own, so reading them in again changes nothing.
  void fill() {
    if (bytes.size() >= 8 && next <= bytes.size() - 8) {
      const uint8_t* p = bytes.data() + next;
      const uint64_t v = uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
      window |= v >> held;
      const uint32_t take = (63 - held) >> 3;
      next += take;
      held += 8 * take;
      return;
    }
    while (held <= 56) {
      const uint64_t b = next < bytes.size() ? bytes[next] : 0u;
      ++next;
      window |= b << (56 - held);
      held += 8;
    }
  }
  // At least `n` (at most 56) bits in the window.
  void need(unsigned n) {
    if (held < n) fill();
  }
  // The next `n` bits (1 to 32) without reading them; `need` first.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(window >> (64 - n)); }
  void skip(unsigned n) {
    window <<= n;
    held -= n;
  }
  uint32_t bit() {
    need(1);
    const uint32_t b = peek(1);
    skip(1);
    return b;
  }
  // Up to 32 bits, the first one read the highest.
  uint32_t bits(unsigned n) {
    if (n == 0) return 0;
    need(n);
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
};

inline constexpr size_t kClassicImage256Header = 520;  // position, size and palette

// Whether the bytes look like a 256-colour picture.
bool classic_image_header_valid(std::span<const uint8_t> bytes);
// One colour code: entry k of the move-to-front table, moved to its front.
uint8_t classic_read_colour(ClassicBitReader& r, std::array<uint8_t, 256>& table);
// Decodes a 256-colour picture. On an error the result holds only the code
// (TruncatedInput, InvalidDimensions, InvalidOffset, OutOfMemory).
ClassicImage256 classic_decode_image(Allocator a, std::span<const uint8_t> bytes);

// --- The decode-image hook's records -------------------------------------------------

// What an interpreter hands the decode-image hook.
struct ClassicImageRequest {
  Allocator allocator{};
  std::string_view name;
  std::span<const uint8_t> bytes;
  ClassicPlanes* planes = nullptr;
  uint32_t plane = 0;
  uint8_t take_palette = 0;
};
// Where the picture went; all zero when nothing was drawn.
struct ClassicImageResult {
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t drawn = 0;
  Error error = Error::None;
};

}  // namespace kz3
