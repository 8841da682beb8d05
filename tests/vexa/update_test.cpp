// vexa's reflector through the VM's update hook: the driver's update state
// over a real graphics context (an 8-bit 640 x 400 screen), the recording
// engine (clock, commands) and a reflector image made in the test; the
// start action's switch and target; the loader's warnings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/cg/cg.h"
#include "games/vexa/vexa.h"
#include "gfx/gfx_fixture.h"
#include "system/sys_fixture.h"
#include "vm/memory.h"

namespace kz3::testing {
namespace {

// The reflector's block sits at columns 21..41, rows 69..85 of its image;
// it is drawn at x 581..601, y 373..389 of the target.
constexpr int kX = 581, kY = 373;

class VexaUpdateTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    current = this;
    ASSERT_EQ(init(make_config(8, {{640, 400}, {640, 400}})), Error::None);
    for (uint32_t slot : {0u, 1u})
      std::memset(gfx.slots[slot].surface->pixels, 0xEE,
                  size_t(gfx.slots[slot].surface->pitch) * 400);
    masks = kFlagMasksDefault;
    masks.masks[0] = kFlagUndefined;  // the reflector's flag counts as set
    rig.memory.masks = &masks;
    services.gfx = &gfx;
    state.services = &services;
    vexa_driver_init(d, Allocator{}, &state, "", false);
    d.services = &rig.t;
    d.link.vm = rig.vm.get();
    d.hooks.exec = [](VexaState&, VexaDriver&, const VexaRequest& r) {
      current->reports.push_back(r.report.kind);
      return Error::None;
    };
    d.hooks.load_cg = [](VexaState&, VexaDriver&, std::string_view name) -> Result<CgRef> {
      current->names.emplace_back(name);
      if (current->load_error != Error::None) return current->load_error;
      if (!current->image) return CgRef{};
      return current->image.share();
    };
    handle.driver = GameDriver{&d, uint8_t(DriverKind::Vexa)};
    vexa_start(d);
  }
  // An 8-bit image whose reflector block holds `v`.
  void make_image(uint32_t w, uint32_t h, uint8_t v) {
    Result<CgImage*> r = cg_alloc_indexed(Allocator{}, w, h);
    ASSERT_TRUE(r.ok());
    image = CgRef::adopt(r.value);
    std::memset(image->pixels, v, image->pixels_len);
  }
  Error step() { return vm_hook_update(handle, *rig.vm, "vexa_update"); }
  uint8_t screen(int x, int y) { return *px(0, x, y); }
  uint8_t flag_byte(uint32_t n) { return rig.image[rig.memory.layout->flag_area_offset + n]; }
  void set_flag_byte(uint32_t n, uint8_t v) {
    rig.image[rig.memory.layout->flag_area_offset + n] = v;
  }

  SysRig rig{GameId::Vexa};
  FlagMaskTable masks{};
  VexaServices services;
  VexaState state;
  VexaDriver d;
  DriverHandle handle;
  CgRef image;
  Error load_error = Error::None;
  std::vector<std::string> names;
  std::vector<uint16_t> reports;
  static inline VexaUpdateTest* current = nullptr;
};

TEST_F(VexaUpdateTest, StartTurnsTheSwitchOnAndAimsAtTheScreen) {
  VexaDriver fresh;
  fresh.update.config = 0;
  fresh.update.target = 5;
  vexa_start(fresh);
  EXPECT_EQ(fresh.update.config, 1u);
  EXPECT_EQ(fresh.update.target, 0u);
  EXPECT_EQ(d.vm_link, &d.link);
  EXPECT_EQ(d.link.vexa, &d.update);
}

TEST_F(VexaUpdateTest, FramesAreBuiltOnceAndCycleOnTheScreen) {
  make_image(64, 90, 0);
  rig.clock = 1000;
  ASSERT_EQ(step(), Error::None);
  EXPECT_EQ(names, std::vector<std::string>{"maporb.gp8"});
  EXPECT_EQ(rig.command_types(), std::vector<uint8_t>{27});
  EXPECT_EQ(d.update.loaded, 1);
  EXPECT_FALSE(d.reflector_image);  // given back once the frames exist
  // Frame 0 is the image's block; each next frame is the colour step:
  // 0 -> 11 -> 12 -> 7 inside the shape, 1 (transparent) outside.
  const uint8_t inside[4] = {0, 11, 12, 7};
  for (uint32_t f = 0; f < 4; ++f) {
    EXPECT_EQ(d.update.frames[f][8][10], inside[f]) << f;
    EXPECT_EQ(d.update.frames[f][0][0], f == 0 ? 0 : 1) << f;
  }
  EXPECT_EQ(screen(kX + 10, kY + 8), 0);
  EXPECT_EQ(*px(1, kX + 10, kY + 8), 0xEE);  // only the target slot

  // Frames 0 1 2 3 2 1, one every 250 ms at most; the corner outside the
  // shape keeps what frame 0 drew.
  const uint8_t cycle[] = {11, 12, 7, 12, 11, 0, 11};
  uint8_t shown = 0;
  gfx.slots[0].dirty_flag = 0;
  for (uint8_t want : cycle) {
    rig.clock += 100;
    ASSERT_EQ(step(), Error::None);
    EXPECT_EQ(screen(kX + 10, kY + 8), shown);  // under 250 ms: unchanged
    rig.clock += 150;
    ASSERT_EQ(step(), Error::None);
    EXPECT_EQ(screen(kX + 10, kY + 8), want);
    EXPECT_EQ(screen(kX, kY), 0);
    shown = want;
  }
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(rig.command_types(), std::vector<uint8_t>{27});
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
}

TEST_F(VexaUpdateTest, FlagByte21PausesTheReflectorWhileTheSwitchIsOn) {
  make_image(64, 90, 0);
  rig.clock = 1000;
  ASSERT_EQ(step(), Error::None);
  set_flag_byte(21, 1);
  rig.clock += 300;
  ASSERT_EQ(step(), Error::None);
  EXPECT_EQ(screen(kX + 10, kY + 8), 0);
  EXPECT_EQ(flag_byte(21), 1);
  set_flag_byte(21, 0);
  ASSERT_EQ(step(), Error::None);
  EXPECT_EQ(screen(kX + 10, kY + 8), 11);
  // With the switch off the byte does not matter.
  d.update.config = 0;
  set_flag_byte(21, 1);
  rig.clock += 300;
  ASSERT_EQ(step(), Error::None);
  EXPECT_EQ(screen(kX + 10, kY + 8), 12);
}

TEST_F(VexaUpdateTest, AnUnexpectedColourIsWarnedAndTheCellKept) {
  make_image(64, 90, 0);
  image->pixels[(69 + 8) * 64 + 21 + 10] = 3;
  rig.clock = 1000;
  ASSERT_EQ(step(), Error::None);
  // Frame 1 keeps what the cell held (1, transparent), which the next two
  // steps do not expect either.
  EXPECT_EQ(reports, std::vector<uint16_t>(3, kVexaDiagColour));
  EXPECT_EQ(d.update.frames[0][8][10], 3);
  EXPECT_EQ(d.update.frames[1][8][10], 1);
  EXPECT_EQ(d.update.frames[1][8][11], 11);
}

TEST_F(VexaUpdateTest, ImagesTheReflectorCannotUse) {
  struct Case {
    const char* what;
    Error load_error;
    uint32_t w, h;
    bool indexed;
    uint16_t report;
    Error want;
    uint8_t command;  // 26: run without frames; 0: nothing sent
  };
  const Case cases[] = {
      {"missing", Error::None, 0, 0, true, 0, Error::None, 26},
      {"undecodable", Error::InvalidCgType, 0, 0, true, kVexaDiagDecode, Error::None, 26},
      {"too narrow", Error::None, 41, 90, true, kVexaDiagDimensions,
       Error::InvalidReflectorImage, 0},
      {"too short", Error::None, 64, 85, true, kVexaDiagDimensions,
       Error::InvalidReflectorImage, 0},
      {"24-bit", Error::None, 64, 90, false, kVexaDiagDimensions, Error::InvalidReflectorImage,
       0},
      {"out of memory", Error::OutOfMemory, 0, 0, true, 0, Error::OutOfMemory, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VexaDriver fresh;
    vexa_driver_init(fresh, Allocator{}, &state, "", false);
    fresh.services = &rig.t;
    fresh.hooks.exec = d.hooks.exec;
    fresh.hooks.load_cg = d.hooks.load_cg;
    vexa_start(fresh);
    handle.driver = GameDriver{&fresh, uint8_t(DriverKind::Vexa)};
    reports.clear();
    rig.commands.clear();
    image = CgRef{};
    load_error = k.load_error;
    if (k.w) {
      if (k.indexed) {
        make_image(k.w, k.h, 0);
      } else {
        Result<CgImage*> r = cg_alloc(Allocator{}, k.w, k.h);
        ASSERT_TRUE(r.ok());
        image = CgRef::adopt(r.value);
      }
    }
    EXPECT_EQ(step(), k.want);
    EXPECT_EQ(reports, k.report ? std::vector<uint16_t>{k.report} : std::vector<uint16_t>{});
    EXPECT_EQ(rig.command_types(),
              k.command ? std::vector<uint8_t>{k.command} : std::vector<uint8_t>{});
    EXPECT_FALSE(fresh.reflector_image);
    if (k.command) {
      // Empty frames: nothing is drawn, later steps load nothing again.
      EXPECT_EQ(screen(kX + 10, kY + 8), 0xEE);
      rig.clock += 300;
      EXPECT_EQ(step(), Error::None);
      EXPECT_EQ(rig.command_types().size(), 1u);
    }
  }
}

TEST_F(VexaUpdateTest, ATargetThatIsNotEightBitsIsRefused) {
  make_image(64, 90, 0);
  d.hooks.surface = [](GfxContext&, uint32_t) {
    SysSurfaceView v;
    v.bytes_per_pixel = 4;
    return v;
  };
  rig.clock = 1000;
  EXPECT_EQ(step(), Error::InvalidReflectorSurface);
}

}  // namespace
}  // namespace kz3::testing
