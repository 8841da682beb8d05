// The brenn95 runtime's set-up and teardown on real records: the guest
// memory it starts with, the code banks, the text scale, the trace file
// decision, the special row's services, and a set-up that releases
// everything whichever allocation fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "brenn95/brenn95_fixture.h"
#include "debug/state_document.h"
#include "runtimes/brenn95/brenn95_special.h"
#include "support/test_heap.h"

namespace kz3::b95test {
namespace {

// Copies a range of guest memory so that a failed comparison prints the bytes. Nothing checks the
// range: the caller must keep at + n inside the guest block.
std::vector<uint8_t> guest_at(const Brenn95Runtime& r, uint64_t at, size_t n) {
  return {r.guest + at, r.guest + at + n};
}

// Pins the state before any script runs, addressed by raw guest offsets. Moving a field of the
// guest layout or changing a default breaks this test first.
TEST(Brenn95Setup, GuestMemoryBanksAndRecordStartAsTheTableGives) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  const Brenn95Runtime& r = rig.rt();
  EXPECT_EQ(rig.word(2152), 0x7E00);
  EXPECT_EQ(rig.word(2148), 0);
  EXPECT_EQ(rig.word(2164), 79);
  EXPECT_EQ(rig.word(2166), 399);
  EXPECT_EQ(rig.dword(2192), 0xFFFFFFFFu);
  EXPECT_EQ(rig.word(2228 + 14), 0x0FFF);
  EXPECT_EQ(guest_at(r, 8184, 7), (std::vector<uint8_t>{0x20, 0x71, 0xA5, 0x65, 0xA5, 0x6C, 0x20}));
  EXPECT_EQ(guest_at(r, 7160, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  // Palette entries take four bytes, so the offsets 4, 32, 56 and 60 are entries 1, 8, 14 and 15.
  EXPECT_EQ(guest_at(r, 7160 + 4, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(guest_at(r, 7160 + 32, 4), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00}));
  EXPECT_EQ(guest_at(r, 7160 + 56, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(guest_at(r, 7160 + 60, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  // All 256 entries of the applied palette equal the target at the start, so a flush finds no
  // difference until something changes the target.
  EXPECT_EQ(guest_at(r, 8892, 1024), guest_at(r, 7160, 1024));
  EXPECT_EQ(rig.dword(8364), 1u);
  EXPECT_EQ(rig.dword(8376), 15u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.guest + 21292)), "MES;CG");
  EXPECT_EQ(rig.dword(22316), 1u);
  EXPECT_EQ(rig.dword(22320), 1u);  // useplaybgm
  EXPECT_EQ(rig.dword(22328), 0u);  // useplayvoice
  EXPECT_EQ(rig.dword(22332), 1u);  // useskipvoice
  EXPECT_EQ(r.banks.banks[0].size, 131072u);
  EXPECT_EQ(r.banks.banks[2].size, 131072u);
  EXPECT_EQ(r.banks.banks[3].data, nullptr);
  EXPECT_EQ(r.loader.code_area.size(), 131072u);
  EXPECT_EQ(r.interp.depth_limit, 1024u);
  EXPECT_EQ(r.interp.expr.random_seed, 0x8801);
  EXPECT_EQ(r.ready, 1);
  EXPECT_EQ(r.raster->surfaces[3].width, 1800u);
  EXPECT_EQ(r.raster->surfaces[15].width, 352u);
  EXPECT_EQ(r.raster->top_down[0], 1);
  EXPECT_EQ(r.raster->palette_applied, 1);
  EXPECT_EQ(r.cursors.count, 3u);
  EXPECT_NE(r.gfx.window, nullptr);
  // The rig's launcher takes the trace events, so no trace file is opened.
  EXPECT_FALSE(r.trace_fd.has_value());
}

// Values that make no sense as a scale, namely zero, negatives, NaN and infinity, become 1. Finite
// positive ones are clamped to 0.5 to 2, so 3 gives 2 and 0.25 gives 0.5.
TEST(Brenn95Setup, TheTextScaleIsFiniteAndClamped) {
  struct Case {
    float given;
    float want;
  };
  const Case cases[] = {{0.0f, 1.0f},  {std::nanf(""), 1.0f}, {-1.0f, 1.0f},
                        {3.0f, 2.0f},  {0.25f, 0.5f},         {1.5f, 1.5f},
                        {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const Case& c : cases) EXPECT_EQ(brenn95_text_scale(c.given), c.want) << c.given;
  Brenn95Rig rig;
  // Checks that the set-up itself applies the clamp and that the text output gets 2, not the 3
  // that was given.
  rig.scale = 3.0f;
  ASSERT_EQ(rig.create(), Error::None);
  EXPECT_EQ(rig.rt().text_out.scale, 2.0f);
}

TEST(Brenn95Setup, ATraceFileOnlyWithoutTheLaunchersSink) {
  {
    Brenn95Rig rig;
    ASSERT_EQ(rig.create(), Error::None);
    struct stat st;
    // lstat does not follow links, so even a dangling link at this name would count as a file.
    EXPECT_NE(lstat((rig.save + "/assembly-trace.jsonl").c_str(), &st), 0);
    EXPECT_FALSE(rig.launcher.events("file-observation").empty());
  }
  {
    Brenn95Rig rig;
    Brenn95CreateArgs a = rig.args();
    // Switches the launcher's sink off, which makes the runtime write its own trace file instead.
    a.hooks.present = 0;
    Result<Brenn95Runtime*> r = brenn95_runtime_create(a);
    ASSERT_TRUE(r.ok()) << error_name(r.error);
    rig.runtime = r.value;
    EXPECT_EQ(brenn95_runtime_destroy(rig.runtime), Error::None);
    // Cleared once destroyed, so that the rig is not left with a dangling pointer.
    rig.runtime = nullptr;
    const std::string trace = kz3::testing::read_file(rig.save + "/assembly-trace.jsonl");
    EXPECT_NE(trace.find("\"event\":\"root_bound\""), std::string::npos);
    EXPECT_TRUE(rig.launcher.lines.empty());
  }
  {
    // A link at the trace file's name is refused, never followed.
    Brenn95Rig rig;
    const std::string target = rig.root + "/elsewhere";
    kz3::testing::write_file(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), (rig.save + "/assembly-trace.jsonl").c_str()), 0);
    Brenn95CreateArgs a = rig.args();
    a.hooks.present = 0;
    // The set-up fails as a whole rather than running without a trace, and the link's target keeps
    // its text.
    EXPECT_EQ(brenn95_runtime_create(a).error, Error::SymLinkLoop);
    EXPECT_EQ(kz3::testing::read_file(target), "kept");
  }
}

// A first run with no failure counts the allocations; then each one is made to fail in turn, in a
// fresh rig. After every run the heap must hold no live block, whichever way the set-up ended.
TEST(Brenn95Setup, EachFailedAllocationReleasesEverything) {
  int total = 0;
  {
    Brenn95Rig rig;
    kz3::testing::TestHeap heap;
    rig.allocator = heap.allocator();
    ASSERT_EQ(rig.create(), Error::None);
    EXPECT_EQ(brenn95_runtime_destroy(rig.runtime), Error::None);
    // The heap is declared after the rig and so goes away first. The runtime has to be destroyed
    // inside this block, while its allocator still exists.
    rig.runtime = nullptr;
    EXPECT_EQ(heap.live, 0);
    total = heap.calls;
  }
  // Guards the loop below: with a count of zero it would pass without testing anything.
  ASSERT_GT(total, 10);
  for (int n = 1; n <= total; ++n) {
    Brenn95Rig rig;
    kz3::testing::TestHeap heap;
    heap.fail_at = n;
    rig.allocator = heap.allocator();
    ::testing::internal::CaptureStderr();
    const Error e = rig.create();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Losing a trace line does not stop the set-up, so success is allowed here, but only with the
    // loss reported on stderr. Such a runtime is complete and must be destroyed like any other.
    if (e == Error::None) {
      // Only a trace line was lost, and said so.
      EXPECT_NE(err.find("serialization failed: OutOfMemory"), std::string::npos) << n;
      EXPECT_EQ(brenn95_runtime_destroy(rig.runtime), Error::None);
      rig.runtime = nullptr;
    } else {
      // The display's own allocations fail through its fatal hook.
      EXPECT_TRUE(e == Error::OutOfMemory || e == Error::NativeGraphicsFatal)
          << "allocation " << n << ": " << error_name(e);
    }
    EXPECT_EQ(heap.live, 0) << "allocation " << n;
  }
}

TEST(Brenn95Setup, SetUpFailuresOfTheLaterSteps) {
  {
    Brenn95Rig rig;
    unlink((rig.game + "/MES/KZ3WIN.EXE").c_str());
    EXPECT_EQ(rig.create(), Error::Brenn95AssetNotFound);
  }
  {
    Brenn95Rig rig;
    // The file exists but ends after two bytes, so finding it is not enough. Which error comes
    // back is left open.
    rig.game_file("MES/KZ3WIN.EXE", "MZ");
    EXPECT_NE(rig.create(), Error::None);
  }
  {
    Brenn95Rig rig;
    // Makes the faked start of SDL_ttf report failure, for which the set-up has an error of its
    // own.
    fake().ttf_result = -1;
    EXPECT_EQ(rig.create(), Error::Brenn95TtfInitialization);
  }
}

// Goes through the special row's service table, as a caller outside the runtime would, and then
// plays a short script to its end.
TEST(Brenn95Setup, TheRowsServicesPlayAndReportTheRuntime) {
  Brenn95Rig rig;
  rig.game_file("MES/START.MES", bytes_text(script_of({12, 5, 0x37, 3})));
  ASSERT_EQ(rig.create(), Error::None);
  const Brenn95Services& sv = *kBrenn95SpecialRow.brenn95;
  ASSERT_TRUE(kBrenn95SpecialRow.bound(kBrenn95SpecialRow));
  EXPECT_EQ(sv.start_script(rig.rt()), "START.MES");
  EXPECT_EQ(sv.output(rig.rt()).width, 640u);
  EXPECT_EQ(sv.output(rig.rt()).height, 400u);
  EXPECT_EQ(sv.output(rig.rt()).window, rig.rt().gfx.window);
  EXPECT_EQ(rig.play({}), Error::None);
  // The sixth 16-bit word of the array at 1952, as 10 / 2 = 5 counted from zero; the 7 in it shows
  // that the script really ran.
  EXPECT_EQ(rig.word(1952 + 10), 7);
  EXPECT_EQ(rig.dword(8324), 0x10000u);
  // The state view: its counters and the whole guest block.
  AssemblyStateView view;
  brenn95_state_view(rig.rt(), view);
  EXPECT_EQ(view.screen_width, 640);
  EXPECT_EQ(view.screen_height, 400);
  // The view points at the live guest block and not at a copy, so it must not be used after the
  // runtime is destroyed.
  EXPECT_EQ(view.state_block, rig.rt().guest);
  EXPECT_GT(view.service_count, 0u);
  EXPECT_EQ(view.scope_depth, 0u);
}

}  // namespace
}  // namespace kz3::b95test
