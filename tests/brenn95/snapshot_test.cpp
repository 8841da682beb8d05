// The "snapshot" trace line on a real runtime: its keys and their order, the
// values read from guest memory, the handle and hitbox tables, the native
// call and the dungeon map's record; when the frame step writes it; and a
// sink that fails, which drops the line and never ends the frame step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brenn95/brenn95_fixture.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3::b95test {
namespace {

// A runtime whose script cursor already stands at byte 3 of ten bytes, because the frame step
// writes no snapshot without a script. The default initialiser of code runs before the constructor
// body, so the cursor is set on bytes that exist, and they live as long as the rig.
struct SnapRig : Brenn95Rig {
  SnapRig() {
    EXPECT_EQ(create(), Error::None);
    brenn95_set_cursor(rt().interp, code, 3);
  }
  // Counts the lines before and after the call, so a call that writes none or two fails here and
  // not in the caller. With no line at all it returns an empty string, since back() on an empty
  // vector is undefined.
  std::string snapshot() {
    const size_t before = launcher.events("snapshot").size();
    EXPECT_EQ(brenn95_trace_snapshot(rt()), Error::None);
    const std::vector<std::string> lines = launcher.events("snapshot");
    EXPECT_EQ(lines.size(), before + 1);
    return lines.empty() ? std::string() : lines.back();
  }
  // The address is a byte offset into guest memory, not a variable number: variable 91, for
  // example, is at 1,952 + 2 x 91 = 2,134.
  void set_word(uint64_t at, uint16_t v) { store_le16(rt().guest + at, v); }
  std::vector<uint8_t> code = std::vector<uint8_t>(10, 1);
};

// Returns the raw text after the first use of the key, quotes included, up to the end mark. A
// missing key gives a marker text, so the comparison that fails names the key.
std::string between(const std::string& line, const std::string& key, const std::string& end) {
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing " + key + ">";
  // The 3 covers the key's two quotes and its colon. If the end mark is not found, the length
  // becomes huge and substr cuts it at the end of the line.
  const size_t from = at + key.size() + 3;
  return line.substr(from, line.find(end, from) - from);
}

TEST(Brenn95Snapshot, KeysComeInTheirOrder) {
  SnapRig rig;
  const std::string line = rig.snapshot();
  // Nested keys stand in this flat list at the place where their text appears. A key that is in
  // the line but not in this list does not make the test fail.
  const char* keys[] = {
      "event", "game", "tick", "clock", "mes", "ip", "reader_is_active_code", "reader_bytes",
      "reader_sha256", "active_mes_length", "active_mes_sha256", "scope_depth", "variables",
      "system_words", "flags_raw", "producer", "menu_table_hex", "menu_entries",
      "pointer_p_words", "pointer_m_hex", "hitbox_records_hex", "hitbox_sha256", "menu_skip",
      "menu_last", "menu_count", "menu_active", "parameters", "hitboxes_loaded",
      "input_queue_read", "input_queue_write", "cursor_mode", "cursor_frame", "palette_active",
      "skip_down", "secondary_down", "command_active", "command_frame", "last_command",
      "last_command_pc", "hitbox_name", "dungeon", "bound", "map_asset_name",
      "map_asset_length", "map_asset_sha256", "width", "height", "wall", "projection", "view",
      "visited_length", "visited_hex", "position", "direction", "viewport", "event_word",
      "delay"};
  size_t at = 0;
  for (const char* k : keys) {
    // The search starts at the key found before, so a key that occurs only earlier in the line
    // counts as missing. That is what checks the order.
    const size_t found = line.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(found, std::string::npos) << k << " after offset " << at;
    at = found;
  }
  // rfind with position 0 can match only at the start of the line, so this is a prefix test.
  EXPECT_EQ(line.rfind("{\"event\":\"snapshot\",\"game\":\"brenn95\",\"tick\":1000,"
                       "\"clock\":\"actual-SDL_GetTicks\",",
                       0),
            0u);
  EXPECT_EQ(between(line, "reader_bytes", ","), "10");
  EXPECT_EQ(between(line, "ip", ","), "3");
  EXPECT_EQ(between(line, "flags_raw", ",").size(), 4098u);  // 4,096 digits and the quotes
  // 360 digits and two quotes: 180 bytes, or thirty menu entries of 6 bytes.
  EXPECT_EQ(between(line, "menu_table_hex", ",").size(), 362u);
  // The digest covers the whole script, not the rest from the cursor on: ip is 3 here and all ten
  // bytes are still hashed.
  EXPECT_NE(line.find("\"reader_sha256\":\"" +
                      std::string("ffadf8d89d37b3b55fe1847b513cf92e3be87e4c168708c7851845df96fb36be")),
            std::string::npos)
      << "the digest of ten bytes 01";
  EXPECT_EQ(line.back(), '}');
}

TEST(Brenn95Snapshot, ValuesReadFromGuestMemory) {
  // Each setup is a lambda without captures, which is why it converts to a plain function pointer;
  // it can change only the rig it is given. Pieces include the comma or the next key where the end
  // of the value matters.
  struct Case {
    const char* what;
    void (*setup)(SnapRig& rig);
    const char* want;  // a piece of the line
  };
  // Absent things have different forms: without a hitbox table the records and digest are null,
  // the loaded length is 0 and the name is an empty string. The name depends on the table, since
  // an 'X' in its buffer does not show.
  const Case cases[] = {
      {"no hitbox table", [](SnapRig&) {},
       "\"hitbox_records_hex\":null,\"hitbox_sha256\":null,"},
      {"no hitbox table: none loaded, no name", [](SnapRig&) {}, "\"hitboxes_loaded\":0,"},
      {"no hitbox name", [](SnapRig& r) { r.rt().hitbox_name[0] = 'X'; }, "\"hitbox_name\":\"\","},
      {"variable 91 at 2 wraps the first index", [](SnapRig& r) { r.set_word(2134, 2); },
       "\"pointer_p_words\":null,"},
      {"variable 91 at 1 keeps it", [](SnapRig& r) {
         r.set_word(2134, 1);
         // Variable 80 is still 0, so the words begin at 2,334 itself. The second one, 0x1234,
         // appears in decimal as 4660.
         r.set_word(2334, 1);
         r.set_word(2334 + 2, 0x1234);
       },
       "\"pointer_p_words\":[1,4660,0,"},
      {"variable 77 at 23,066 ends at the last byte", [](SnapRig& r) {
         // 23,066 is the largest value that fits: the mark in the last byte of guest memory comes
         // back as the last two digits. One more, in the next case, gives null and not a shorter
         // string.
         r.set_word(2106, 23066);
         r.rt().guest[kBrenn95GuestSize - 1] = 0xAB;
       },
       "00ab\",\"hitbox_records_hex\""},
      {"variable 77 at 23,067", [](SnapRig& r) { r.set_word(2106, 23067); },
       "\"pointer_m_hex\":null,"},
      {"a menu pointer of 0", [](SnapRig&) {},
       "{\"guest_pointer\":0,\"ordinal\":0,\"pointer_valid\":false,\"source_offset\":null,"
       "\"source_is_active_code\":false,\"source_arena_length\":null}"},
      {"a script name without NUL", [](SnapRig& r) { std::memset(r.rt().guest, 'A', 40); },
       "\"mes\":\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\","},
      {"a name that is not UTF-8", [](SnapRig& r) { std::memcpy(r.rt().guest, "\x83\x41", 3); },
       "\"mes\":[131,65],"},
      {"no call yet", [](SnapRig&) {},
       "\"command_active\":false,\"command_frame\":{\"serial\":0,\"operation\":null,"},
      {"no call yet: no last command", [](SnapRig&) {}, "\"last_command\":null,"},
      {"the variables", [](SnapRig& r) {
         // 2082 is variable 65 and 2132 is variable 90, the codes of 'A' and 'Z'. Marking the
         // first and the last word fixes both ends of the list.
         r.set_word(2082, 7);
         r.set_word(2132, 9);
       },
       "\"variables\":[7,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9],"},
      {"menu words", [](SnapRig& r) {
         // Four different values, so that two keys reading each other's word would show.
         r.set_word(2182, 1);
         r.set_word(2184, 2);
         r.set_word(2186, 3);
         r.set_word(2188, 4);
       },
       "\"menu_skip\":1,\"menu_last\":2,\"menu_count\":3,\"menu_active\":4,"},
      {"the pointer", [](SnapRig& r) {
         // A negative value shows that the coordinate is written as a signed number.
         r.rt().pointer_x = -3;
         r.rt().pointer_y = 44;
       },
       "\"producer\":{\"x\":-3,\"y\":44},"},
      {"no map", [](SnapRig&) {}, "\"map_asset_length\":0,\"map_asset_sha256\":null,"},
      {"no map: the other keys stay",
       [](SnapRig&) {},
       "\"width\":0,\"height\":0,\"wall\":0,\"projection\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"
       "\"view\":\"\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000"
       "\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000"
       "\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\","
       "\"visited_length\":0,\"visited_hex\":\"\",\"position\":{\"x\":0,\"y\":0},"
       "\"direction\":0,\"viewport\":{\"x\":0,\"y\":0},\"event_word\":0,\"delay\":0}}"},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps one setup's guest memory out of the next.
    SnapRig rig;
    c.setup(rig);
    const std::string line = rig.snapshot();
    EXPECT_NE(line.find(c.want), std::string::npos) << c.what;
  }
}

TEST(Brenn95Snapshot, PointerPWordsWalkAroundTheBase) {
  SnapRig rig;
  rig.set_word(2112, 10);  // variable 80
  rig.set_word(2134, 0);
  // Variable 80 counts bytes, not words: 10 moves the start to 2,344. The values 1 to 64 then show
  // a step of 2 bytes with no word skipped or read twice.
  for (uint16_t k = 0; k < 64; ++k) rig.set_word(2334 + 10 + 2 * k, static_cast<uint16_t>(k + 1));
  std::string want = "\"pointer_p_words\":[";
  // The bracket after 64 makes the match fail if more words follow.
  for (int k = 0; k < 64; ++k) want += std::to_string(k + 1) + (k == 63 ? "]" : ",");
  EXPECT_NE(rig.snapshot().find(want), std::string::npos);
  // The last word must fit below 25,463.
  rig.set_word(2112, 25462 - 2334 - 126);
  // Variable 80 is 23,002 here, so word 63 starts at 2,334 + 23,002 + 126 = 25,462, the last start
  // allowed. The next value moves it to 25,463 and the whole list becomes null.
  EXPECT_NE(rig.snapshot().find("\"pointer_p_words\":["), std::string::npos);
  rig.set_word(2112, 25462 - 2334 - 125);
  EXPECT_NE(rig.snapshot().find("\"pointer_p_words\":null"), std::string::npos);
}

TEST(Brenn95Snapshot, HandlesHitboxesCallsAndTheMap) {
  SnapRig rig;
  Brenn95Runtime& r = rig.rt();
  // A native call.
  Brenn95Mes m;
  // The call runs to its end before the snapshot, so the line must show no active command but
  // still name 25 as the last one.
  m.core(25, {b95_num(2)});
  m.end();
  ASSERT_EQ(rig.run_script(m.finish()), Error::None);
  // A handle into the loader's code and a menu entry naming it.
  std::vector<uint8_t> arena(40, 0);
  // Making the arena the loader's code area is what turns source_is_active_code true for the
  // handle registered next.
  r.loader.code_area = arena;
  Result<uint32_t> handle =
      brenn95_register_handle(r, {reinterpret_cast<uintptr_t>(arena.data()), 40, 12});
  ASSERT_TRUE(handle.ok());
  // Entry 1 starts at 8712 + 6. Its first 4 bytes are the handle and the 2 bytes at offset 4 the
  // ordinal, which is why the 5 goes to 8712 + 10.
  store_le32(r.guest + 8712 + 6, handle.value);
  store_le16(r.guest + 8712 + 10, 5);
  // A hitbox table "abc" and its name.
  Result<OwnedBytes> table = OwnedBytes::copy_of(r.allocator, b95_bytes("abc"));
  ASSERT_TRUE(table.ok());
  r.hitbox.table = std::move(table.value);
  // The flag is separate from the bytes, so a table put in by hand needs both.
  r.hitbox.has_table = 1;
  // Eight bytes: the seven characters and the NUL that ends the name.
  std::memcpy(r.hitbox_name, "HIT.DAT", 8);
  // The map's record as the dungeon leaves it.
  Brenn95MapContext& map = *r.hitbox.services;
  Result<OwnedBytes> image = OwnedBytes::copy_of(r.allocator, b95_bytes("abc"));
  ASSERT_TRUE(image.ok());
  map.assets[0] = std::move(image.value);
  std::memcpy(map.names[0], "MAP.DAT", 8);
  map.bound = 1;
  uint8_t visited[3] = {0x01, 0xF0, 0x00};
  // The state only borrows this local array, so it has to be detached before the test ends.
  map.state.visited = visited;
  map.state.width = 3;
  map.state.x = 2;
  map.state.direction = 1;
  map.state.view[0] = 'A';

  const std::string line = rig.snapshot();
  // The well-known SHA-256 of "abc". The hitbox table and the map image hold the same three bytes,
  // so one value serves both checks.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const char* pieces[] = {
      "\"ordinal\":5,\"pointer_valid\":true,\"source_offset\":12,"
      "\"source_is_active_code\":true,\"source_arena_length\":40}",
      "\"hitbox_records_hex\":\"616263\",\"hitbox_sha256\":\"",
      "\"hitboxes_loaded\":3,",
      "\"hitbox_name\":\"HIT.DAT\",",
      "\"command_active\":false,",  // the call has returned
      "\"last_command\":{\"core\":25},",
      "\"bound\":true,\"map_asset_name\":\"MAP.DAT\",\"map_asset_length\":3,",
      "\"visited_length\":3,\"visited_hex\":\"01f000\",\"position\":{\"x\":2,\"y\":0},"
      "\"direction\":1,",
      "\"view\":\"A\\u0000",
  };
  for (const char* p : pieces) EXPECT_NE(line.find(p), std::string::npos) << p;
  EXPECT_NE(line.find("\"hitbox_sha256\":\"" + abc + "\""), std::string::npos);
  EXPECT_NE(line.find("\"map_asset_sha256\":\"" + abc + "\""), std::string::npos);
  // The array is destroyed before the rig, which was declared first. Without this line the runtime
  // would be torn down with a view of dead memory.
  map.state.visited = {};
}

TEST(Brenn95Snapshot, TheFrameStepWritesOneEvery250Milliseconds) {
  SnapRig rig;
  Brenn95Runtime& r = rig.rt();
  auto count = [&] { return rig.launcher.events("snapshot").size(); };
  ASSERT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(count(), 1u);
  // The limit is exact: 249 ms after the first line nothing is written, and one more millisecond
  // brings the second.
  fake().now += 249;
  ASSERT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(count(), 1u);
  fake().now += 1;
  ASSERT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(count(), 2u);
  // No script: nothing.
  brenn95_set_cursor(r.interp, {}, 0);
  // 500 ms is past the deadline, so only the missing script can explain that no line comes.
  fake().now += 500;
  ASSERT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(count(), 2u);
}

TEST(Brenn95Snapshot, AFailingSinkNeverEndsTheFrameStep) {
  SnapRig rig;
  Brenn95Runtime& r = rig.rt();
  // Without the launcher's hooks the line goes to trace_fd, which the test can replace.
  r.launcher_hooks.present = 0;
  // /dev/full opens normally but fails each write with "no space left", so the failure comes from
  // the write itself.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The assignment below would lose the old descriptor, so it is closed first.
  if (r.trace_fd) ::close(*r.trace_fd);
  r.trace_fd = full;
  ::testing::internal::CaptureStderr();
  const Error first = brenn95_frame_step(r, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, Error::None);
  EXPECT_EQ(err, "Brenn95 snapshot write failed: NoSpaceLeft\n");
  // The deadline moves on although the write failed: 1000 + 250. A full disk therefore costs one
  // message per interval, not one per frame.
  EXPECT_EQ(r.snapshot_deadline, 1250u);
  // The next one is tried 250 ms later, not before.
  fake().now += 100;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // 100 + 150 ms brings the clock to 1250, exactly the deadline.
  fake().now += 150;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(brenn95_frame_step(r, 0), Error::None);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Brenn95 snapshot write failed: NoSpaceLeft\n");
  EXPECT_EQ(r.snapshot_deadline, 1500u);
}

TEST(Brenn95Snapshot, ALineThatCannotBeBuiltIsDroppedWithAMessage) {
  // The allocator refuses from the n-th block on: the hitbox and visited hex
  // buffers, then the line's own buffer.
  struct Refusing {
    // How many more blocks are granted before each request is refused.
    int left = 0;
  };
  static const AllocatorOps kRefusing = {
      [](void* ctx, size_t size, size_t align) -> void* {
        // The count is tested before it is lowered: with left at 1 the first request passes and
        // the second gets null.
        if (static_cast<Refusing*>(ctx)->left-- <= 0) return nullptr;
        // Blocks come from the default allocator and are freed there too, so blocks made before
        // the swap and during it can be released through either.
        return allocator_alloc(Allocator{}, size, align);
      },
      [](void*, void* p, size_t size, size_t align) { allocator_free(Allocator{}, p, size, align); },
  };
  // One round for each block the line needs: 0 refuses the hitbox digits, 1 the visited digits, 2
  // the line's buffer.
  for (int left : {0, 1, 2}) {
    SnapRig rig;
    Brenn95Runtime& r = rig.rt();
    Result<OwnedBytes> table = OwnedBytes::copy_of(r.allocator, b95_bytes("abc"));
    ASSERT_TRUE(table.ok());
    r.hitbox.table = std::move(table.value);
    r.hitbox.has_table = 1;
    uint8_t visited[2] = {1, 2};
    r.hitbox.services->state.visited = visited;
    Refusing refusing{left};
    const Allocator kept = r.allocator;
    // Swapped in only now, after the rig and the table have taken their blocks, so that the count
    // covers the snapshot alone.
    r.allocator = Allocator{&refusing, &kRefusing};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(brenn95_trace_snapshot(r), Error::None) << left;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The rig outlives refusing, so its teardown must not find an allocator that points there.
    r.allocator = kept;
    r.hitbox.services->state.visited = {};
    EXPECT_EQ(err, "Brenn95 snapshot serialization failed: OutOfMemory\n") << left;
    // A failed build leaves no partial line behind.
    EXPECT_TRUE(rig.launcher.events("snapshot").empty()) << left;
  }
}

}  // namespace
}  // namespace kz3::b95test
