// rkt/util_test.cpp: the Util calls of the rkt editions: selvarinth-rkt's
// overlay control, window rectangle and map functions, and the overlay,
// window, background rotation and hero name of the two later editions.
// Parameters: entry 0 is not read, p1, p2 ... are entries 1, 2 ...
#include <gtest/gtest.h>

#include "rkt/rkt_fixture.h"

namespace kz3::testing {
namespace {

// Checks the requests a call sends, the overlay flag in the driver and the VM variables. The
// recorder is on in each test here, so nothing is drawn.
class RktUtil : public RktTest {
 protected:
  void begin(GameId game) {
    start(game);
    requests.clear();
    // Cleared after requests, whose names refer to these strings.
    request_names.clear();
    record_requests();
  }
  // Puts the unread entry 0 in front, so the first number in the list is p1. nums({}) therefore
  // still passes one entry, unlike a bare Params().
  static Params nums(std::initializer_list<uint32_t> v) {
    Params p;
    p.num(0);
    for (uint32_t n : v) p.num(n);
    return p;
  }
};

// p1 picks the action: 1 turns the layers on, 2 turns them off, and 3 turns them on only if p2 is
// 1, so 5 turns them off. 0 keeps the flag but still sends a request; 4 does neither.
TEST_F(RktUtil, OverlayControl) {
  begin(GameId::SelvarinthRkt);
  const struct {
    uint32_t w, v;
    uint8_t before, after;
  } cases[] = {{1, 5, 0, 1}, {3, 5, 1, 0}, {3, 1, 0, 1}, {2, 0, 1, 0}, {0, 0, 1, 1}, {4, 1, 0, 0}};
  for (const auto& c : cases) {
    requests.clear();
    d.overlay.overlay_layers_on = c.before;
    ASSERT_EQ(util_call(1, nums({c.w, c.v})), Error::None);
    EXPECT_EQ(d.overlay.overlay_layers_on, c.after) << c.w << " " << c.v;
    EXPECT_EQ(requests.size(), c.w <= 3 ? 1u : 0u);
  }
}

// A width of 0 and a height of 0xFFFFFFFF, which is -1 when signed, both stand for the full size.
// The position is kept and the size is not cut to fit: x 10 with width 640 reaches 650.
TEST_F(RktUtil, WindowRectangleDefaults) {
  begin(GameId::SelvarinthRkt);
  ASSERT_EQ(util_call(3, nums({10, 20, 0, 0xFFFFFFFF})), Error::None);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, RktReq::CopyToScreen);
  EXPECT_EQ(requests[0].src, 10u);
  EXPECT_EQ(requests[0].rect.x, 10);
  EXPECT_EQ(requests[0].rect.y, 20);
  EXPECT_EQ(requests[0].rect.w, 640);
  EXPECT_EQ(requests[0].rect.h, 480);
}

// Function numbers are translated one by one, not by a fixed offset: 13 becomes 11, but 22 becomes
// 0 and 25 becomes 19. Six calls leave four requests, as the two without a usable function number
// or name are dropped with Error::None.
TEST_F(RktUtil, MapFunctions) {
  begin(GameId::SelvarinthRkt);
  ASSERT_EQ(util_call(6, nums({13})), Error::None);
  ASSERT_EQ(util_call(6, nums({22})), Error::None);
  ASSERT_EQ(util_call(6, Params()), Error::None);
  ASSERT_EQ(util_call(6, nums({24, 7})), Error::None);  // a number for the name
  ASSERT_EQ(util_call(6, Params().num(0).num(25).str("B").num(1).num(2).num(3)), Error::None);
  ASSERT_EQ(util_call(6, nums({15, 4, 5, 6})), Error::None);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].map_sub, 11);  // get_location
  EXPECT_EQ(requests[1].map_sub, 0);   // load_tilemap
  EXPECT_EQ(requests[2].map_sub, 19);  // load_bitmap
  EXPECT_EQ(requests[2].name, "B");
  // The name does not take up a place in args: the first number after it is args[0].
  EXPECT_EQ(requests[2].args[0], 1u);
  EXPECT_EQ(requests[2].args[1], 2u);
  EXPECT_EQ(requests[2].args[2], 3u);
  EXPECT_EQ(requests[3].map_sub, 13);  // path_sprite
  EXPECT_EQ(requests[3].args[2], 6u);
}

// 50 with 3 only copies window slot 17 to the screen. 50 with 11 first turns the layers off and
// updates the overlay, then copies the window, which makes three requests in all.
TEST_F(RktUtil, LaterEditionsWindowAndLayers) {
  for (GameId game : {GameId::Morivanta2Sp, GameId::SudrevikSp}) {
    begin(game);
    d.overlay.overlay_layers_on = 1;
    ASSERT_EQ(util_call(50, nums({3})), Error::None);
    EXPECT_EQ(d.overlay.overlay_layers_on, 1);
    ASSERT_EQ(util_call(50, nums({11})), Error::None);
    EXPECT_EQ(d.overlay.overlay_layers_on, 0);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].type, RktReq::CopyToScreen);
    EXPECT_EQ(requests[0].src, 17u);
    EXPECT_EQ(requests[1].type, RktReq::OverlayUpdate);
    EXPECT_EQ(requests[2].src, 17u);
    // The same 3 turns the layers on here, while under 50 it left them as they were.
    ASSERT_EQ(util_call(510, nums({3})), Error::None);
    EXPECT_EQ(d.overlay.overlay_layers_on, 1);
    ASSERT_EQ(util_call(22, nums({})), Error::None);
    EXPECT_EQ(var16(5), 16);
    TearDown();
    SetUp();
  }
}

TEST_F(RktUtil, BackgroundRotation) {
  begin(GameId::SudrevikSp);
  static std::vector<std::string>* loads = nullptr;
  std::vector<std::string> names;
  loads = &names;
  // Nothing is put into the file record, so each background counts as missing; the rotation moves
  // on all the same.
  sys->t.asset_load = [](void*, std::string_view name, LoadedFile*) {
    loads->emplace_back(name);
    return Error::None;  // not found
  };
  sys->t.cg_load = [](void*, const LoadedFile&, CgImage**) { return Error::Unimplemented; };
  sys->t.asset_release = [](void*, CgImage*) { return Error::None; };
  // The wait after each background ends at the held activate input (0).
  sys->held.insert(0);
  // Nine calls over eight names: the ninth starts again at the first, and the position kept in
  // variable 12 is then 1.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(util_call(1001, nums({})), Error::None);
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[0], "Genkan_Out_BG_S.gcc");
  EXPECT_EQ(names[7], "bg_010_BG.gcc");
  EXPECT_EQ(names[8], "Genkan_Out_BG_S.gcc");
  EXPECT_EQ(var32(12), 1u);
  EXPECT_EQ(sys->image[8476], 1);
  // morivanta2-sp has neither 1001 nor 11000.
  TearDown();
  SetUp();
  begin(GameId::Morivanta2Sp);
  // A number the edition does not have still returns Error::None, and no request follows.
  ASSERT_EQ(util_call(1001, nums({})), Error::None);
  ASSERT_EQ(util_call(11000, nums({})), Error::None);
  EXPECT_TRUE(requests.empty());
}

// A field is empty if its first byte is 0, and then gets five bytes, the last a zero. The field at
// a starts with X and is left as it is, down to the byte after it.
TEST_F(RktUtil, DefaultHeroNameFillsEmptyFields) {
  begin(GameId::Morivanta2Sp);
  const uint32_t a = 1000, b = 2000;
  sys->image[a] = 'X';
  ASSERT_EQ(util_call(1100, nums({3, a, b})), Error::None);
  EXPECT_EQ(sys->image[a], 'X');
  EXPECT_EQ(sys->image[a + 1], 0);
  const uint8_t want[5] = {0x81, 0x40, 0x81, 0x40, 0};
  EXPECT_EQ(std::memcmp(sys->image.data() + b, want, 5), 0);
  // A field within 4 bytes of the end is skipped; so is a call without b.
  const uint32_t end = static_cast<uint32_t>(sys->image.size());
  // Five bytes from end - 4 would run one past the end. From end - 5 they fit exactly, with the
  // closing zero in the last byte.
  ASSERT_EQ(util_call(1100, nums({3, end - 4, a})), Error::None);
  EXPECT_EQ(sys->image[end - 4], 0);
  ASSERT_EQ(util_call(1100, nums({3, end - 5, a})), Error::None);
  EXPECT_EQ(sys->image[end - 5], 0x81);
  EXPECT_EQ(sys->image[end - 1], 0);
  // An offset whose end passes 2^32 is outside VM memory too.
  ASSERT_EQ(util_call(1100, nums({3, 0xFFFFFFFE, a})), Error::None);
  // The field at 3000 would have room; it stays empty because p3 is absent.
  ASSERT_EQ(util_call(1100, nums({3, 3000})), Error::None);
  EXPECT_EQ(sys->image[3000], 0);
}

}  // namespace
}  // namespace kz3::testing
