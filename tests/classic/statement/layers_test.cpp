// The statement dialect's display layers: the frame size an animation
// table implies, the script bytes of a step (waits, restarts, loops, end
// markers, the frame cap and the frame area), the frame kinds and the layer
// commands.
#include <algorithm>
#include <array>

#include "classic/graphics/graphics_support.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3::testing {
namespace {

constexpr uint16_t kTable = 0x8000;

// A memory with an animation table at system variable 2: `offsets` of the
// scripts, `frames` right after the offset table, the scripts placed at
// their offsets.
struct LayerRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  std::array<ClassicLayer, kClassicLayers> layers{};

  LayerRig() { classic_write_system_var(*memory, 2, kTable); }
  ClassicLayers span() { return ClassicLayers(layers); }
  void table(uint16_t base, const std::vector<uint16_t>& offsets, const Bytes& frames) {
    memory->bytes[base] = static_cast<uint8_t>(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) put_word(*memory, base + 1 + 2 * i, offsets[i]);
    std::copy(frames.begin(), frames.end(), memory->bytes + base + 1 + 2 * offsets.size());
  }
  void script(uint16_t base, uint16_t offset, const Bytes& code) {
    std::copy(code.begin(), code.end(), memory->bytes + base + offset);
  }
  void command(uint32_t c, uint32_t index, uint16_t a = 0, uint16_t value = 0) {
    classic_layer_command(span(), *memory, planes.p, c, index, a, value);
  }
  void step(uint32_t n = 0) { classic_layer_update(span(), *memory, planes.p, n); }
};

// A frame record of `size` bytes: T, then x0, y0, x1, y1, dx, dy (x bytes,
// y words).
Bytes frame(uint8_t t, uint8_t x0, uint16_t y0, uint8_t x1, uint16_t y1, uint8_t dx = 0,
            uint16_t dy = 0, size_t size = 10) {
  Bytes f{t, x0};
  append_le16(f, y0);
  f.push_back(x1);
  append_le16(f, y1);
  f.push_back(dx);
  append_le16(f, dy);
  f.resize(size, 0);
  return f;
}

// One script, one 10-byte frame (a fill of pixels 0-7 of line 0, plane 0)
// after an offset table of one entry: the script lies at offset 13.
void fill_table(LayerRig& rig, const Bytes& code) {
  Bytes frames = frame(0x60, 0, 0, 0, 0);
  rig.table(kTable, {13}, frames);  // D = 13 - 2 - 1 = 10: E = 10
  rig.script(kTable, 13, code);
}

// Marks pixel (3, 0) of plane 0, steps, answers whether the fill cleared it.
bool step_draws(LayerRig& rig) {
  rig.planes.set(0, 3, 0, 9);
  rig.step();
  return rig.planes.at(0, 3, 0) == 0;
}

TEST(ClassicLayers, FrameSizeFollowsTheFrameArea) {
  struct Case {
    std::vector<uint16_t> offsets;
    uint32_t area, record;
  };
  const Case cases[] = {
      {{25, 40}, 20, 10},   // a multiple of 10 below 33
      {{38, 60}, 33, 33},   // not a multiple of 10
      {{335, 400}, 330, 33},  // a multiple of both
      {{3, 4}, 0, 33},      // no script past the offset table
      {{65, 70}, 60, 10},   // a multiple of 10, not of 33
  };
  for (const Case& c : cases) {
    LayerRig rig;
    rig.table(kTable, c.offsets, {});
    const ClassicLayerTable t = classic_layer_table(*rig.memory, kTable);
    EXPECT_EQ(t.count, c.offsets.size());
    EXPECT_EQ(t.frame_area, c.area) << c.offsets[0];
    EXPECT_EQ(t.record, c.record) << c.offsets[0];
  }
}

TEST(ClassicLayers, WaitThenRestart) {
  LayerRig rig;
  fill_table(rig, {0x14, 0x02, 0x05, 0x03});
  rig.command(0, 0, 0);
  EXPECT_EQ(rig.layers[0].start, kTable + 13);
  EXPECT_EQ(rig.layers[0].state, 0);
  EXPECT_FALSE(step_draws(rig)) << "a loaded layer stays off until started";
  rig.command(1, 0);
  std::vector<bool> drawn;
  for (int i = 0; i < 9; ++i) drawn.push_back(step_draws(rig));
  // Frame 0, five waiting steps, the restart, frame 0 again.
  EXPECT_EQ(drawn, (std::vector<bool>{true, false, false, false, false, false, false, true,
                                      false}));
}

TEST(ClassicLayers, LoopBodyRunsItsCount) {
  LayerRig rig;
  fill_table(rig, {0x05, 0x03, 0x14, 0x06, 0x04});
  rig.command(0, 0, 0);
  rig.command(1, 0);
  int draws = 0;
  for (int i = 0; i < 10; ++i) draws += step_draws(rig);
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(rig.layers[0].state, 0);
  EXPECT_EQ(rig.layers[0].start, 0);
}

TEST(ClassicLayers, StopAtEndNeedsAnEndMarker) {
  {
    LayerRig rig;  // loops by 0x03 and passes no 0x01: keeps running
    fill_table(rig, {0x14, 0x03});
    rig.command(0, 0, 0);
    rig.command(1, 0);
    rig.command(2, 0);
    EXPECT_EQ(rig.layers[0].state, 1);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(step_draws(rig)) << i;  // frame, then 0x03
    EXPECT_EQ(rig.layers[0].state, 1);
    EXPECT_NE(rig.layers[0].start, 0);
  }
  {
    LayerRig rig;  // the next 0x01 ends it
    fill_table(rig, {0x14, 0x01, 0x03});
    rig.command(0, 0, 0);
    rig.command(1, 0);
    EXPECT_TRUE(step_draws(rig));  // a running layer passes 0x01
    EXPECT_EQ(rig.layers[0].state, 255);
    rig.step();  // 0x03
    rig.command(6, 99);  // every running layer, the index ignored
    EXPECT_TRUE(step_draws(rig));
    EXPECT_EQ(rig.layers[0].state, 0);
    EXPECT_EQ(rig.layers[0].start, 0);
  }
}

TEST(ClassicLayers, PlayToTheEndGivesUpAfterItsStepBudget) {
  LayerRig rig;
  // A script of zero bytes never ends; each step moves one byte on.
  rig.table(kTable, {3}, {});
  rig.command(0, 0, 0);
  rig.command(4, 0);
  EXPECT_EQ(rig.layers[0].state, 255);
  EXPECT_EQ(rig.layers[0].position, kTable + 3 + kClassicLayerPlaySteps);

  LayerRig ends;
  fill_table(ends, {0x14, 0x02, 0x02, 0x14, 0x04});
  ends.command(0, 0, 0);
  ends.planes.set(0, 3, 0, 9);
  ends.command(4, 0);  // runs through the wait to the 0x04
  EXPECT_EQ(ends.layers[0].state, 0);
  EXPECT_EQ(ends.planes.at(0, 3, 0), 0);
}

TEST(ClassicLayers, AStepDrawsAtMost64Frames) {
  LayerRig rig;
  Bytes code(70, 0x14);
  code.push_back(0x00);
  fill_table(rig, code);
  rig.command(0, 0, 0);
  rig.command(1, 0);
  rig.step();
  EXPECT_EQ(rig.layers[0].position, kTable + 13 + 64);
}

TEST(ClassicLayers, FramesOutsideTheFrameAreaEndTheStep) {
  LayerRig rig;
  // D = 20, E = 10: frames 0 and 1 exist, frame 2 does not.
  rig.table(kTable, {25, 40}, frame(0x60, 0, 0, 0, 0));
  rig.script(kTable, 25, {0x16, 0x14, 0x00});
  rig.command(0, 0, 0);
  rig.command(1, 0);
  EXPECT_FALSE(step_draws(rig));
  EXPECT_EQ(rig.layers[0].position, kTable + 26);  // just past the frame byte
  EXPECT_TRUE(step_draws(rig));

  // A record that would reach past the bank's end.
  LayerRig edge;
  classic_write_system_var(*edge.memory, 2, 0xFFF0);
  edge.table(0xFFF0, {3}, {});
  edge.script(0xFFF0, 3, {0x14, 0x15, 0x00});
  edge.command(0, 0, 0);
  edge.command(1, 0);
  edge.step();
  EXPECT_EQ(edge.layers[0].position, 0xFFF4);
}

// A table of one script `14 00` over one frame record of `size` bytes.
void one_frame(LayerRig& rig, const Bytes& record) {
  const auto size = static_cast<uint16_t>(record.size());
  rig.table(kTable, {static_cast<uint16_t>(3 + size)}, record);
  rig.script(kTable, 3 + size, {0x14, 0x00});
  rig.command(0, 0, 0);
  rig.command(1, 0);
  rig.step();
}

TEST(ClassicLayers, FrameKinds) {
  {
    LayerRig rig;  // kind 1: copy columns of plane 1 to plane 0
    rig.planes.set(1, 8, 5, 8);
    rig.planes.set(1, 9, 5, 3);
    one_frame(rig, frame(0x12, 1, 5, 1, 5, 4, 7));
    EXPECT_EQ(rig.planes.at(0, 32, 7), 8);
    EXPECT_EQ(rig.planes.at(0, 33, 7), 3);
  }
  {
    LayerRig rig;  // kind 2: the same copy keyed, the key colour 8 left out
    rig.planes.set(1, 8, 5, 8);
    rig.planes.set(1, 9, 5, 3);
    rig.planes.set(0, 32, 7, 6);
    one_frame(rig, frame(0x22, 1, 5, 1, 5, 4, 7));
    EXPECT_EQ(rig.planes.at(0, 32, 7), 6);
    EXPECT_EQ(rig.planes.at(0, 33, 7), 3);
  }
  {
    LayerRig rig;  // kind 3: the two rectangles exchange
    rig.planes.set(1, 0, 0, 5);
    rig.planes.set(0, 16, 2, 6);
    one_frame(rig, frame(0x32, 0, 0, 0, 0, 2, 2));
    EXPECT_EQ(rig.planes.at(0, 16, 2), 5);
    EXPECT_EQ(rig.planes.at(1, 0, 0), 6);
  }
  {
    LayerRig rig;  // kind 6: fill of plane 1 with colour 0, whole columns
    for (int x = 7; x <= 24; ++x) rig.planes.set(1, x, 3, 9);
    one_frame(rig, frame(0x61, 1, 3, 2, 3));
    EXPECT_EQ(rig.planes.at(1, 7, 3), 9);
    EXPECT_EQ(rig.planes.at(1, 8, 3), 0);
    EXPECT_EQ(rig.planes.at(1, 23, 3), 0);
    EXPECT_EQ(rig.planes.at(1, 24, 3), 9);
  }
}

TEST(ClassicLayers, PaletteFramesWriteThePlanesAndTheMemory) {
  for (uint8_t mode : {0, 1}) {
    LayerRig rig;
    rig.memory->bytes[kClassicModeByte] = mode;
    classic_write_system_var(*rig.memory, 2, kTable);
    Bytes record{0x43};
    append_le16(record, 0xF123);  // the top nibble is dropped
    record.resize(33, 0);
    rig.planes.p.changed = 0;
    one_frame(rig, record);
    const uint16_t at = mode ? 0xE2A4 : 0xE294;
    EXPECT_EQ(classic_mode_palette_address(*rig.memory), at);
    EXPECT_EQ(rig.planes.p.palette16[3], 0x123);
    EXPECT_EQ(word_at(*rig.memory, at + 6), 0x123);
    EXPECT_EQ(classic_get_mode_palette(*rig.memory)[3], 0x123);
    EXPECT_EQ(rig.planes.p.changed, 1);
  }
  LayerRig rig;  // kind 8: all sixteen words
  Bytes record{0x80};
  for (uint16_t i = 0; i < 16; ++i) append_le16(record, static_cast<uint16_t>(0x1000 + i * 0x111));
  one_frame(rig, record);
  const std::array<uint16_t, 16> words = classic_get_mode_palette(*rig.memory);
  for (uint16_t i = 0; i < 16; ++i) {
    EXPECT_EQ(rig.planes.p.palette16[i], i * 0x111) << i;
    EXPECT_EQ(words[i], i * 0x111) << i;
  }
}

TEST(ClassicLayers, MaskedCopyTakesKeyPixelsFromTheMaskPlane) {
  LayerRig rig;
  // Source plane 1 (T bit 1), mask plane 0 (bit 0 clear), destination plane
  // 1 (bit 2): pixel 0 is the key colour 8, pixel 1 is 5.
  rig.planes.set(1, 0, 0, 8);
  rig.planes.set(1, 1, 0, 5);
  rig.planes.set(0, 16, 4, 2);
  Bytes record{0x56, 0};
  append_le16(record, 0);
  record.push_back(0);
  append_le16(record, 0);
  record.push_back(2);  // mask at column 2, line 4
  append_le16(record, 4);
  record.push_back(5);  // destination at column 5, line 9
  append_le16(record, 9);
  record.resize(33, 0);
  rig.planes.p.changed = 0;
  one_frame(rig, record);
  EXPECT_EQ(rig.planes.at(1, 40, 9), 2);
  EXPECT_EQ(rig.planes.at(1, 41, 9), 5);
  EXPECT_EQ(rig.planes.p.changed, 0) << "plane 0 was not written";
}

TEST(ClassicLayers, WideOnlyKindsDrawNothingInTenByteTables) {
  for (uint8_t t : {0x50, 0x80}) {
    LayerRig rig;
    rig.planes.set(0, 0, 0, 8);
    Bytes record{t};
    for (int i = 0; i < 9; ++i) record.push_back(0x11);
    // D = 10: E = 10.
    rig.table(kTable, {13}, record);
    rig.script(kTable, 13, {0x14, 0x00});
    ASSERT_EQ(classic_layer_table(*rig.memory, kTable).record, 10u);
    rig.command(0, 0, 0);
    rig.command(1, 0);
    rig.step();
    EXPECT_EQ(rig.planes.p.palette16[1], kClassicStartPalette[1]) << int{t};
    EXPECT_EQ(rig.memory->bytes[0xE294 + 2], 0) << int{t};
  }
}

TEST(ClassicLayers, Commands) {
  LayerRig rig;
  rig.table(kTable, {5, 6}, {});
  rig.table(kTable + 4096, {3}, {});
  rig.command(0, 2, 1);  // script 1 of the first table
  EXPECT_EQ(rig.layers[2].start, kTable + 6);
  EXPECT_EQ(rig.layers[2].animation, 1);
  rig.command(0, 3, 5);  // animation 5: script 0 of the second table
  EXPECT_EQ(rig.layers[3].start, kTable + 4096 + 3);
  EXPECT_EQ(rig.layers[3].animation, 5);
  rig.command(0, 4, 2);  // past N: nothing
  EXPECT_EQ(rig.layers[4].start, 0);
  rig.command(0, 10, 0);  // no layer 10
  rig.command(1, 2);
  rig.command(1, 4);  // no start: stays off
  EXPECT_EQ(rig.layers[2].state, 255);
  EXPECT_EQ(rig.layers[4].state, 0);
  rig.command(5, 2, 0, 7);
  EXPECT_EQ(rig.layers[2].animation, 7);
  EXPECT_EQ(rig.layers[2].state, 255);
  rig.command(3, 2);
  EXPECT_EQ(rig.layers[2].state, 0);
  rig.command(2, 2);  // stopped layers stay stopped
  EXPECT_EQ(rig.layers[2].state, 0);
  rig.command(9, 2);
  rig.command(7, 0);
  for (const ClassicLayer& l : rig.layers) {
    EXPECT_EQ(l.start, 0);
    EXPECT_EQ(l.animation, 0);
  }
}

}  // namespace
}  // namespace kz3::testing
