// runtimes/selvarinth2021/selvarinth2021_graphics.cpp: the image buffers and
// palettes: the graphics command (system call 29, sub-function 13) with its
// seventeen commands, palette and image files from the archives, copies
// (plain, or keyed on index 8) and fills. Everything is 8-bit palette
// indices; each buffer's rows are addressed by its own width and nothing
// outside a buffer is read or written.
#include <cstring>

#include "core/byte_order.h"
#include "core/pixel_rows.h"
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

// Runs one graphics command per call, taking its number and operands off the VM's stack. Image
// data flows from an archive entry into a buffer, from buffer to buffer, and at last into buffer
// 0, whose changes raise redraw_pending. Colours pass through three stages: banks filled from
// palette files, the source palette, and the display palette that selvarinth2021_apply_palette
// copies from it. Bad operands and missing files are skipped with Error::None; only archive,
// unpacking and allocation failures are returned. A buffer may have no pixels, so these are tested
// before its width and height are used.
constexpr uint32_t kMaxSide = 2048;
// Four 16-bit words (x, y, width, height) take 8 bytes and sixteen three-byte colours the other
// 48; the packed pixels follow.
constexpr uint64_t kImageHeader = 56;
constexpr uint64_t kPaletteFile = 48;
// Command 12 recolours this same palette slot.
constexpr uint8_t kKeyIndex = 8;

constexpr Rgb kHighlights[6] = {{143, 159, 143}, {63, 175, 255}, {255, 111, 191},
                                {255, 191, 255}, {63, 255, 0},   {0, 255, 255}};

// A palette file's 4-bit component: 0 stays 0, c becomes 16 c + 15.
uint8_t component(uint8_t byte) {
  // The high four bits are ignored: 0x25 gives 5 and so 95, while 15 gives 255, the most a byte
  // can hold.
  const uint8_t c = byte & 15;
  return c == 0 ? 0 : static_cast<uint8_t>(16 * c + 15);
}

// A negative number reaches this as kSelvarinth2021Buffers, by way of buffer_number, and so also
// yields null.
Selvarinth2021Buffer* buffer_of(Selvarinth2021Vm& vm, uint32_t b) {
  return b < kSelvarinth2021Buffers ? &vm.buffers[b] : nullptr;
}

// The size and the alignment of 8 must match the allocation. Width and height keep their old
// values, so a null pixels is the sign of an empty buffer.
void free_pixels(Selvarinth2021Vm& vm, Selvarinth2021Buffer& b) {
  if (b.pixels) allocator_free(vm.allocator, b.pixels, b.size, 8);
  b.pixels = nullptr;
  b.size = 0;
}

// Command 0: a zero buffer of at most 2,048 x 2,048.
Error resize(Selvarinth2021Vm& vm, uint32_t index, int32_t w, int32_t h) {
  Selvarinth2021Buffer* b = buffer_of(vm, index);
  if (!b || w <= 0 || h <= 0) return Error::None;
  // Each side is cut on its own: 3,000 x 100 becomes 2,048 x 100. The cut also keeps both sides
  // within the 16-bit fields they are stored in.
  const uint32_t width = static_cast<uint32_t>(w) < kMaxSide ? static_cast<uint32_t>(w) : kMaxSide;
  const uint32_t height = static_cast<uint32_t>(h) < kMaxSide ? static_cast<uint32_t>(h) : kMaxSide;
  const uint64_t size = uint64_t{width} * height;
  // Only the area decides whether the block is kept: going from 640 x 400 to 400 x 640 reuses the
  // same 256,000 bytes, which are cleared below in either case.
  if (b->size != size || !b->pixels) {
    free_pixels(vm, *b);
    b->pixels = static_cast<uint8_t*>(allocator_alloc(vm.allocator, size, 8));
    if (!b->pixels) return Error::OutOfMemory;
    b->size = size;
  }
  std::memset(b->pixels, 0, size);
  b->width = static_cast<uint16_t>(width);
  b->height = static_cast<uint16_t>(height);
  return Error::None;
}

// Command 2.
Error load_palette(Selvarinth2021Vm& vm, const Selvarinth2021Value& name, int32_t bank) {
  if (bank < 0 || bank > 7) return Error::None;
  SelvarinthEntry e = selvarinth2021_load_entry(vm, selvarinth2021_text(name));
  if (e.error != Error::None) return e.error;
  // A missing or short file leaves the bank as it was. A loaded one is not shown until select_bank
  // picks it.
  if (!e.found || e.bytes.size() < kPaletteFile) return Error::None;
  const uint8_t* p = e.bytes.data();
  // Each colour is three bytes, with the last component stored first: entry 2 takes bytes 7, 8 and
  // then 6.
  for (size_t i = 0; i < 16; ++i)
    vm.palette_banks[bank][i] = {component(p[3 * i + 1]), component(p[3 * i + 2]),
                                 component(p[3 * i])};
  return Error::None;
}

// Command 6.
Error load_image(Selvarinth2021Vm& vm, const Selvarinth2021Value& name, int32_t index) {
  if (index < 0 || index > 7) return Error::None;
  SelvarinthEntry e = selvarinth2021_load_entry(vm, selvarinth2021_text(name));
  if (e.error != Error::None) return e.error;
  if (!e.found || e.bytes.size() < kImageHeader) return Error::None;
  const uint8_t* p = e.bytes.data();
  const uint16_t x = load_le16(p), y = load_le16(p + 2);
  const uint16_t w = load_le16(p + 4), h = load_le16(p + 6);
  // Past this test both sides are 1 to 2,048, so h - 1 - r below cannot go under zero and the
  // product fits in 32 bits.
  if (w > kMaxSide || h > kMaxSide || uint32_t{w} * h == 0) return Error::None;
  Result<OwnedBytes> unpacked = selvarinth2021_lzss_unpack(
      vm.allocator, e.bytes.bytes().subspan(kImageHeader), uint64_t{w} * h);
  if (!unpacked.ok()) return unpacked.error;
  Selvarinth2021Buffer& b = vm.buffers[index];
  // An empty buffer is made 640 x 400 whatever the image's size; a larger image is clipped, not
  // given more room.
  if (!b.pixels) {
    b.pixels = static_cast<uint8_t*>(allocator_alloc_cleared(vm.allocator, 640 * 400, 8));
    if (!b.pixels) return Error::OutOfMemory;
    b.size = 640 * 400;
    b.width = 640;
    b.height = 400;
  }
  // The rectangle is recorded as the header gives it, unclipped; selvarinth2021_copy_image later
  // reads it to know what to copy and clips it there.
  b.image_x = x;
  b.image_y = y;
  b.image_width = w;
  b.image_height = h;
  // These components are full bytes in plain order, unlike a palette file's, and so do not go
  // through component.
  for (size_t i = 0; i < 16; ++i) b.image_palette[i] = {p[8 + 3 * i], p[9 + 3 * i], p[10 + 3 * i]};
  // The rows are stored from the bottom up.
  const uint64_t length = unpacked.value.size();
  // The columns from x to the buffer's right edge. An image starting at or past the edge has no
  // room, and its rows copy nothing.
  const uint64_t room = b.width > x ? uint64_t{b.width} - x : 0;
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t row = uint32_t{y} + r;
    if (row >= b.height) continue;
    // With w = 10 and h = 4, the top row (r = 0) starts at byte 30 and the bottom one at 0. If
    // only 25 bytes were unpacked, the top row is skipped, the second gets 5 pixels and the lower
    // two are whole, so short data leaves the upper rows as they were.
    const uint64_t from = uint64_t{h - 1 - r} * w;
    if (length <= from) continue;
    uint64_t n = length - from;
    if (n > room) n = room;
    if (n > w) n = w;
    std::memcpy(b.pixels + uint64_t{row} * b.width + x, unpacked.value.data() + from, n);
  }
  if (vm.palette_with_image) {
    for (size_t i = 0; i < 16; ++i) {
      const Rgb c = b.image_palette[i];
      if (vm.colour_mode) {
        vm.source_palette[i] = c;
      } else {
        // The weights add up to 100, so grey stays within a byte: {63, 175, 255} gives 15,020 /
        // 100 = 150.
        const uint8_t grey = static_cast<uint8_t>((30 * c.r + 59 * c.g + 11 * c.b) / 100);
        vm.source_palette[i] = {grey, grey, grey};
      }
    }
    // An image loaded into another buffer changes only the source palette; the display keeps its
    // colours until a later command applies it.
    if (index == 0) selvarinth2021_apply_palette(vm);
  } else if (index == 0) {
    vm.redraw_pending = 1;
  }
  return Error::None;
}

// Command 15: the text window's rectangle of buffer 1 onto buffer 0,
// within 640 x 400 and within both buffers.
void copy_window(Selvarinth2021Vm& vm) {
  const Selvarinth2021Buffer& from = vm.buffers[1];
  Selvarinth2021Buffer& to = vm.buffers[0];
  // The system values come from the script and may hold anything, so they are clipped in 64 bits.
  // Right and bottom are exclusive, and an empty or reversed rectangle copies no row.
  int64_t left = selvar21_sys(vm, kSysLeft), top = selvar21_sys(vm, kSysTop);
  int64_t right = selvar21_sys(vm, kSysRight), bottom = selvar21_sys(vm, kSysBottom);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > 640) right = 640;
  if (bottom > 400) bottom = 400;
  if (from.pixels && to.pixels) {
    if (right > from.width) right = from.width;
    if (right > to.width) right = to.width;
    if (bottom > from.height) bottom = from.height;
    if (bottom > to.height) bottom = to.height;
    for (int64_t row = top; row < bottom && left < right; ++row)
      std::memcpy(to.pixels + row * to.width + left, from.pixels + row * from.width + left,
                  static_cast<size_t>(right - left));
  }
  vm.redraw_pending = 1;
}

void select_bank(Selvarinth2021Vm& vm) {
  const int32_t t = selvar21_sys(vm, kSysPaletteTime);
  // Times below 700, negative ones too, take bank 0, 700 to 1,599 bank 1, and 1,600 up bank 3;
  // bank 2 is not chosen here. Both palettes are written, so no separate apply is needed.
  const size_t bank = t < 700 ? 0 : t < 1600 ? 1 : 3;
  for (size_t i = 0; i < 16; ++i) {
    vm.source_palette[i] = vm.palette_banks[bank][i];
    vm.display_palette[i] = vm.palette_banks[bank][i];
  }
  vm.redraw_pending = 1;
}

// Buffer numbers as the commands pop them: a negative one is none.
uint32_t buffer_number(int32_t n) { return n < 0 ? kSelvarinth2021Buffers : static_cast<uint32_t>(n); }

}  // namespace

// Copies one row of count indices; the caller has clipped it to both buffers. The keyed form is
// handed on as a block one row high.
void selvarinth2021_copy_row(uint8_t* to, const uint8_t* from, size_t count, bool keyed) {
  if (!keyed) {
    std::memmove(to, from, count);  // a buffer may be copied onto itself
    return;
  }
  px_keyed_rows(to, from, count, 1, 0, kKeyIndex);
}

void selvarinth2021_apply_palette(Selvarinth2021Vm& vm) {
  for (size_t i = 0; i < 16; ++i) vm.display_palette[i] = vm.source_palette[i];
  vm.redraw_pending = 1;
}

// The rectangle is clipped to the buffer: x = -10 with w = 30 fills columns 0 to 19.
// redraw_pending is not raised here, so a caller filling buffer 0 must do that.
void selvarinth2021_fill_rect(Selvarinth2021Vm& vm, uint32_t index, int64_t x, int64_t y,
                              int64_t w, int64_t h, uint8_t colour) {
  Selvarinth2021Buffer* b = buffer_of(vm, index);
  if (!b || w <= 0 || h <= 0 || !b->pixels) return;
  const int64_t x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
  const int64_t x1 = x + w < b->width ? x + w : b->width;
  const int64_t y1 = y + h < b->height ? y + h : b->height;
  for (int64_t row = y0; row < y1 && x0 < x1; ++row)
    std::memset(b->pixels + row * b->width + x0, colour, static_cast<size_t>(x1 - x0));
}

void selvarinth2021_copy_image(Selvarinth2021Vm& vm, uint32_t a, uint32_t b, bool keyed) {
  if (a >= kSelvarinth2021Buffers || b >= kSelvarinth2021Buffers) return;
  const Selvarinth2021Buffer& from = vm.buffers[a];
  Selvarinth2021Buffer& to = vm.buffers[b];
  if (!from.pixels || !to.pixels) return;
  // A buffer with no recorded image is copied whole; otherwise only the image's rectangle is, to
  // the same position in the target.
  const uint32_t w = from.image_width ? from.image_width : from.width;
  const uint32_t h = from.image_height ? from.image_height : from.height;
  const uint32_t x0 = from.image_x, y0 = from.image_y;
  const uint32_t width = from.width < to.width ? from.width : to.width;
  const uint32_t height = from.height < to.height ? from.height : to.height;
  // x0 must lie inside the narrower width, or the unsigned width - x0 would wrap. With x0 = 600, w
  // = 100 and width = 640, n is 40.
  if (x0 < width) {
    const uint32_t n = x0 + w < width ? w : width - x0;
    for (uint32_t j = 0; j < h && y0 + j < height; ++j) {
      const uint64_t row = uint64_t{y0} + j;
      selvarinth2021_copy_row(to.pixels + row * to.width + x0, from.pixels + row * from.width + x0,
                              n, keyed);
    }
  }
  // The target takes over the image's rectangle and colours even where the pixels were clipped, so
  // a further copy from it covers the same area. The VM's palettes are not changed.
  to.image_x = from.image_x;
  to.image_y = from.image_y;
  to.image_width = from.image_width;
  to.image_height = from.image_height;
  std::memcpy(to.image_palette, from.image_palette, sizeof to.image_palette);
  if (b == 0) vm.redraw_pending = 1;
}

Error selvarinth2021_graphics_command(Selvarinth2021Vm& vm) {
  if (vm.stack_depth == 0) return Error::None;
  // The command number is on top with its operands beneath, first operand first. Each command must
  // pop exactly its own operands, or the script's later pops read the wrong values.
  const int32_t c = selvarinth2021_pop_number(vm);
  if (c < 0 || c > 16) return Error::None;
  switch (c) {
    case 0: {
      const int32_t b = selvarinth2021_pop_number(vm);
      const int32_t w = selvarinth2021_pop_number(vm);
      const int32_t h = selvarinth2021_pop_number(vm);
      return resize(vm, buffer_number(b), w, h);
    }
    // Does nothing but take its two operands off the stack.
    case 1:
      (void)selvarinth2021_pop_number(vm);
      (void)selvarinth2021_pop_number(vm);
      return Error::None;
    // The name lies above the bank or buffer number, and is popped as a value since it is text.
    case 2:
    case 6: {
      const Selvarinth2021Value name = selvarinth2021_pop_value(vm);
      const int32_t n = selvarinth2021_pop_number(vm);
      return c == 2 ? load_palette(vm, name, n) : load_image(vm, name, n);
    }
    case 3: vm.palette_with_image = selvarinth2021_pop_number(vm) != 0; return Error::None;
    case 4: selvarinth2021_apply_palette(vm); return Error::None;
    case 5: select_bank(vm); return Error::None;
    case 7: {
      const int32_t b = selvarinth2021_pop_number(vm);
      if (b < 0) return Error::None;
      const int64_t left = selvar21_sys(vm, kSysLeft), top = selvar21_sys(vm, kSysTop);
      selvarinth2021_fill_rect(vm, buffer_number(b), left, top, selvar21_sys(vm, kSysRight) - left,
                               selvar21_sys(vm, kSysBottom) - top,
                               static_cast<uint8_t>(selvar21_sys(vm, kSysBackground)));
      if (b == 0) vm.redraw_pending = 1;
      return Error::None;
    }
    // All four pop a source and a target, but only 8 and 9 have a third operand, the mode. 9 and
    // 16 copy keyed, 8 and 10 plain. A negative buffer number stops the copy but not the palette
    // change: 9 applies the palette on mode 0, 8 on modes 0 and 1.
    case 8:
    case 9:
    case 10:
    case 16: {
      const int32_t a = selvarinth2021_pop_number(vm);
      const int32_t b = selvarinth2021_pop_number(vm);
      const int32_t m = c == 8 || c == 9 ? selvarinth2021_pop_number(vm) : 0;
      const bool both = a >= 0 && b >= 0;
      if (c == 9 && m == 0) selvarinth2021_apply_palette(vm);
      if (both) selvarinth2021_copy_image(vm, buffer_number(a), buffer_number(b), c == 9 || c == 16);
      if (c == 8 && (m == 0 || m == 1)) selvarinth2021_apply_palette(vm);
      return Error::None;
    }
    case 11: {
      const int32_t a = selvarinth2021_pop_number(vm);
      const int32_t b = selvarinth2021_pop_number(vm);
      selvar21_set_number(vm.system[kSysRegisterA], a);
      selvar21_set_number(vm.system[kSysRegisterB], b);
      return Error::None;
    }
    case 12: {
      const int32_t i = selvarinth2021_pop_number(vm);
      // The index is popped before this test, so a refused command still leaves the stack right.
      if (vm.colour_mode != 1 || i < 0 || i > 5) return Error::None;
      // Both palettes are changed, or the next apply would put the old colour back.
      vm.source_palette[8] = kHighlights[i];
      vm.display_palette[8] = kHighlights[i];
      vm.redraw_pending = 1;
      return Error::None;
    }
    case 13:
      // The present palettes are not recomputed; the mode affects later image loads and command
      // 12.
      vm.colour_mode = selvarinth2021_pop_number(vm) != 0;
      vm.redraw_pending = 1;
      return Error::None;
    // Clears at most the top left 640 x 400 of buffer 1. Larger buffers keep the rest, and no
    // redraw is asked for since buffer 0 is untouched.
    case 14: {
      Selvarinth2021Buffer& b = vm.buffers[1];
      if (!b.pixels || b.width == 0 || b.height == 0) return Error::None;
      const uint32_t w = b.width < 640 ? b.width : 640;
      const uint32_t h = b.height < 400 ? b.height : 400;
      for (uint32_t row = 0; row < h; ++row) std::memset(b.pixels + uint64_t{row} * b.width, 0, w);
      return Error::None;
    }
    case 15: copy_window(vm); return Error::None;
    default: return Error::None;
  }
}

}  // namespace kz3
