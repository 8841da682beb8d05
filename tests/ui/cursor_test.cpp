// Cursors from a game executable built in the test: loading, icons, the
// warnings, cursor_load's checks and animation, blank mode, the timer
// callback with its registry, teardown and the zero-delay re-arm.
#include <gtest/gtest.h>

#include <SDL_surface.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/cursor.h"
#include "support/pe_builder.h"

namespace kz3 {
namespace {

using testing::Bytes;
using testing::cursor_resource;
using testing::dib;
using testing::group_directory;
using testing::pe_file;
using testing::pe_resource_section;

// One request for a 1-bit cursor: both bit planes copied, then the size and the hot spot.
struct MonoCall {
  Bytes data, mask;
  int32_t w, h, hx, hy;
};

// What the fake cursor platform saw.
struct Rig {
  std::vector<MonoCall> mono;
  // Only the top row of each colour cursor is kept, as RGBA bytes; colour_hot has the matching hot
  // spot at the same index.
  std::vector<std::vector<uint8_t>> colour_pixels;
  std::vector<std::pair<int32_t, int32_t>> colour_hot;
  std::vector<uintptr_t> set;  // cursors made current, in order
  std::vector<std::pair<uint8_t, uint64_t>> warnings;
  std::vector<uint32_t> timer_intervals;
  std::vector<uint32_t> pushed;
  std::vector<std::pair<int32_t, int32_t>> warps;
  // The latest timer callback and its argument. No real timer runs: the tests call this by hand,
  // which makes each animation step happen at a known moment.
  uint32_t (*timer_cb)(uint32_t, void*) = nullptr;
  void* timer_param = nullptr;
  int freed_cursors = 0;
  int freed_surfaces = 0;
  int removed_timers = 0;
  // Handles count up from 100, so cursors created one after another have neighbouring numbers, and
  // none can be confused with the default arrow, which is 1.
  uintptr_t next = 100;
  bool fail_timer = false;
  // Blocks push_event until released (teardown test).
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written under m. The test sets block_push, and push_event sets in_push
  // to tell the test that the callback has arrived.
  bool block_push = false;
  bool in_push = false;
};

// The fake table's functions capture nothing and reach the current test's record through this
// pointer. It is valid only between SetUp and TearDown.
Rig* rig = nullptr;

// Turns a number into a handle that can be compared but not dereferenced; the fakes only count or
// record such cursors.
FacadeCursor* fake(uintptr_t v) { return reinterpret_cast<FacadeCursor*>(v); }

// Each entry records what the cursor code asked for and returns a result that can be predicted.
// Surfaces are real SDL surfaces, because their pixels are read back, while cursors are just
// numbers.
CursorServiceTable fake_table() {
  CursorServiceTable t{};
  t.create_system_cursor = [](void*, int32_t) { return fake(1); };
  t.create_surface_from_pixels = [](void*, const uint8_t* rgba, int32_t w, int32_t h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    // Copied row by row, since the surface's pitch need not equal the four bytes per pixel of the
    // packed input.
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, rgba + size_t(y) * w * 4,
                  size_t(w) * 4);
    return s;
  };
  t.create_color_cursor = [](void*, SDL_Surface* s, int32_t hx, int32_t hy) {
    const auto* p = static_cast<const uint8_t*>(s->pixels);
    rig->colour_pixels.emplace_back(p, p + size_t(s->w) * 4);  // the top row
    rig->colour_hot.emplace_back(hx, hy);
    return fake(rig->next++);
  };
  t.create_mono_cursor = [](void*, const uint8_t* d, const uint8_t* m, int32_t w, int32_t h,
                            int16_t hx, int16_t hy) {
    // A 1-bit plane has w / 8 bytes per row: 128 bytes for 32 x 32 and 8 for 8 x 8.
    const size_t n = size_t(w) / 8 * size_t(h);
    rig->mono.push_back({Bytes(d, d + n), Bytes(m, m + n), w, h, hx, hy});
    return fake(rig->next++);
  };
  t.free_surface = [](void*, SDL_Surface* s) {
    ++rig->freed_surfaces;
    SDL_FreeSurface(s);
  };
  t.free_cursor = [](void*, FacadeCursor*) { ++rig->freed_cursors; };
  t.set_cursor = [](void*, FacadeCursor* c) { rig->set.push_back(reinterpret_cast<uintptr_t>(c)); };
  t.show_cursor = [](void*, int32_t v) { return v; };
  // Window coordinates at twice the game's scale, plus (10, 5).
  t.logical_to_window = [](void*, float lx, float ly, int32_t* x, int32_t* y) {
    *x = int32_t(lx * 2) + 10;
    *y = int32_t(ly * 2) + 5;
  };
  t.warp_mouse = [](void*, int32_t x, int32_t y) { rig->warps.emplace_back(x, y); };
  t.add_timer = [](void*, uint32_t interval, uint32_t (*cb)(uint32_t, void*), void* param) {
    // An id of 0 means that no timer was started, as with SDL_AddTimer. Successful calls return 1,
    // 2 and so on.
    if (rig->fail_timer) return 0;
    rig->timer_intervals.push_back(interval);
    rig->timer_cb = cb;
    rig->timer_param = param;
    return int32_t(rig->timer_intervals.size());
  };
  t.remove_timer = [](void*, int32_t) {
    ++rig->removed_timers;
    return true;
  };
  t.push_event = [](void*, uint32_t type) {
    std::unique_lock<std::mutex> lock(rig->m);
    rig->pushed.push_back(type);
    rig->in_push = true;
    rig->cv.notify_all();
    // Waiting releases m, so the test can take the lock to look at in_push and to clear
    // block_push. While block_push is false the wait returns at once, which is the case in all
    // tests but the teardown one.
    rig->cv.wait(lock, [] { return !rig->block_push; });
    rig->in_push = false;
    return Error::None;
  };
  t.get_error = [](void*) { return PlatformText{"no cursor", 9}; };
  t.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic& d) {
    rig->warnings.emplace_back(d.kind, d.word);
  };
  t.report_text_diagnostic = [](PlatformContext&, const GfxTextDiagnostic&) {
    return Error::ExitRequested;
  };
  return t;
}

PlatformContext* dummy_platform() {
  static PlatformContext c;
  return &c;
}

struct Files {
  std::vector<std::pair<std::string, Bytes>> files;
};

// Looks up the exact name among the test's files and returns a fresh copy of the bytes, so the
// result does not depend on the Files entry staying unchanged. A failed allocation is passed on as
// its own error.
Result<OwnedBytes> load_file(void* ctx, Allocator a, std::string_view name) {
  for (auto& [n, b] : static_cast<Files*>(ctx)->files) {
    if (n != name) continue;
    Result<OwnedBytes> o = OwnedBytes::make(a, b.size());
    if (!o.ok()) return o.error;
    std::memcpy(o.value.data(), b.data(), b.size());
    return o;
  }
  return Error::FileNotFound;
}

// Wires a cursor service to the fake table for each test. SetUp does not call cursor_init, so a
// test can first change the record, the files or the table.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = &r;
    table = fake_table();
    table.platform = dummy_platform();
    // The table and the event type are passed by address. They are members of the fixture, so they
    // stay alive until TearDown has freed the service.
    cursor_service_wire(s, Allocator{}, &table, nullptr, &event_type, 640, 480);
  }
  void TearDown() override {
    // Freeing calls back into the fake table, which needs rig, so the pointer is cleared only
    // afterwards. The teardown test has freed the service already, so a second free must be
    // harmless.
    cursor_service_free(s);
    rig = nullptr;
  }
  CursorInitAnswer init(const Bytes& exe, bool blank = false) {
    files.files = {{"GAME.EXE", exe}};
    return cursor_init(s, "GAME.EXE", CursorFileLoader{&files, load_file}, blank);
  }
  // Two cursor groups (1-bit, 8-bit), then two more 8-bit ones, and an icon.
  static Bytes game_exe(bool icons = true) {
    // Each entry is a Windows resource type, an id and the data: 1 is a cursor image, 12 a cursor
    // group, 3 an icon image and 14 an icon group. A group names the id of its image, so group 1
    // leads to cursor 10.
    std::vector<testing::PeResource> res = {
        {1, 10, cursor_resource(32, 32, 1, 3, 4)},
        {1, 11, cursor_resource(16, 16, 8, 5, 6, 7, 0x80)},
        {1, 12, cursor_resource(16, 16, 8, 0, 0, 9)},
        {1, 13, cursor_resource(16, 16, 8, 0, 0, 10)},
        {12, 1, group_directory(2, {10})},
        {12, 2, group_directory(2, {11})},
        {12, 3, group_directory(2, {12})},
        {12, 4, group_directory(2, {13})},
    };
    if (icons) {
      res.push_back({3, 20, dib(32, 32, 8, 256, 3, 0)});
      res.push_back({14, 1, group_directory(1, {20})});
    }
    return pe_file(pe_resource_section(res));
  }
  // Looks at all warnings since the start of the test; nothing clears the list in between.
  bool warned(uint8_t kind) const {
    for (auto& w : r.warnings)
      if (w.first == kind) return true;
    return false;
  }
  void tick() {  // one timer event and the animation step it causes
    // The returned interval is dropped because the test decides when the next event comes.
    const uint32_t next = r.timer_cb(0, r.timer_param);
    (void)next;
    cursor_animate(s);
  }

  Rig r;
  CursorServiceTable table{};
  uint32_t event_type = 0x8001;
  Files files;
  CursorService s;
};

TEST_F(CursorTest, LoadsCursorsAndIcons) {
  const CursorInitAnswer a = init(game_exe());
  ASSERT_EQ(a.error, Error::None);
  EXPECT_EQ(a.status, 0);
  ASSERT_EQ(s.cursor_count, 4u);
  // Only the 1-bit cursor takes the mono path; the three 8-bit ones become colour cursors.
  ASSERT_EQ(r.mono.size(), 1u);
  EXPECT_EQ(r.mono[0].w, 32);
  EXPECT_EQ(r.mono[0].h, 32);
  EXPECT_EQ(r.mono[0].hx, 3);
  EXPECT_EQ(r.mono[0].hy, 4);
  // 0xAA colour bits; the AND mask hides the top row's first pixel.
  EXPECT_EQ(r.mono[0].data[0], 0x55);
  // The mask is the resource's AND mask inverted: the hidden first pixel makes the top bit 0,
  // which gives 7F, and the next eight visible pixels give FF.
  EXPECT_EQ(r.mono[0].mask[0], 0x7F);
  EXPECT_EQ(r.mono[0].mask[1], 0xFF);
  ASSERT_EQ(r.colour_pixels.size(), 3u);
  EXPECT_EQ(r.colour_hot[0], std::make_pair(5, 6));
  // Palette entry 7 is (blue 7, green 14, red 21); the mask hides pixel 0.
  const std::vector<uint8_t>& top = r.colour_pixels[0];
  EXPECT_EQ(top[0 + 3], 0);
  EXPECT_EQ(top[4 + 0], 21);
  EXPECT_EQ(top[4 + 1], 14);
  EXPECT_EQ(top[4 + 2], 7);
  EXPECT_EQ(top[4 + 3], 255);
  ASSERT_EQ(s.icon_count, 1u);
  ASSERT_NE(s.icon_surfaces[0], nullptr);
  EXPECT_EQ(s.icon_surfaces[0]->w, 32);
  EXPECT_EQ(s.icon_surfaces[0]->h, 32);
  EXPECT_TRUE(cursor_registered(s));
  // Setting up starts one timer of 500 ms, before any cursor has been loaded by the game.
  ASSERT_EQ(r.timer_intervals.size(), 1u);
  EXPECT_EQ(r.timer_intervals[0], 500u);
  // A second set-up of the same service is refused instead of replacing the loaded cursors.
  EXPECT_EQ(cursor_init(s, "GAME.EXE", CursorFileLoader{&files, load_file}, false).error,
            Error::AlreadyInitialized);
}

TEST_F(CursorTest, MissingAndDamagedExecutables) {
  files.files.clear();
  CursorInitAnswer a = cursor_init(s, "NONE.EXE", CursorFileLoader{&files, load_file}, false);
  // A missing file is not an error: the result is None, and status 1 together with a warning tells
  // the caller what happened.
  EXPECT_EQ(a.error, Error::None);
  EXPECT_EQ(a.status, 1);
  EXPECT_TRUE(warned(23));
  // No cursors: every load warns with kind 25 and changes nothing.
  r.set.clear();
  EXPECT_EQ(cursor_load(s, 0, 1, {}, false), Error::None);
  EXPECT_TRUE(warned(25));
  EXPECT_TRUE(r.set.empty());

  // A second service is used for the damaged file. It shares the table, so its warnings land in
  // the same record, and it is freed here because TearDown handles only s.
  CursorService other;
  cursor_service_wire(other, Allocator{}, &table, nullptr, &event_type, 640, 480);
  files.files = {{"BAD.EXE", Bytes(100, 'x')}};
  a = cursor_init(other, "BAD.EXE", CursorFileLoader{&files, load_file}, false);
  EXPECT_EQ(a.error, Error::None);
  // One hundred bytes of x can be read but are no executable, so the status is 2 and not the 1 of
  // a missing file.
  EXPECT_EQ(a.status, 2);
  EXPECT_TRUE(warned(24));
  cursor_service_free(other);
}

TEST_F(CursorTest, CursorGroupsWithoutIconGroupsFail) {
  // Unlike a missing or damaged file, this case comes back as an error and not as a status.
  EXPECT_EQ(init(game_exe(false)).error, Error::MissingIconResources);
}

TEST_F(CursorTest, LoadChecksFramesAndDelays) {
  ASSERT_EQ(init(game_exe()).error, Error::None);
  EXPECT_EQ(cursor_load(s, 0, 5, {}, false), Error::TooManyFrames);
  EXPECT_EQ(cursor_load(s, 0, 0, {}, false), Error::ZeroFrames);
  const uint32_t one[] = {100};
  // With the delay list in use, two frames need two delays, and the list has only one.
  EXPECT_EQ(cursor_load(s, 0, 2, one, true), Error::InvalidDurations);
  // Frames past the list: a warning, the current cursor stays.
  ASSERT_EQ(cursor_load(s, 1, 2, {}, false), Error::None);
  const size_t shown = r.set.size();
  const uint32_t first = s.face.first_frame;
  // The frames would be 3 and 4, but only 0 to 3 exist. The count of 2 is valid in itself, so this
  // is a warning, whereas a count of 5 above was an error.
  EXPECT_EQ(cursor_load(s, 3, 2, {}, false), Error::None);
  // In 32 bits this start plus 2 wraps round to 1, so a check on the plain sum would wrongly
  // accept it.
  EXPECT_EQ(cursor_load(s, 0xFFFFFFFFu, 2, {}, false), Error::None);
  EXPECT_TRUE(warned(25));
  EXPECT_EQ(r.set.size(), shown);
  EXPECT_EQ(s.face.first_frame, first);
  EXPECT_EQ(s.face.frame_count.load(), 2u);
}

TEST_F(CursorTest, AnimationFollowsTheTimer) {
  ASSERT_EQ(init(game_exe()).error, Error::None);
  const uint32_t delays[] = {100, 200, 300};
  ASSERT_EQ(cursor_load(s, 1, 3, delays, true), Error::None);
  // Loading shows the first frame at once; the set-up before it has made no cursor current.
  ASSERT_EQ(r.set.size(), 1u);
  const uintptr_t c1 = r.set.back();
  // Each event shows the next frame; the timer waits the delay of that frame.
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 200u);
  cursor_animate(s);
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 300u);
  cursor_animate(s);
  // After the third frame the sequence wraps to the first, so the callback asks for its delay,
  // 100.
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 100u);
  cursor_animate(s);
  // One cursor came from the load and three from the animation steps.
  ASSERT_EQ(r.set.size(), 4u);
  EXPECT_EQ(r.set[1], c1 + 1);
  EXPECT_EQ(r.set[2], c1 + 2);
  EXPECT_EQ(r.set[3], c1);
  EXPECT_EQ(r.pushed, (std::vector<uint32_t>{0x8001, 0x8001, 0x8001}));

  // One frame: the same cursor again on every event.
  ASSERT_EQ(cursor_load(s, 2, 1, {}, false), Error::None);
  tick();
  tick();
  // The last three entries are the load and two ticks, so this compares the last tick with the
  // load.
  EXPECT_EQ(r.set[r.set.size() - 1], r.set[r.set.size() - 3]);
  // Hide stops the animation; show resumes it because it is armed.
  ASSERT_EQ(cursor_engine_command(s, 28, 0, 0, false), Error::None);
  const size_t n = r.set.size();
  tick();
  EXPECT_EQ(r.set.size(), n);
  ASSERT_EQ(cursor_engine_command(s, 27, 0, 0, false), Error::None);
  tick();
  // Exactly one entry was added by the show command and the tick together.
  EXPECT_EQ(r.set.size(), n + 1);
  // The default cursor disarms it.
  ASSERT_EQ(cursor_engine_command(s, 24, 0, 0, false), Error::None);
  EXPECT_EQ(r.set.back(), 1u);
  ASSERT_EQ(cursor_engine_command(s, 27, 0, 0, false), Error::None);
  tick();
  // After the default cursor, show and a timer event still leave handle 1 in place, so the old
  // animation does not come back.
  EXPECT_EQ(r.set.back(), 1u);
}

// In blank mode the executable's cursors are not created. Zero data with a zero mask is a fully
// transparent cursor, and each load makes that one current whatever frames it names.
TEST_F(CursorTest, BlankModeNeverAnimates) {
  ASSERT_EQ(init(game_exe(), true).error, Error::None);
  ASSERT_EQ(r.mono.size(), 1u);  // the 8 x 8 transparent cursor
  EXPECT_EQ(r.mono[0].w, 8);
  EXPECT_EQ(r.mono[0].data, Bytes(8, 0));
  EXPECT_EQ(r.mono[0].mask, Bytes(8, 0));
  // The handle given out last, which belongs to the only cursor created.
  const uintptr_t blank = r.next - 1;
  EXPECT_EQ(cursor_load(s, 3, 2, {}, false), Error::None);
  EXPECT_EQ(cursor_load(s, 0, 9, {}, false), Error::None);  // no frame checks
  ASSERT_EQ(r.set.size(), 2u);
  EXPECT_EQ(r.set[0], blank);
  tick();
  EXPECT_EQ(r.set.size(), 2u);
  // Showing the cursor does not start an animation here either: the count of set cursors stays at
  // two after the next event.
  ASSERT_EQ(cursor_engine_command(s, 27, 0, 0, false), Error::None);
  tick();
  EXPECT_EQ(r.set.size(), 2u);
}

TEST_F(CursorTest, ZeroDelayEndsTheTimerAndLoadRearmsIt) {
  ASSERT_EQ(init(game_exe()).error, Error::None);
  const uint32_t delays[] = {100, 0};
  ASSERT_EQ(cursor_load(s, 1, 2, delays, true), Error::None);
  ASSERT_EQ(r.timer_intervals.size(), 1u);  // the set-up timer still runs
  // The callback moves on to the second frame, whose delay is 0, and returns that; SDL cancels a
  // timer whose callback returns 0.
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 0u);  // SDL ends it
  // The id is cleared along with it, which is how the next load can tell that it needs a new
  // timer.
  EXPECT_EQ(s.timer_id.load(), 0);
  const uint32_t again[] = {250, 400};
  ASSERT_EQ(cursor_load(s, 1, 2, again, true), Error::None);
  ASSERT_EQ(r.timer_intervals.size(), 2u);
  // The new timer starts with the second entry, 400, and not with 250.
  EXPECT_EQ(r.timer_intervals[1], 400u);
  EXPECT_NE(s.timer_id.load(), 0);
}

// Freeing the service while the timer callback is running must wait until the callback has
// finished. The callback is held inside push_event so that the overlap is certain and not a matter
// of timing.
TEST_F(CursorTest, TeardownWaitsOutTheCallback) {
  ASSERT_EQ(init(game_exe()).error, Error::None);
  {
    std::lock_guard<std::mutex> lock(r.m);
    r.block_push = true;
  }
  std::thread timer([&] { r.timer_cb(0, r.timer_param); });
  {
    std::unique_lock<std::mutex> lock(r.m);
    // Teardown starts only once the callback is known to be inside push_event; otherwise it might
    // finish first and the test would show nothing.
    r.cv.wait(lock, [&] { return r.in_push; });
  }
  std::atomic<bool> freed{false};
  std::thread teardown([&] {
    cursor_service_free(s);
    freed = true;
  });
  // This gives a teardown that does not wait enough time to finish and set freed, so that the
  // check below would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(freed.load());
  {
    std::lock_guard<std::mutex> lock(r.m);
    // The flag is changed under the lock and the waiter is woken afterwards; the callback can then
    // return, and after it the teardown.
    r.block_push = false;
  }
  r.cv.notify_all();
  timer.join();
  teardown.join();
  EXPECT_TRUE(freed.load());
  EXPECT_FALSE(cursor_registered(s));
  // The timer's next call finds no record and ends.
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 0u);
  EXPECT_EQ(r.freed_cursors, 5);  // four cursors and the default arrow
  EXPECT_EQ(r.freed_surfaces, 1 + 3);  // the icon, and the three cursor wraps
}

TEST_F(CursorTest, FailedTimerLeavesItUnregistered) {
  // This has to be set before init, because the timer is started during set-up. The set-up still
  // succeeds; only the registration is missing.
  r.fail_timer = true;
  ASSERT_EQ(init(game_exe()).error, Error::None);
  EXPECT_FALSE(cursor_registered(s));
}

TEST_F(CursorTest, EngineCommandsRestoreWarpAndLoad) {
  ASSERT_EQ(init(game_exe()).error, Error::None);
  // 26 loads without a delay list: 500 ms each.
  ASSERT_EQ(cursor_engine_command(s, 26, 1, 2, false), Error::None);
  EXPECT_EQ(r.timer_intervals.back(), 500u);
  // Both loads in this test start at cursor 1, so the same handle is expected when the timed one
  // is restored.
  const uintptr_t first = r.set.back();
  // A timed load, then the default cursor; 23 brings back the timed one
  // with its frames and delays.
  const uint32_t delays[] = {120, 340, 560};
  ASSERT_EQ(cursor_load(s, 1, 3, delays, true), Error::None);
  ASSERT_EQ(cursor_engine_command(s, 24, 0, 0, false), Error::None);
  EXPECT_EQ(r.set.back(), 1u);
  ASSERT_EQ(cursor_engine_command(s, 23, 0, 0, false), Error::None);
  EXPECT_EQ(r.set.back(), first);
  EXPECT_EQ(s.face.frame_count.load(), 3u);
  // The restored animation begins at its first frame again, so the first event asks for the second
  // delay, 340, and the next for 560.
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 340u);
  cursor_animate(s);
  EXPECT_EQ(r.timer_cb(0, r.timer_param), 560u);
  // 25 converts game to window coordinates; no-warp-mouse skips it.
  ASSERT_EQ(cursor_engine_command(s, 25, 100, 50, false), Error::None);
  ASSERT_EQ(cursor_engine_command(s, 25, 7, 7, true), Error::None);
  // The fake doubles the game position and adds 10 and 5: 100, 50 becomes 210, 105. The second
  // command adds no entry.
  EXPECT_EQ(r.warps, (std::vector<std::pair<int32_t, int32_t>>{{210, 105}}));
  // A command past the six, and a table without the warp, are refused.
  EXPECT_EQ(cursor_engine_command(s, 29, 0, 0, false), Error::InvalidArgument);
  // The service uses the fixture's table through its address, so clearing the entry here takes
  // effect at once.
  table.warp_mouse = nullptr;
  EXPECT_EQ(cursor_engine_command(s, 25, 1, 1, false), Error::UnboundOperation);
  // With warping turned off the missing function is not needed, so the command succeeds.
  EXPECT_EQ(cursor_engine_command(s, 25, 1, 1, true), Error::None);
}

}  // namespace
}  // namespace kz3
