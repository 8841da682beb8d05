// glimt2/effects_test.cpp: the timed screen effects over a variant record
// (paced wait, slides, movie textures, skip check, palette fade and
// restore), and glimt2's own variant over its driver.
#include <gtest/gtest.h>

#include <map>

#include "assets/arc/archive.h"
#include "assets/cg/cg.h"
#include "gfx/gfx_command.h"
#include "glimt2/glimt2_fixture.h"

namespace kz3::testing {
namespace {

// An image of the fake movie archive: RGBA rows, or a decode failure.
struct MovieImage {
  uint32_t width = 0, height = 0;
  // Four bytes or fewer make the fake decoder keep a 1x1 image and only claim width and height.
  // Otherwise this must hold width * height * 4 bytes.
  std::vector<uint8_t> rgba;
  bool undecodable = false;
  uint64_t short_by = 0;  // bytes missing from the decoded pixels
};

// Runs the effects against a recording rig. The hooks are lambdas without captures, so they reach
// the running test through current, which SetUp of the base class must have run for. Results are
// read from the engine commands in rig.commands, the driver commands in sent, and the rectangles
// in marks.
class Glimt2EffectsTest : public Glimt2Test {
 public:
  void SetUp() override {
    Glimt2Test::SetUp();
    glimt2_driver_init(d, &rig.t, &s, nullptr);
    // Each driver command is recorded first. Tag 0 then ends with success and no execution, while
    // the others really run, so tests can check both the command sent and its effect on gfx.
    d.exec = [](Glimt2State& st, const Glimt2Command& c) {
      static_cast<Glimt2EffectsTest&>(*current).sent.push_back(c);
      if (c.tag == 0) return Error::None;
      return glimt2_exec_command(st, c);
    };
    v.services = &rig.t;
    v.ctx = this;
    // Both lists grow together, so marks[i] belongs to marked_slots[i].
    v.mark = [](void*, uint32_t slot, GfxRect r) {
      auto& self = static_cast<Glimt2EffectsTest&>(*current);
      self.marks.push_back(r);
      self.marked_slots.push_back(slot);
      return Error::None;
    };
    g = glimt2_effect_variant(d);
  }
  // Four bytes per entry, used here as blue, green, red; the fourth byte is not set by these
  // tests. The 256 entries take 0x400 bytes, so the saved palette at 0x802400 begins right after
  // entry 255.
  uint8_t* entry(uint32_t i) { return rig.image.data() + 0x802000 + 4 * i; }
  uint8_t* saved(uint32_t i) { return rig.image.data() + 0x802400 + 4 * i; }
  // Sleep lengths in the order they were issued since the test began. Nothing clears rig.commands
  // here, so a second call also returns the earlier sleeps.
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    for (const auto& c : rig.commands)
      if (c.number == EngineCommandKind::Sleep) out.push_back(engine_command_payload<CmdValue>(c).value);
    return out;
  }
  size_t sent_with_tag(uint8_t tag) const {
    size_t n = 0;
    for (const auto& c : sent) n += c.tag == tag;
    return n;
  }
  // The saved palette equal to the display's.
  void saved_as_display() {
    for (uint32_t i = 0; i < 256; ++i) {
      const GfxColor c = gfx.palette.entries[i];
      saved(i)[0] = c.b, saved(i)[1] = c.g, saved(i)[2] = c.r;
    }
  }

  Glimt2Driver d;
  EffectVariant v;  // the test's own variant: marks recorded
  EffectVariant g;  // glimt2's
  std::vector<Glimt2Command> sent;
  std::vector<GfxRect> marks;
  std::vector<uint32_t> marked_slots;
};

// --- Paced wait and slides ----------------------------------------------------------

TEST_F(Glimt2EffectsTest, SlowStepsAreNotPacedFurther) {
  // 30 ms is already longer than the 16 ms step, so no sleep is due and the mark moves up to the
  // clock. The next call then finds no time elapsed and sleeps the full 16.
  uint32_t mark = rig.clock - 30;  // the last step ended 30 ms ago
  ASSERT_EQ(util_paced_frame_wait(v, 16, &mark), Error::None);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(mark, rig.clock);
  ASSERT_EQ(util_paced_frame_wait(v, 16, &mark), Error::None);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{16});
}

TEST_F(Glimt2EffectsTest, TheVariantsFrameReplacesTheEngineFrame) {
  // A frame hook on the variant is run in place of the engine's own frame, so the rig's frame
  // count stays at zero while anim_frames rises.
  v.frame = [](void*) {
    ++current->anim_frames;
    return Error::None;
  };
  uint32_t mark = rig.clock;
  ASSERT_EQ(util_paced_frame_wait(v, 16, &mark), Error::None);
  EXPECT_EQ(anim_frames, 1u);
  EXPECT_EQ(rig.frames(), 0u);
  v.frame = [](void*) { return Error::ExitRequested; };
  EXPECT_EQ(util_paced_frame_wait(v, 16, &mark), Error::ExitRequested);
  // The one sleep belongs to the earlier successful call. An error from the frame is returned
  // before any pacing.
  EXPECT_EQ(sleeps().size(), 1u);  // the failed frame slept nothing
}

TEST_F(Glimt2EffectsTest, BarSlideSavesTheBarThenRunsElevenPacedSteps) {
  ASSERT_EQ(datebar_slide(v, 0), Error::None);
  ASSERT_FALSE(rig.commands.empty());
  // The copy has to be the first command, before any step draws over the bar: 32 rows from y 106
  // of surface 7 go to y 1216.
  const CmdCopy first = engine_command_payload<CmdCopy>(rig.commands[0]);
  EXPECT_EQ(first.src, 7u);
  EXPECT_EQ(first.r.y, 106);
  EXPECT_EQ(first.r.h, 32);
  EXPECT_EQ(first.p.y, 1216);
  // Each step gives one frame, one mark and one 16 ms sleep, 176 ms in total.
  EXPECT_EQ(rig.frames(), 11u);
  EXPECT_EQ(marks.size(), 11u);
  EXPECT_EQ(sleeps(), std::vector<uint32_t>(11, 16));
  // The marked band covers rows 360 to 479 of slot 0.
  EXPECT_EQ(marks[0].y, 360);
  EXPECT_EQ(marks[0].h, 120);
  EXPECT_EQ(marked_slots, std::vector<uint32_t>(11, 0));
}

TEST_F(Glimt2EffectsTest, BoxSlideRunsFiveSteps) {
  for (uint32_t mode : {0u, 1u}) {
    // Both modes run in one fixture, so the marks of mode 0 must go before mode 1 is counted.
    marks.clear();
    ASSERT_EQ(cursor_description_slide(v, mode), Error::None);
    ASSERT_EQ(marks.size(), 5u);
    // The first rectangle starts 32 rows lower in mode 1 than in mode 0, with the same height of
    // 42.
    EXPECT_EQ(marks[0].y, mode ? 430 : 398);
    EXPECT_EQ(marks[0].h, 42);
  }
}

TEST_F(Glimt2EffectsTest, SlideWithoutAMarkStopsBeforeItsFirstFrame) {
  v.mark = nullptr;
  // The missing hook is reported as an error before a frame is shown, so the caller sees no
  // half-finished slide.
  EXPECT_EQ(datebar_slide(v, 1), Error::UnboundOperation);
  EXPECT_EQ(rig.frames(), 0u);
}

// --- Skip check -----------------------------------------------------------------------

TEST_F(Glimt2EffectsTest, SkipCheckAsksTheInputOnlyWithItsFlag) {
  // Input 1 stays held through both calls. The first still answers 0, and it runs its frame all
  // the same; the different second answer comes from the flag byte and mode bit set in between.
  rig.held.insert(1);
  Result<uint8_t> r = util_frame_skip_check(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(rig.frames(), 1u);
  rig.image[uint64_t{rig.memory.layout->flag_area_offset} + 4047] = 1;
  v.mode_bits = 2;
  r = util_frame_skip_check(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, 1);
  // A taken skip has side effects besides its return value: variable 18 becomes 1 and the last
  // engine command stops a channel.
  EXPECT_EQ(rig.var32(18), 1u);
  EXPECT_EQ(rig.commands.back().number, EngineCommandKind::StopChannel);
}

// --- Palette fade and restore ---------------------------------------------------------

TEST_F(Glimt2EffectsTest, FadeTowardVmMemoryStepsOneUnitPerPacedRound) {
  // Equal palettes: one round, nothing uploaded.
  for (uint32_t i = 0; i < 236; ++i) {
    const GfxColor c = gfx.palette.entries[i];
    entry(i)[0] = c.b, entry(i)[1] = c.g, entry(i)[2] = c.r;
  }
  ASSERT_EQ(palette_fade_to_vm(g), Error::None);
  EXPECT_EQ(sent_with_tag(8), 0u);
  EXPECT_EQ(rig.frames(), 0u);
  // Three units of green on one entry: three uploads, 20 ms rounds. The
  // VM's green is its second byte, as the display's.
  entry(40)[1] = static_cast<uint8_t>(gfx.palette.entries[40].g + 3);
  // The three-round count relies on the display's green being at most 252; a higher value would
  // wrap in the cast and leave a far larger distance to fade.
  ASSERT_EQ(palette_fade_to_vm(g), Error::None);
  EXPECT_EQ(sent_with_tag(8), 3u);
  EXPECT_EQ(sent.back().flags, 1);
  // Every round uploads the whole faded range, even though a single entry changed.
  EXPECT_EQ(sent.back().count, 236u);
  EXPECT_EQ(rig.frames(), 3u);
  // Three rounds of 20 ms, one per unit of green, so the largest difference sets the length of the
  // fade.
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{20, 20, 20}));
  EXPECT_EQ(gfx.palette.entries[40].g, entry(40)[1]);
  EXPECT_EQ(gfx.palette.entries[40].r, entry(40)[2]);
}

TEST_F(Glimt2EffectsTest, RestoreModeZeroFadesOnlyWhenTheHighEntriesDiffer) {
  saved_as_display();
  // Flips the lowest bit of blue, the smallest possible difference.
  saved(100)[0] ^= 1;  // below 128: not compared in mode 0
  ASSERT_EQ(palette_restore_saved(g, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 0);
  EXPECT_TRUE(rig.commands.empty());
  // The saved colours are copied into the VM palette even when no fade is started.
  EXPECT_EQ(entry(100)[0], saved(100)[0]);

  // Entry 200 lies in the compared upper half, so one bit of green is enough to start the fade.
  saved(200)[1] ^= 1;  // green differs
  ASSERT_EQ(palette_restore_saved(g, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 1);
  // Entries 16 to 235 are blacked out while 0 to 15 keep their saved colours, as entry 15 shows.
  // The OR is zero when all three components are zero.
  for (uint32_t i = 16; i < 236; ++i) ASSERT_EQ(entry(i)[0] | entry(i)[1] | entry(i)[2], 0) << i;
  EXPECT_EQ(entry(15)[1], saved(15)[1]);
  ASSERT_EQ(rig.commands.size(), 1u);
  const auto f = engine_command_payload<CmdFadePalette>(rig.commands[0]);
  EXPECT_EQ(rig.commands[0].number, EngineCommandKind::FadePalette);
  EXPECT_EQ(f.first, 0u);
  EXPECT_EQ(f.count, 236u);
  EXPECT_EQ(f.duration, 400u);
  // The live palette is loaded from all 256 VM entries; no fill in mode 0.
  EXPECT_EQ(sent_with_tag(7), 1u);
  EXPECT_EQ(sent.back().count, 256u);
  // The upload came after the blackout: the display now shows black at 200, and the fade command
  // brings the colours in from there.
  EXPECT_EQ(gfx.palette.entries[200].g, 0);
  EXPECT_EQ(sent_with_tag(12), 0u);
}

TEST_F(Glimt2EffectsTest, RestoreModeOneTakesTheSystemColoursAndClearsTheScreen) {
  saved_as_display();
  // Widening the offset before the addition keeps the sum in 64 bits.
  const uint64_t flag = uint64_t{rig.memory.layout->flag_area_offset} + 2024;
  rig.image[flag] = 1;
  // Index 12 is a marker just past the overwritten range; its value must survive the call.
  saved(12)[0] = 0x5A;
  auto* pixels = static_cast<uint8_t*>(gfx.slots[0].surface->pixels);
  pixels[0] = 7;
  // Both marks start set so that the zeros checked below prove that they were reset.
  s.mirror.dirty[0].current = s.mirror.dirty[0].last = 1;
  ASSERT_EQ(palette_restore_saved(g, 1), Error::None);
  // The first two entries in blue, green, red order: pure green, then white. They replace what
  // saved_as_display wrote.
  EXPECT_EQ(std::vector<uint8_t>(saved(0), saved(0) + 8),
            (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(saved(12)[0], 0x5A);  // past the ten system colours
  EXPECT_EQ(rig.var16(18), 1);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(s.mirror.dirty[0].current, 0);
  EXPECT_EQ(s.mirror.dirty[0].last, 0);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 0);
}

TEST_F(Glimt2EffectsTest, RestoreComparesComponentsNotBytePositions) {
  // Display red 9, blue 0; the VM entry written blue 0, green 0, red 9 is
  // the same colour.
  saved_as_display();
  // The display is changed after the copy, so the VM bytes have to be set by hand as well.
  // Comparing byte 0 with red would set 0 against 9 and start a needless fade.
  gfx.palette.entries[150].r = 9;
  gfx.palette.entries[150].b = 0;
  saved(150)[0] = 0, saved(150)[2] = 9;
  ASSERT_EQ(palette_restore_saved(g, 0), Error::None);
  EXPECT_EQ(rig.var16(18), 0);
}

TEST_F(Glimt2EffectsTest, RestoreOfACurrentSurfacePastTheMarksIsRefused) {
  saved_as_display();
  saved(20)[0] ^= 1;
  // Slot 16 is the first index refused here; the call must fail with an error and not index past
  // the table.
  gfx.screen_slot = 16;
  EXPECT_EQ(palette_restore_saved(g, 1), Error::InvalidSurface);
}

// --- glimt2's variant ------------------------------------------------------------------

TEST_F(Glimt2EffectsTest, Glimt2MarksASlotsChangedRectangle) {
  gfx.slots[2].dirty_flag = 0;
  gfx.slots[2].dirty = {};
  ASSERT_EQ(g.mark(g.ctx, 2, {4, 5, 6, 7}), Error::None);
  EXPECT_EQ(gfx.slots[2].dirty_flag, 1);
  EXPECT_EQ(gfx.slots[2].dirty.x, 4);
  EXPECT_EQ(gfx.slots[2].dirty.h, 7);
  // An out-of-range slot is refused by glimt2's own mark hook.
  EXPECT_EQ(g.mark(g.ctx, 24, {0, 0, 1, 1}), Error::InvalidSurface);
  // No movie archive was attached to g, so the load fails before any lookup.
  EXPECT_EQ(load_movie_texture(g, "STAFF.G16").error, Error::MissingMovieArchive);
}

// --- Movie textures ----------------------------------------------------------------------

class MovieTextureTest : public Glimt2EffectsTest {
 public:
  void SetUp() override {
    Glimt2EffectsTest::SetUp();
    v.movie_archive = &archive;
    v.report = [](void*, const GameDiagnostic& diag) {
      auto& self = movie();
      self.warnings.push_back(diag.kind);
      self.warned_names.emplace_back(diag.payload.text_ptr(), diag.payload.text_len());
      return Error::None;
    };
    v.movie_entry = [](void*, ArchiveHandle&, std::string_view name, LoadedFile* out) {
      auto& self = movie();
      self.looked_up.emplace_back(name);
      // An unknown name still returns success and just leaves found unset, so absence is told by
      // the flag and not by an error.
      if (self.images.count(std::string(name))) {
        out->name = name;
        out->found = 1;
      }
      return Error::None;
    };
    v.movie_release = [](void*, LoadedFile&) {
      ++movie().entries_released;
      return Error::None;
    };
    v.texture_create = [](void*, uint32_t w, uint32_t h) -> Result<void*> {
      auto& self = movie();
      self.created = {w, h};
      // The address of a fixture byte serves as the texture handle. It is compared as a pointer
      // and its content is not used.
      return static_cast<void*>(&self.texture);
    };
    v.texture_setup = [](void*, void*) {
      ++movie().setups;
      return Error::None;
    };
    v.texture_upload = [](void*, void*, const uint8_t* p, uint64_t bytes, uint32_t pitch) {
      auto& self = movie();
      // The pixels are copied because the source image is released by the end of the load, before
      // the test looks at them.
      self.uploaded.assign(p, p + bytes);
      self.pitch = pitch;
      return self.upload_answer;
    };
    v.texture_destroy = [](void*, void*) { ++movie().destroyed; };
    rig.t.cg_load = [](void*, const LoadedFile& f, CgImage** out) {
      // at() throws for an unknown name, so the decoder may be called only for an entry that
      // movie_entry has found.
      const MovieImage& m = movie().images.at(std::string(f.name));
      if (m.undecodable) return Error::InvalidCgType;
      Result<CgImage*> cg = cg_alloc(Allocator{}, 1, 1);
      if (!cg.ok()) return cg.error;
      // Lets a test claim a huge size without allocating it. The buffer stays 1x1, so the size
      // must be refused before the pixels are read.
      if (m.rgba.size() <= 4) {  // the claimed size only
        cg.value->width = m.width;
        cg.value->height = m.height;
        *out = cg.value;
        return Error::None;
      }
      (void)cg_free(cg.value);
      cg = cg_alloc(Allocator{}, m.width, m.height);
      if (!cg.ok()) return cg.error;
      // The length comes from rgba and not from the new buffer, so a test image with more bytes
      // than its dimensions allow would overrun it.
      std::memcpy(cg.value->pixels, m.rgba.data(), m.rgba.size());
      // Only the recorded length shrinks; the allocation stays whole.
      cg.value->pixels_len -= m.short_by;
      *out = cg.value;
      return Error::None;
    };
    rig.t.asset_release = [](void*, CgImage* image) {
      ++movie().images_released;
      // The decoder hands over ownership of the image, so this release is where it is freed.
      return cg_free(image);
    };
  }
  // The downcast holds only while the running test is a MovieTextureTest, which is why just this
  // class's hooks use it.
  static MovieTextureTest& movie() { return static_cast<MovieTextureTest&>(*current); }

  ArchiveHandle archive;
  std::map<std::string, MovieImage> images;
  std::vector<uint16_t> warnings;
  std::vector<std::string> warned_names, looked_up;
  std::pair<uint32_t, uint32_t> created{};
  uint8_t texture = 0;
  std::vector<uint8_t> uploaded;
  uint32_t pitch = 0;
  Error upload_answer = Error::None;
  int setups = 0, destroyed = 0, entries_released = 0, images_released = 0;
};

TEST_F(MovieTextureTest, OnlyExactPureGreenBecomesTransparent) {
  const struct {
    uint8_t r, g, b;
    uint8_t alpha;
  } cases[] = {
      {0, 248, 0, 0}, {0, 248, 1, 255}, {1, 248, 0, 255}, {0, 247, 0, 255}, {0, 249, 0, 255},
  };
  MovieImage m;
  // The five cases form one row, repeated once. One unit of red or blue, or green one off 248
  // either way, must stay opaque.
  m.width = std::size(cases);
  m.height = 2;
  for (int row = 0; row < 2; ++row)
    for (const auto& c : cases) m.rgba.insert(m.rgba.end(), {c.r, c.g, c.b, 255});
  images["STAFF.G16"] = m;
  const Result<void*> r = load_movie_texture(v, "STAFF.G16");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, &texture);
  EXPECT_EQ(created, (std::pair<uint32_t, uint32_t>{5, 2}));
  EXPECT_EQ(setups, 1);
  // 5 pixels * 4 bytes = 20 per row, and two rows make the 40 bytes uploaded.
  EXPECT_EQ(pitch, 20u);
  ASSERT_EQ(uploaded.size(), 40u);
  for (size_t i = 0; i < 10; ++i) {
    // Pixel 5 maps back to case 0, so the second row is checked for the same alpha pattern as the
    // first.
    const auto& c = cases[i % 5];
    EXPECT_EQ(uploaded[4 * i + 3], c.alpha) << i;
    // Green keeps its value even where alpha became 0.
    EXPECT_EQ(uploaded[4 * i + 1], c.g) << i;
  }
  // The entry and the decoded image are given back on success too, while the texture stays alive
  // for the caller.
  EXPECT_EQ(entries_released, 1);
  EXPECT_EQ(images_released, 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(MovieTextureTest, MissingOrUndecodableImagesWarnAndGiveNoTexture) {
  MovieImage bad;
  bad.undecodable = true;
  images["BAD.G16"] = bad;
  // A missing entry has nothing to release. An undecodable one was found first, so it must be
  // released although decoding failed.
  const struct {
    const char* name;
    uint16_t warning;
    int entries_released;
  } cases[] = {{"NONE.G16", 35, 0}, {"BAD.G16", 36, 1}};
  for (const auto& c : cases) {
    warnings.clear();
    warned_names.clear();
    entries_released = 0;
    const Result<void*> r = load_movie_texture(v, c.name);
    // Both cases count as success with a null texture, so callers must check the pointer as well
    // as the error.
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.value, nullptr) << c.name;
    EXPECT_EQ(warnings, std::vector<uint16_t>{c.warning}) << c.name;
    EXPECT_EQ(warned_names, std::vector<std::string>{c.name});
    EXPECT_EQ(entries_released, c.entries_released) << c.name;
  }
  EXPECT_EQ(created.first, 0u);
  // A warning the report turns into an error ends the load with it.
  v.report = [](void*, const GameDiagnostic&) { return Error::FatalCallbackReturned; };
  EXPECT_EQ(load_movie_texture(v, "NONE.G16").error, Error::FatalCallbackReturned);
}

TEST_F(MovieTextureTest, BadImagesAndFailedUploadsAreRefusedWithNothingKept) {
  MovieImage huge;
  // At 4 bytes a pixel this needs 2^32 bytes, one more than 32 bits can hold.
  huge.width = 32768;
  huge.height = 32768;  // 2^30 pixels
  huge.rgba = {0, 0, 0, 0};
  images["HUGE.G16"] = huge;
  MovieImage shortened;
  shortened.width = 2;
  shortened.height = 2;
  // 2 * 2 * 4 = 16 bytes are needed; with short_by at 1 the image reports 15.
  shortened.rgba.assign(16, 9);
  shortened.short_by = 1;
  images["SHORT.G16"] = shortened;
  MovieImage fine = shortened;
  fine.short_by = 0;
  images["FINE.G16"] = fine;
  EXPECT_EQ(load_movie_texture(v, "HUGE.G16").error, Error::DimensionOverflow);
  EXPECT_EQ(load_movie_texture(v, "SHORT.G16").error, Error::InvalidMovieTexturePixels);
  // Both bad images are turned away before a texture is created.
  EXPECT_EQ(created.first, 0u);
  upload_answer = Error::OutOfMemory;
  EXPECT_EQ(load_movie_texture(v, "FINE.G16").error, Error::OutOfMemory);
  // The texture for the third image already existed when its upload failed, so the load has to
  // destroy it itself.
  EXPECT_EQ(destroyed, 1);
  // One image and one entry released for each of the three failed loads, wherever they stopped.
  EXPECT_EQ(images_released, 3);
  EXPECT_EQ(entries_released, 3);

  v.movie_archive = nullptr;
  looked_up.clear();
  EXPECT_EQ(load_movie_texture(v, "FINE.G16").error, Error::MissingMovieArchive);
  // The archive is checked before the name is looked up.
  EXPECT_TRUE(looked_up.empty());
}

}  // namespace
}  // namespace kz3::testing
