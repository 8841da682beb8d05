// What set-up gives the map state: the Engine's surface services, game
// catalogue, wall-slide option, engine services, VM memory and data-file
// load, and the game's map facts; a draw through them reaches the screen.
#include <SDL_surface.h>
#include <gtest/gtest.h>

#include <cstring>

#include "games/map/map.h"
#include "runtime/engine_fixture.h"

namespace kz3::test {
namespace {

struct Device {
  Device() { engine_testing_set_audio_device(&kRecordedDevice); }
  ~Device() { engine_testing_set_audio_device(nullptr); }
};

TEST(EngineWiring, SetUpFillsTheMapStatesHooks) {
  Device device;
  EngineRig rig(GameId::Vorimel);
  ASSERT_TRUE(rig.fonts_ok);
  ASSERT_TRUE(rig.make());
  MapState* map = map_state_create(Allocator{});
  ASSERT_NE(map, nullptr);
  rig.e->map = map;
  rig.options.map_no_wallslide = 1;
  ASSERT_EQ(engine_instance_run(*rig.e, 0).error, Error::None) << rig.console.err();
  EngineRuntime& rt = *rig.e->runtime;

  EXPECT_EQ(map->memory, &rt.memory);
  EXPECT_EQ(map->services, &rt.services);
  ASSERT_NE(map->no_wallslide, nullptr);
  EXPECT_EQ(*map->no_wallslide, 1);
  EXPECT_EQ(map->facts.path_abort_byte, 128u + 4067u);
  EXPECT_EQ(map->facts.path_action_abort, 0);
  EXPECT_EQ(map->move_limit.count, kMapMovementWorkLimit);
  EXPECT_EQ(map->path_limit.count, kMapPathWorkLimit);

  // A missing palette goes through the data-file load to the catalogue.
  MapArgs a;
  a.name = "NOSUCH.PAL";
  EXPECT_EQ(map_call(*map, uint32_t(MapOp::LoadPalette), a), Error::None);
  EXPECT_NE(rig.console.err().find("Failed to load map palette: \"NOSUCH.PAL\""),
            std::string::npos)
      << rig.console.err();

  // One cell of bitmap A through palette A onto the screen, whose bytes it
  // writes as 24-bit pixels.
  map->mode = 1;
  map->view_w = map->view_h = 1;
  map->view[0][0] = {0, -1, -1, -1, 0};
  map->bitmap_a[(kMapBitmapAHeight - 1) * kMapBitmapAWidth] = 9;
  const uint8_t colour[4] = {10, 20, 30, 255};
  std::memcpy(map->palette_a[9], colour, 4);
  map->facts.draw_unpaced = 1;
  ASSERT_EQ(map_call(*map, uint32_t(MapOp::DrawTiles), {}), Error::None);
  SDL_Surface* screen = rig.e->gfx.slots[0].surface;
  const uint8_t* p = static_cast<const uint8_t*>(screen->pixels);
  EXPECT_EQ(p[0], 10);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 30);

  ASSERT_EQ(engine_instance_teardown(*rig.e), Error::None);
  map_state_destroy(map);
}

}  // namespace
}  // namespace kz3::test
