// vexa's request executor over a real graphics context with 8-bit slots, a
// recording diagnostic hook and animation error hook, the file hooks over a
// temporary game folder, and the reflector frame step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset.h"
#include "audio/audio_interface.h"
#include "files/file.h"
#include "games/vexa/vexa.h"
#include "gfx/anim.h"
#include "gfx/gfx_fixture.h"
#include "support/file_tree.h"
#include "text/text.h"

namespace kz3::testing {
namespace {

// Runs requests through vexa_exec_command and reads the outcome from the graphics, animation, font
// and asset objects they act on. The fixture owns those objects, points the services at them and
// hands the services to the state before the driver is initialised. Both error hooks get a pointer
// to one shared record, where they log what they were told and return an answer that the test can
// change. That is how a test tells an error made by the executor from one passed on from a hook.
struct Recorded {
  std::vector<uint16_t> diag_kinds;
  std::vector<uint32_t> diag_values;
  Error diag_answer = Error::None;
  std::vector<uint32_t> anim_values;
  Error anim_answer = Error::None;
};

// Each test gets its own game folder and a fully wired driver. rec is declared before anim, which
// keeps a pointer to it, so rec is destroyed after anim.
class VexaExecTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    ASSERT_EQ(init(make_config(8, {{8, 8}, {8, 8}})), Error::None);
    anim = std::make_unique<AnimContext>();
    anim->cb.service = &rec;
    // A plain function pointer cannot capture, so the record comes back in through ctx. The first
    // four payload bytes are copied out with memcpy, which needs no alignment.
    anim->cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
      auto* r = static_cast<Recorded*>(ctx);
      uint32_t v = 0;
      std::memcpy(&v, d.payload.bytes, 4);
      r->anim_values.push_back(v);
      return r->anim_answer;
    };
    services.gfx = &gfx;
    services.font = &font;
    services.anim = anim.get();
    services.assets = &assets;
    services.files = &files;
    services.audio = &audio;
    services.diag = {&rec, [](void* ctx, const GameDiagnostic& d) {
                       auto* r = static_cast<Recorded*>(ctx);
                       r->diag_kinds.push_back(d.kind);
                       uint32_t v = 0;
                       std::memcpy(&v, d.payload.bytes, 4);
                       r->diag_values.push_back(v);
                       return r->diag_answer;
                     }};
    files.confined = 1;
    // O_DIRECTORY makes the open fail on anything but a folder. The descriptor belongs to the
    // fixture, which closes it in TearDown.
    files.root_dir = open(tree.game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    files.warn = [](const WarningSink&, FileWarnKind, int32_t, std::string_view, int,
                    std::string_view) {};
    state.services = &services;
    vexa_driver_init(driver, Allocator{}, &state, "", false);
  }
  void TearDown() override {
    // open gives -1 on failure, and then there is nothing to close.
    if (files.root_dir >= 0) close(files.root_dir);
    GfxTest::TearDown();
  }
  // fill sets only the fields that a request needs; the others keep the defaults of VexaRequest.
  Error exec(VexaKind kind, auto&& fill) {
    VexaRequest r;
    r.kind = uint8_t(kind);
    fill(r);
    return vexa_exec_command(state, driver, r);
  }

  Recorded rec;
  std::unique_ptr<AnimContext> anim;
  FontState font;
  AssetStore assets;
  FileAccessContext files;
  AudioInterface audio;
  TempTree tree{"kz3-vexa-"};
  VexaServices services;
  VexaState state;
  VexaDriver driver;
};

TEST_F(VexaExecTest, ReportPassesTheHooksAnswerOn) {
  auto report = [](VexaRequest& r) { r.report.kind = 23; };
  EXPECT_EQ(exec(VexaKind::Report, report), Error::None);
  rec.diag_answer = Error::ExitRequested;
  EXPECT_EQ(exec(VexaKind::Report, report), Error::ExitRequested);
  EXPECT_EQ(rec.diag_kinds, (std::vector<uint16_t>{23, 23}));
}

TEST_F(VexaExecTest, KindsOutsideTheTableAreRefused) {
  // 16 is the lowest kind tried here and 255 the highest that a byte can hold. These bypass exec,
  // because the raw number is set directly.
  for (uint8_t kind : {uint8_t(16), uint8_t(200), uint8_t(255)}) {
    VexaRequest r;
    r.kind = kind;
    EXPECT_EQ(vexa_exec_command(state, driver, r), Error::InvalidArgumentKind) << int(kind);
  }
  EXPECT_TRUE(rec.diag_kinds.empty());
  EXPECT_TRUE(env.reports.empty());
}

TEST_F(VexaExecTest, AnimSlotSetStopsAtTheLayoutsLimit) {
  // Pins the limit that the slots below are chosen around: 99 is the last one accepted, 100 the
  // first refused. The slot array itself goes further, as the reads of slots 100 and 399 show.
  ASSERT_EQ(anim->layout.slot_limit, 100u);
  auto at = [](uint32_t slot) {
    return [slot](VexaRequest& r) {
      r.slot = slot;
      r.words[0] = 0x1234;
      r.words[1] = 1;
    };
  };
  EXPECT_EQ(exec(VexaKind::AnimSlotSet, at(99)), Error::None);
  EXPECT_EQ(anim->slots[99].file_base, 0x1234u);
  EXPECT_EQ(anim->slots[99].file_set, 1);
  // The hook answered None, but a slot past the limit must still fail, so the executor gives its
  // own error. An error answered by the hook is returned instead.
  EXPECT_EQ(exec(VexaKind::AnimSlotSet, at(100)), Error::FatalCallbackReturned);
  rec.anim_answer = Error::ExitRequested;
  EXPECT_EQ(exec(VexaKind::AnimSlotSet, at(399)), Error::ExitRequested);
  EXPECT_EQ(anim->slots[100].file_base, 0u);
  EXPECT_EQ(anim->slots[399].file_base, 0u);
  EXPECT_EQ(rec.anim_values, (std::vector<uint32_t>{100, 399}));
}

TEST_F(VexaExecTest, ScreenSurfaceAndPaletteRequests) {
  // 24 is past the slot table and 5 is inside it but has no surface. Both are reported and
  // refused.
  EXPECT_EQ(exec(VexaKind::SetScreenSurface, [](VexaRequest& r) { r.slot = 24; }),
            Error::FatalExitReturned);
  EXPECT_EQ(exec(VexaKind::SetScreenSurface, [](VexaRequest& r) { r.slot = 5; }),
            Error::FatalExitReturned);
  EXPECT_EQ(env.reports.size(), 2u);
  // A valid slot uploads the palette even when nothing asked for it.
  gfx.palette.entries[3] = {10, 20, 30, 255};
  ASSERT_EQ(exec(VexaKind::SetScreenSurface, [](VexaRequest& r) { r.slot = 1; }), Error::None);
  EXPECT_EQ(gfx.screen_slot, 1u);
  EXPECT_EQ(state.screen_surface, 1u);
  const SDL_Color c = gfx.slots[1].surface->format->palette->colors[3];
  EXPECT_EQ(c.r, 10);
  EXPECT_EQ(c.b, 30);
  EXPECT_EQ(gfx.slots[1].dirty_flag, 1);

  auto range = [](uint32_t first, uint32_t count) {
    // Captured by value, because the returned lambda outlives the parameters of range.
    return [=](VexaRequest& r) {
      r.words[0] = first;
      r.words[1] = count;
    };
  };
  // A range may end at 256 but not beyond: 200 + 57 = 257 is refused and 200 + 56 = 256 is
  // accepted. A start of 257 is refused even with a count of 0.
  EXPECT_EQ(exec(VexaKind::PaletteUpdate, range(200, 57)), Error::InvalidPalette);
  EXPECT_EQ(exec(VexaKind::PaletteUpdate, range(257, 0)), Error::InvalidPalette);
  EXPECT_EQ(exec(VexaKind::PaletteUpdate, range(200, 56)), Error::None);
}

TEST_F(VexaExecTest, HideUnhideAndRefresh) {
  ASSERT_EQ(exec(VexaKind::Hide, [](VexaRequest&) {}), Error::None);
  EXPECT_EQ(gfx.display_hidden, 1);
  // Cleared so that the 1 below can only come from Unhide, which marks the screen for redrawing.
  gfx.slots[0].dirty_flag = 0;
  ASSERT_EQ(exec(VexaKind::Unhide, [](VexaRequest&) {}), Error::None);
  EXPECT_EQ(gfx.display_hidden, 0);
  EXPECT_EQ(gfx.slots[0].dirty_flag, 1);
  ASSERT_EQ(exec(VexaKind::Fill,
                 [](VexaRequest& r) {
                   // Covers x 2 to 4 in row 2, so the pixel at x 5 is the first one outside and
                   // must stay 0.
                   r.rect = {2, 2, 3, 1};
                   r.slot = 1;
                   r.words[0] = 9;
                 }),
            Error::None);
  EXPECT_EQ(*px(1, 2, 2), 9);
  EXPECT_EQ(*px(1, 5, 2), 0);
}

// The flag is held by both the game state and the asset store, and a refresh carries the change
// from the side that made it to the other. The text size goes one way, from the font to the state.
TEST_F(VexaExecTest, SettingsMirrorWritesTheScriptsFlagBackThenRefreshes) {
  state.se_in_bgm = 1;  // changed on the game's side since the last sync
  ASSERT_EQ(exec(VexaKind::Refresh, [](VexaRequest&) {}), Error::None);
  EXPECT_EQ(assets.se_in_bgm, 1);
  EXPECT_EQ(state.synchronised, 1);
  assets.se_in_bgm = 0;  // and now on the engine's side
  font.current_size = 24;
  ASSERT_EQ(exec(VexaKind::Refresh, [](VexaRequest&) {}), Error::None);
  EXPECT_EQ(state.se_in_bgm, 0);
  EXPECT_EQ(state.text_value, 24u);
}

TEST_F(VexaExecTest, AudioChannelFading) {
  // Channel 5 is accepted and 6 is refused, so the check sits right at the upper end.
  EXPECT_EQ(vexa_audio_channel_fading(state, driver, 6).error, Error::InvalidAudioChannel);
  const VexaFading f = vexa_audio_channel_fading(state, driver, 5);
  EXPECT_EQ(f.error, Error::None);
  EXPECT_FALSE(f.fading);
}

TEST_F(VexaExecTest, LoadAndFreeFile) {
  // A missing file is not an error, so a caller has to look at loaded before using bytes.
  const VexaFile absent = vexa_load_file(state, driver, "NOFILE.BIN");
  EXPECT_EQ(absent.error, Error::None);
  EXPECT_EQ(absent.loaded, 0);
  EXPECT_EQ(absent.handle, nullptr);

  write_file(tree.game + "/DATA.BIN", "abcdef");
  VexaFile f = vexa_load_file(state, driver, "DATA.BIN");
  ASSERT_EQ(f.error, Error::None);
  ASSERT_EQ(f.loaded, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.bytes), f.length), "abcdef");
  // A copy with the right handle but the wrong length must be refused without freeing anything.
  // The bytes are read again afterwards, and the true record can still be freed.
  VexaFile wrong = f;
  wrong.length = 5;
  EXPECT_EQ(vexa_free_file(state, driver, wrong), Error::InvalidExecutableHandle);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.bytes), f.length), "abcdef");
  EXPECT_EQ(vexa_free_file(state, driver, f), Error::None);  // a leak would fail under ASan
  EXPECT_EQ(f.handle, nullptr);
}

TEST_F(VexaExecTest, MissingImageAnswersNoImageAndNoError) {
  // The error alone does not tell whether an image came back; the caller has to test the value
  // too.
  Result<CgRef> r = vexa_load_cg(state, driver, "MAPORB.GP8");
  EXPECT_EQ(r.error, Error::None);
  EXPECT_FALSE(r.value);
}

TEST_F(VexaExecTest, GenerateFrameMapsTheReflectorsColours) {
  // before is what the destination cell holds ahead of the call, which shows whether the cell was
  // written or kept.
  struct Case {
    uint32_t row, column;
    uint8_t src, before, want;
  };
  const Case cases[] = {
      {0, 5, 0, 9, 1},     // outside the shape
      {0, 6, 0, 9, 11},    // first cell inside row 0
      {8, 0, 11, 9, 12},   // widest row
      {16, 14, 12, 9, 7},  // last cell inside the bottom row
      {16, 15, 7, 9, 1},
      {10, 20, 7, 9, 7},
      {3, 9, 3, 9, 9},     // unexpected: reported, cell kept
  };
  // The zeros matter, because 0 is an expected colour. The cell holding 3 is then the only one
  // reported.
  uint8_t src[kVexaFrameCells] = {};
  uint8_t dst[kVexaFrameCells] = {};
  for (const Case& k : cases) {
    src[k.row * kVexaFrameCols + k.column] = k.src;
    dst[k.row * kVexaFrameCols + k.column] = k.before;
  }
  ASSERT_EQ(vexa_generate_frame(driver, src, dst), Error::None);
  for (const Case& k : cases)
    EXPECT_EQ(dst[k.row * kVexaFrameCols + k.column], k.want) << k.row << "," << k.column;
  EXPECT_EQ(rec.diag_kinds, (std::vector<uint16_t>{25}));
  EXPECT_EQ(rec.diag_values, (std::vector<uint32_t>{3}));

  // The same unexpected cell is met again, and this time the hook's error becomes the result of
  // the call.
  rec.diag_answer = Error::ExitRequested;
  EXPECT_EQ(vexa_generate_frame(driver, src, dst), Error::ExitRequested);
}

TEST_F(VexaExecTest, ReflectorShapeIsSymmetric) {
  uint32_t inside = 0;
  for (uint32_t row = 0; row < kVexaFrameRows; ++row)
    for (uint32_t col = 0; col < kVexaFrameCols; ++col) {
      inside += vexa_reflector_inside(row, col);
      // Compares each cell with the one half a turn away, such as row 0, column 6 with row 16,
      // column 14.
      EXPECT_EQ(vexa_reflector_inside(row, col),
                vexa_reflector_inside(kVexaFrameRows - 1 - row, kVexaFrameCols - 1 - col));
    }
  // 2 x (9 + 11 + 13 + 15 + 17 + 19) + 5 x 21
  EXPECT_EQ(inside, 2u * 84u + 105u);
}

}  // namespace
}  // namespace kz3::testing
