// The image buffers and palettes: images from the archives (placed, stored
// bottom up, clipped by the buffer), copies plain and keyed, fills, palette
// files and banks, grey mode, buffer sizes, and the text window's copy from
// buffer 1 when either buffer is smaller than the screen.
#include <random>
#include <variant>

#include "core/cpu.h"
#include "selvar21_support.h"

namespace kz3::selvar21_test {
namespace {

using Operand = std::variant<int32_t, std::string>;

// Graphics command c with its operands given in the order it pops them.
void command(Script& s, int32_t c, std::vector<Operand> pop_order = {}) {
  for (auto it = pop_order.rbegin(); it != pop_order.rend(); ++it) {
    if (const int32_t* n = std::get_if<int32_t>(&*it)) s.push(*n);
    else s.push(std::get<std::string>(*it));
  }
  s.push(c).sys(29, 13);
}

// An image of w x h whose stored row r (the first stored is the bottom) is
// filled with `row_index(r)`.
Bytes image(uint16_t x, uint16_t y, uint16_t w, uint16_t h,
            const std::function<uint8_t(int)>& row_index, const Bytes& palette = {}) {
  Bytes rows;
  for (int r = 0; r < h; ++r) rows.insert(rows.end(), w, row_index(r));
  return tools::selvarinth_image_write(x, y, w, h, palette, rows);
}

uint8_t px(const Selvarinth2021Vm& vm, int b, int x, int y) {
  const Selvarinth2021Buffer& buf = vm.buffers[b];
  return buf.pixels[static_cast<size_t>(y) * buf.width + x];
}

TEST(Selvar21Graphics, ImagesArePlacedBottomUpAndCopied) {
  VmRig rig;
  rig.vm().palette_with_image = 0;
  Script s;
  command(s, 6, {"BIG.IMG", 2});
  command(s, 10, {2, 0});
  command(s, 6, {"EDGE.IMG", 3});
  rig.mount_start(s, {{"BIG.IMG", image(160, 100, 320, 200, [](int r) { return r == 0 ? 5 : 6; })},
                      {"EDGE.IMG", image(600, 0, 100, 1, [](int) { return 4; })}});
  ASSERT_EQ(rig.run(), Error::None);
  const Selvarinth2021Vm& vm = rig.vm();
  for (int y : {99, 100, 298, 299, 300})
    for (int x : {159, 160, 479, 480}) {
      const bool inside = x >= 160 && x <= 479 && y >= 100 && y <= 299;
      EXPECT_EQ(px(vm, 0, x, y), inside ? (y == 299 ? 5 : 6) : 0) << x << "," << y;
    }
  EXPECT_EQ(vm.buffers[0].image_x, 160);
  EXPECT_EQ(vm.buffers[0].image_y, 100);
  EXPECT_EQ(vm.buffers[0].image_width, 320);
  EXPECT_EQ(vm.buffers[0].image_height, 200);
  EXPECT_EQ(px(vm, 3, 599, 0), 0);
  EXPECT_EQ(px(vm, 3, 600, 0), 4);
  EXPECT_EQ(px(vm, 3, 639, 0), 4);  // 40 of the 100 columns
  EXPECT_EQ(px(vm, 3, 0, 1), 0);
  EXPECT_EQ(vm.redraw_pending, 1);
}

TEST(Selvar21Graphics, KeyedCopiesLeaveIndexEight) {
  // A row of 21 pixels: eight at a time and the rest one by one; indices
  // with the key's low bits or the high bit set are not the key.
  const std::vector<uint8_t> src = {8,    3,    8,    2,    0x88, 0xF8, 9,  8,  0x08, 7, 0,
                                    0x18, 0x80, 8,    8,    8,    8,    8,  8,  1,    8};
  for (int c : {10, 16}) {
    SCOPED_TRACE(c);
    VmRig rig;
    Selvarinth2021Vm& vm = rig.vm();
    vm.buffers[1].image_width = static_cast<uint16_t>(src.size());
    vm.buffers[1].image_height = 1;
    std::memcpy(vm.buffers[1].pixels, src.data(), src.size());
    std::memset(vm.buffers[4].pixels, 5, src.size() + 1);
    selvarinth2021_copy_image(vm, 1, 4, c == 16);
    for (size_t i = 0; i < src.size(); ++i)
      EXPECT_EQ(vm.buffers[4].pixels[i], c == 16 && src[i] == 8 ? 5 : src[i]) << i;
    EXPECT_EQ(vm.buffers[4].pixels[src.size()], 5);
    EXPECT_EQ(vm.buffers[4].pixels[640], 0);  // the next row: not in the image
  }
  // A source without an image rectangle copies the whole buffer; a buffer
  // with no pixels takes nothing.
  VmRig rig;
  std::memset(rig.vm().buffers[1].pixels, 7, rig.vm().buffers[1].size);
  selvarinth2021_copy_image(rig.vm(), 1, 0, false);
  EXPECT_EQ(px(rig.vm(), 0, 639, 399), 7);
  selvarinth2021_copy_image(rig.vm(), 1, 6, false);
  selvarinth2021_copy_image(rig.vm(), 9, 0, false);
}

// The keyed row byte by byte: index 8 leaves the destination.
void keyed_row_plain(uint8_t* to, const uint8_t* from, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = from[i] == 8 ? to[i] : from[i];
}

// A keyed row gives the byte loop's bytes: rows of every length around the
// lanes' widths, at every start within a lane, with keys, near-keys and
// runs of keys, onto another row and onto itself.
TEST(Selvar21Graphics, KeyedRowFormsMatchTheByteLoop) {
  std::mt19937 rng(21);
  using Form = void (*)(uint8_t*, const uint8_t*, size_t);
  std::vector<std::pair<const char*, Form>> forms = {{"copy_row", [](uint8_t* t, const uint8_t* f,
                                                                     size_t n) {
                                                        selvarinth2021_copy_row(t, f, n, true);
                                                      }}};
  const uint8_t pool[] = {8, 8, 8, 0, 7, 9, 0x88, 0x18, 0xF8, 0xFF, 1};
  for (size_t n = 0; n <= 200; ++n)
    for (size_t start : {size_t{0}, size_t{1}, size_t{13}, size_t{31}}) {
      Bytes from(start + n + 40), to(from.size());
      for (uint8_t& b : from) b = pool[rng() % sizeof pool];
      for (uint8_t& b : to) b = static_cast<uint8_t>(rng());
      Bytes want = to;
      keyed_row_plain(want.data() + start, from.data() + start, n);
      for (const auto& [name, form] : forms) {
        Bytes got = to;
        form(got.data() + start, from.data() + start, n);
        EXPECT_EQ(got, want) << name << " length " << n << " at " << start;
        Bytes self = from;
        form(self.data() + start, self.data() + start, n);
        EXPECT_EQ(self, from) << name << " onto itself, length " << n;
      }
    }
  // The key leaves the destination, everything else is copied.
  const Bytes src = {8, 0x88, 0, 8, 9};
  Bytes dst = {1, 2, 3, 4, 5};
  selvarinth2021_copy_row(dst.data(), src.data(), src.size(), true);
  EXPECT_EQ(dst, (Bytes{1, 0x88, 0, 4, 9}));
}

TEST(Selvar21Graphics, PalettesBanksAndGrey) {
  VmRig rig;
  // Palette file: blue, red, green per entry; entry 1 with components 1, 15, 0.
  Bytes pal(48, 0);
  pal[3] = 0;   // blue
  pal[4] = 1;   // red
  pal[5] = 0x1F;  // green (low four bits 15)
  Bytes image_palette(48, 0);
  image_palette[3] = 255;  // entry 1 red
  Script s;
  command(s, 2, {"P.PAL", 1});
  command(s, 2, {"SHORT.PAL", 2});
  command(s, 13, {0});  // grey mode
  command(s, 6, {"G.IMG", 0});
  rig.mount_start(s, {{"P.PAL", pal}, {"SHORT.PAL", Bytes(47, 9)},
                      {"G.IMG", image(0, 0, 1, 1, [](int) { return 1; }, image_palette)}});
  ASSERT_EQ(rig.run(), Error::None);
  Selvarinth2021Vm& vm = rig.vm();
  EXPECT_EQ(vm.palette_banks[1][1].r, 31);
  EXPECT_EQ(vm.palette_banks[1][1].g, 255);
  EXPECT_EQ(vm.palette_banks[1][1].b, 0);
  for (const Rgb& e : vm.palette_banks[2]) EXPECT_EQ(e.r + e.g + e.b, 0);
  EXPECT_EQ(vm.display_palette[1].r, 76);
  EXPECT_EQ(vm.display_palette[1].g, 76);
  EXPECT_EQ(vm.display_palette[1].b, 76);

  // Command 5 picks the bank by system value 19.
  for (size_t b = 0; b < 8; ++b) vm.palette_banks[b][0] = {static_cast<uint8_t>(b), 0, 0};
  for (auto [t, bank] : {std::pair{699, 0}, {700, 1}, {1599, 1}, {1600, 3}}) {
    vm.system[19].number = t;
    vm.redraw_pending = 0;
    selvarinth2021_push_number(vm, 5);
    ASSERT_EQ(selvarinth2021_graphics_command(vm), Error::None);
    EXPECT_EQ(vm.display_palette[0].r, bank) << t;
    EXPECT_EQ(vm.source_palette[0].r, bank) << t;
    EXPECT_EQ(vm.redraw_pending, 1);
  }
}

// Runs graphics command c over the VM with its operands in pop order.
Error run_command(Selvarinth2021Vm& vm, int32_t c, std::vector<int32_t> pop_order) {
  for (auto it = pop_order.rbegin(); it != pop_order.rend(); ++it) selvarinth2021_push_number(vm, *it);
  selvarinth2021_push_number(vm, c);
  return selvarinth2021_graphics_command(vm);
}

TEST(Selvar21Graphics, HighlightsAndWhenCopiesShowThePalette) {
  VmRig rig;
  Selvarinth2021Vm& vm = rig.vm();
  ASSERT_EQ(run_command(vm, 12, {6}), Error::None);
  EXPECT_EQ(vm.display_palette[8].r, 85);
  ASSERT_EQ(run_command(vm, 12, {2}), Error::None);
  EXPECT_EQ(vm.display_palette[8].g, 111);
  EXPECT_EQ(vm.source_palette[8].b, 191);
  ASSERT_EQ(run_command(vm, 13, {0}), Error::None);
  ASSERT_EQ(run_command(vm, 12, {4}), Error::None);  // grey mode: nothing
  EXPECT_EQ(vm.display_palette[8].g, 111);

  struct Case {
    int32_t c;
    std::vector<int32_t> operands;
    bool shown;
  } cases[] = {
      {8, {1, 2, 0}, true},    {8, {1, 2, 1}, true},   {8, {1, 2, -1}, false},
      {8, {-1, 2, 0}, true},   {9, {1, 2, 0}, true},   {9, {1, 2, 1}, false},
      {9, {-1, -1, 0}, true},  {10, {1, 2}, false},   {16, {1, 2}, false},
  };
  for (const Case& c : cases) {
    vm.source_palette[3] = {1, 2, 3};
    vm.display_palette[3] = {};
    ASSERT_EQ(run_command(vm, c.c, c.operands), Error::None);
    EXPECT_EQ(vm.display_palette[3].b, c.shown ? 3 : 0) << c.c << " " << c.operands[2 % c.operands.size()];
  }
}

TEST(Selvar21Graphics, SizesFillsAndTheWindowCopy) {
  VmRig rig;
  Selvarinth2021Vm& vm = rig.vm();
  // Command 0 bounds each side by 2,048 and gives zero pixels.
  ASSERT_EQ(run_command(vm, 0, {5, 3000, 10}), Error::None);
  EXPECT_EQ(vm.buffers[5].width, 2048);
  EXPECT_EQ(vm.buffers[5].height, 10);
  ASSERT_EQ(vm.buffers[5].size, 20480u);
  for (size_t i = 0; i < 20480; ++i) ASSERT_EQ(vm.buffers[5].pixels[i], 0);
  ASSERT_EQ(run_command(vm, 0, {8, 10, 10}), Error::None);
  ASSERT_EQ(run_command(vm, 0, {-1, 10, 10}), Error::None);
  ASSERT_EQ(run_command(vm, 0, {6, 0, 10}), Error::None);
  EXPECT_EQ(vm.buffers[6].pixels, nullptr);

  // Command 7 fills the text window with the background's low 8 bits.
  vm.system[46].number = 10;
  vm.system[47].number = 20;
  vm.system[48].number = 12;
  vm.system[49].number = 22;
  vm.system[32].number = 0x105;
  ASSERT_EQ(run_command(vm, 7, {2}), Error::None);
  EXPECT_EQ(px(vm, 2, 10, 20), 5);
  EXPECT_EQ(px(vm, 2, 11, 21), 5);
  EXPECT_EQ(px(vm, 2, 12, 21), 0);
  EXPECT_EQ(px(vm, 2, 11, 22), 0);
  selvarinth2021_fill_rect(vm, 2, -5, -5, 7, 7, 9);  // clipped at the buffer's corner
  EXPECT_EQ(px(vm, 2, 1, 1), 9);
  EXPECT_EQ(px(vm, 2, 2, 2), 0);
  selvarinth2021_fill_rect(vm, 2, 700, 0, 5, 5, 9);  // outside: nothing

  // Command 14 clears buffer 1.
  std::memset(vm.buffers[1].pixels, 3, vm.buffers[1].size);
  ASSERT_EQ(run_command(vm, 14, {}), Error::None);
  EXPECT_EQ(px(vm, 1, 639, 399), 0);

  // Command 15 copies the window from buffer 1, each buffer by its own
  // width: buffer 0 made 100 x 50 takes only what lies inside it.
  std::memset(vm.buffers[1].pixels, 4, vm.buffers[1].size);
  ASSERT_EQ(run_command(vm, 0, {0, 100, 50}), Error::None);
  vm.system[46].number = -10;
  vm.system[47].number = 40;
  vm.system[48].number = 700;
  vm.system[49].number = 600;
  vm.redraw_pending = 0;
  ASSERT_EQ(run_command(vm, 15, {}), Error::None);
  EXPECT_EQ(vm.redraw_pending, 1);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(px(vm, 0, x, y), y >= 40 ? 4 : 0) << x << "," << y;
  // A window whose right edge is left of its left edge copies nothing.
  vm.system[46].number = 50;
  vm.system[48].number = 40;
  vm.system[47].number = 0;
  std::memset(vm.buffers[0].pixels, 0, vm.buffers[0].size);
  ASSERT_EQ(run_command(vm, 15, {}), Error::None);
  EXPECT_EQ(px(vm, 0, 45, 10), 0);
}

TEST(Selvar21Graphics, ErrorsOfTheLoads) {
  VmRig rig;
  // An entry whose data lies past the file's end.
  Bytes bad_index = {0, 0, 0, 0, 5};
  const Bytes name = tools::selvarinth_scramble("X.IMG");
  bad_index.insert(bad_index.end(), name.begin(), name.end());
  for (uint32_t v : {100u, 200u, 17u}) tools::selvarinth_put_be32(bad_index, v);
  bad_index[0] = static_cast<uint8_t>(bad_index.size() - 4);
  Result<OwnedBytes> file = OwnedBytes::copy_of({}, bad_index);
  ASSERT_TRUE(file.ok());
  rig.vm().archives[2] = selvarinth_arc_parse({}, std::move(file.value));
  ASSERT_TRUE(rig.vm().archives[2].open);
  // The name is popped first: the buffer is pushed under it.
  selvarinth2021_push_number(rig.vm(), 1);
  selvarinth2021_push_value(rig.vm(), selvarinth2021_make_string("X.IMG"));
  selvarinth2021_push_number(rig.vm(), 6);
  EXPECT_EQ(selvarinth2021_graphics_command(rig.vm()), Error::InvalidArchive);
  // Too short an image, or a zero side: nothing.
  rig.mount(0, {{"S.IMG", Bytes(55, 1)}, {"Z.IMG", image(0, 0, 0, 5, [](int) { return 1; })}});
  for (const char* n : {"S.IMG", "Z.IMG", "NONE.IMG"}) {
    selvarinth2021_push_number(rig.vm(), 1);
    selvarinth2021_push_value(rig.vm(), selvarinth2021_make_string(n));
    selvarinth2021_push_number(rig.vm(), 6);
    EXPECT_EQ(selvarinth2021_graphics_command(rig.vm()), Error::None) << n;
  }
  EXPECT_EQ(px(rig.vm(), 1, 0, 0), 0);
  // Command numbers past 16 and an empty stack do nothing.
  selvarinth2021_push_number(rig.vm(), 17);
  EXPECT_EQ(selvarinth2021_graphics_command(rig.vm()), Error::None);
  EXPECT_EQ(selvarinth2021_graphics_command(rig.vm()), Error::None);
}

}  // namespace
}  // namespace kz3::selvar21_test
