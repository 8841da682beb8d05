// The special-runtime launcher: the kind a profile launches as, the text
// scale and font sizes, each kind's video set-up with a failure at every
// step, the records each launch fills, the selvarinth-2021 archive search
// and the classic launch's choices from the game's files. The launches run
// over a recording platform table and stand-in services.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "core/byte_order.h"
#include "special_fixture.h"
#include "support/file_tree.h"
#include "support/pe_builder.h"

namespace kz3::special_test {
namespace {

using kz3::testing::make_temp_folder;
using kz3::testing::remove_tree;
using kz3::testing::write_file;

// Everything a launch made is gone again.
void expect_released(const char* what) {
  // The live counts go up and down, so they must be back at zero. Audio opens and closes are
  // running totals, so they are compared with each other instead. The counts carry on over several
  // launches until a test replaces the state, which lets one check cover a whole loop.
  const PlatformState& p = platform_state();
  EXPECT_EQ(p.live_windows, 0) << what;
  EXPECT_EQ(p.live_renderers, 0) << what;
  EXPECT_EQ(p.live_textures, 0) << what;
  EXPECT_EQ(p.live_subsystems, 0) << what;
  EXPECT_EQ(p.cursors_live, 0) << what;
  EXPECT_EQ(p.fonts_live, 0) << what;
  EXPECT_EQ(p.ttf_live, 0) << what;
  EXPECT_EQ(p.audio_opens, p.audio_closes) << what;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_reset();
    root = make_temp_folder("kz3-special-");
    ASSERT_FALSE(root.empty());
    game = root + "/game";
    save = root + "/save";
    mkdir(game.c_str(), 0755);
    mkdir(save.c_str(), 0755);
    args.game = game;
    args.save = save;
  }
  void TearDown() override { remove_tree(root); }

  // Launches the profile; a launched runtime is torn down again.
  Error launch_and_release(const std::string& profile) {
    args.profile = profile;
    const SpecialLaunch a = args.make();
    SpecialRuntime rt = engine_launch_special(a);
    const Error e = rt.error;
    // A failed launch is not torn down here. It has to release what it had made by itself, and
    // that is what a following expect_released checks.
    if (e == Error::None) engine_special_teardown(rt);
    return e;
  }

  std::string root, game, save;
  LaunchArgs args;
  // The row reads these services through the fixture's own object, so a test may change a hook in
  // classic_sv after the row is in place and the next launch sees it.
  ClassicServices classic_sv = classic_services();
  Tavernoki2RowServices tavernoki2_sv = tavernoki2_services();
  Selvarinth2021Services selvarinth_sv = selvarinth2021_services();
  RowScope classic{ProfileRuntime::LegacyPlatform, classic_row(classic_sv)};
  RowScope tavernoki2{ProfileRuntime::NativeTactics, tavernoki2_row(tavernoki2_sv)};
  RowScope selvarinth{ProfileRuntime::Selvarinth2021, selvarinth2021_row(selvarinth_sv)};
};

TEST_F(LaunchTest, TheProfileIsComparedByteForByte) {
  // Wrong case, a trailing space, a trailing newline and an empty name are all refused, so the
  // launcher must neither trim nor fold case.
  for (const char* profile : {"Brenn95", "brenn95 ", "Classic-DOS", "tavernoki2\n", ""}) {
    EXPECT_EQ(launch_and_release(profile), Error::UnsupportedOriginalProfile) << profile;
    expect_released(profile);
    // The name is refused before any video starts. A launcher that initialised SDL first and then
    // cleaned up would pass expect_released but fail here.
    EXPECT_TRUE(platform_state().subsystems_started.empty()) << profile;
  }
}

TEST(SpecialScale, FontSizesFollowTheNormalisedScale) {
  struct Case {
    float scale;
    int32_t point;
    int32_t glyph;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // NaN, both infinities, zero and negative scales count as 1.0, giving 16 and 14. Infinity is
  // therefore replaced, not clamped to the top. Finite positive scales are clamped to 0.5 through
  // 2.0: 5.0 gives 32 and 28, 0.1 gives 8 and 7. The sizes are then rounded: 0.53125 * 16 = 8.5
  // becomes 9, while 0.53125 * 14 = 7.4375 becomes 7.
  const Case cases[] = {
      {std::nanf(""), 16, 14}, {inf, 16, 14}, {-inf, 16, 14}, {0.0f, 16, 14}, {-1.0f, 16, 14},
      {5.0f, 32, 28},          {3.0f, 32, 28}, {0.1f, 8, 7},  {0.53125f, 9, 7}, {1.5f, 24, 21},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(special_point_size(c.scale), c.point) << c.scale;
    EXPECT_EQ(special_glyph_height(c.scale), c.glyph) << c.scale;
  }
  // Exact comparison is fine because 0.5 and 1.25 have exact float values.
  EXPECT_EQ(special_text_scale(0.25f), 0.5f);
  EXPECT_EQ(special_text_scale(1.25f), 1.25f);
}

TEST_F(LaunchTest, EachVideoStepFailsWithItsKindsErrorAndLeavesNothing) {
  // The start script and the archive give the classic and selvarinth launches what they need to
  // succeed, so an error in the table can come from nothing but the chosen video step.
  classic_game().add("START.MES");
  mkdir((game + "/image").c_str(), 0755);
  write_file(game + "/script.arc", "arc");
  struct Case {
    const char* profile;
    VideoStep step;
    Error want;
  };
  const Case cases[] = {
      {"tavernoki2", VideoStep::Subsystems, Error::Tavernoki2VideoInitialization},
      {"tavernoki2", VideoStep::Window, Error::Tavernoki2Window},
      {"tavernoki2", VideoStep::Renderer, Error::Tavernoki2Renderer},
      {"tavernoki2", VideoStep::LogicalSize, Error::Tavernoki2LogicalSize},
      {"tavernoki2", VideoStep::Texture, Error::Tavernoki2Texture},
      {"classic-pc98", VideoStep::Subsystems, Error::SdlInitializationFailed},
      {"classic-pc98", VideoStep::Window, Error::SdlWindowCreationFailed},
      {"classic-pc98", VideoStep::Renderer, Error::SdlRendererCreationFailed},
      {"classic-pc98", VideoStep::Texture, Error::SdlTextureCreationFailed},
      {"selvarinth-2021", VideoStep::Subsystems, Error::SdlInitializationFailed},
      {"selvarinth-2021", VideoStep::Window, Error::SdlWindowCreationFailed},
      {"selvarinth-2021", VideoStep::Renderer, Error::SdlRendererCreationFailed},
      {"selvarinth-2021", VideoStep::Texture, Error::SdlTextureCreationFailed},
      // The legacy kinds do not check the logical size.
      {"classic-pc98", VideoStep::LogicalSize, Error::None},
      {"selvarinth-2021", VideoStep::LogicalSize, Error::None},
  };
  for (const Case& c : cases) {
    // A fresh state per case clears the previous failure and the counters, so a leak is reported
    // against the case that caused it.
    platform_state() = PlatformState{};
    platform_state().fail = c.step;
    // The step is printed as its enum number, from 1 for Subsystems to 5 for Texture.
    const std::string what = std::string(c.profile) + " step " +
                             std::to_string(static_cast<int>(c.step));
    EXPECT_EQ(launch_and_release(c.profile), c.want) << what;
    expect_released(what.c_str());
  }
}

TEST_F(LaunchTest, ARefusedAcceleratedRendererFallsBackToSoftware) {
  classic_game().add("START.MES");
  write_file(game + "/script.arc", "arc");
  for (const char* profile : {"classic-dos", "selvarinth-2021"}) {
    platform_state() = PlatformState{};
    platform_state().refuse_accelerated = true;
    EXPECT_EQ(launch_and_release(profile), Error::None) << profile;
    // In SDL's renderer flags 0x6 is accelerated (0x2) plus vertical sync (0x4), and 0x1 is
    // software. The exact list also proves the order and that there is one retry, not several.
    EXPECT_EQ(platform_state().renderer_flags, (std::vector<uint32_t>{0x6, 0x1})) << profile;
    EXPECT_EQ(platform_state().texture_format, kTextureAbgr8888) << profile;
    expect_released(profile);
  }
  // tavernoki2 asks for the software renderer only.
  platform_state() = PlatformState{};
  EXPECT_EQ(launch_and_release("tavernoki2"), Error::None);
  EXPECT_EQ(platform_state().renderer_flags, (std::vector<uint32_t>{0x1}));
  EXPECT_EQ(platform_state().texture_format, kTextureArgb8888);
  EXPECT_EQ(platform_state().window_title, "Tavernika 2");
  expect_released("tavernoki2");
}

TEST_F(LaunchTest, Tavernoki2FillsItsMemoryImageAndDisplayBuffers) {
  args.profile = "tavernoki2";
  // Above the upper limit on purpose: the machine must hold the clamped 2.0, which is checked
  // further down.
  args.scale = 7.0f;
  SpecialRuntime rt = engine_launch_special(args.make());
  // This has to be an ASSERT, since the lines below follow the payload pointer, which a failed
  // launch need not have set.
  ASSERT_EQ(rt.error, Error::None);
  EXPECT_EQ(rt.tag, RuntimeKind::Tavernoki2);
  const auto& h = *static_cast<Tavernoki2Runtime*>(rt.payload);
  const Tavernoki2Machine& r = *h.machine;
  const uint8_t* m = r.vm_image;
  ASSERT_EQ(r.vm_image_size, 8531572u);
  EXPECT_EQ(load_le32(m + 2176), 2232u);
  EXPECT_EQ(load_le16(m + 2232), 2634u);
  EXPECT_EQ(load_le16(m + 2236), 9743u);
  // Read as two 16-bit halves, this is 0x0280 = 640 in the low one and 0x0190 = 400 in the high
  // one. Their product is the 256000 frame pixels expected below.
  EXPECT_EQ(load_le32(m + 2246), 0x01900280u);
  EXPECT_EQ(load_le32(m + 2256), 0x00100010u);
  EXPECT_EQ(load_le32(m + 2390), 0x00020000u);
  EXPECT_EQ(load_le32(m + 2422), 0x00802B20u);
  // This is the byte just before the field at 2176, and 2426 is the byte just after the four at
  // 2422. Both must stay zero, which catches a write that is too wide or misplaced by one.
  EXPECT_EQ(m[2175], 0);
  EXPECT_EQ(m[2426], 0);
  // 256000 is 640 * 400, 491520 is 640 * 768, and 1024000 is four times the first size.
  const uint64_t sizes[5] = {256000, 256000, 491520, 491520, 1024000};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.display.surfaces[i].size, sizes[i]) << i;
    EXPECT_NE(r.display.surfaces[i].pixels, nullptr) << i;
    EXPECT_EQ(r.display.surfaces[i].pitch, r.display.surfaces[i].width) << i;
  }
  EXPECT_EQ(r.display.frame_pixels, 256000u);
  EXPECT_EQ(r.text_scale, 2.0f);
  EXPECT_EQ(r.window_title, "Tavernika 2");
  EXPECT_EQ(r.archives.names[3], "MUSIC.ARC");
  EXPECT_EQ(r.layout_constants[11], 65535u);
  EXPECT_EQ(r.rand_seed, 36u);  // 1 + 2 + ... + 8, the stand-in's local time
  EXPECT_EQ(r.view.arena_size, 2002434u);
  // The arena is a view into the memory image, not a buffer of its own. It ends at 8192 + 2002434
  // = 2010626, well inside the image's 8531572 bytes.
  EXPECT_EQ(r.view.arena, r.vm_image + 8192);
  // Folder handles are file descriptors, for which 0 is a valid value, so the test is for not
  // negative.
  EXPECT_GE(h.save_dir, 0);
  EXPECT_GE(r.files.game_dir, 0);
  EXPECT_NE(h.system_cursor, nullptr);
  EXPECT_EQ(platform_state().cursor_sets, 1);
  EXPECT_EQ(platform_state().audio_opens, 1);
  EXPECT_EQ(h.campaign_trace_requested, 0);
  EXPECT_EQ(h.runtime_ready, 1);
  EXPECT_EQ(r.native_screen_active, 1);
  EXPECT_EQ(r.input.ticks_suspended, 0);
  // h, r and m all point into the runtime, so every check that uses them has to come before this
  // call. The platform state outlives it and can still be read.
  engine_special_teardown(rt);
  expect_released("tavernoki2");
  EXPECT_EQ(platform_state().closes, 2);  // the game and the save folder
}

TEST_F(LaunchTest, Tavernoki2NotesTheCampaignTraceOnlyWhenSetAndNotEmpty) {
  args.profile = "tavernoki2";
  struct Case {
    bool set;
    const char* value;
    uint8_t want;
  };
  // A variable that is set but empty counts as not set, as the middle case shows.
  for (const Case& c : {Case{false, "", 0}, Case{true, "", 0}, Case{true, "1", 1}}) {
    platform_state().env_set = c.set;
    platform_state().env = c.value;
    SpecialRuntime rt = engine_launch_special(args.make());
    ASSERT_EQ(rt.error, Error::None);
    EXPECT_EQ(static_cast<Tavernoki2Runtime*>(rt.payload)->campaign_trace_requested, c.want)
        << c.value;
    engine_special_teardown(rt);
  }
  expect_released("trace");
}

TEST_F(LaunchTest, Tavernoki2FailuresReleaseEverything) {
  args.profile = "tavernoki2";
  // A layout of another game, a refused audio device start, no cursor.
  Tavernoki2RowServices other = tavernoki2_services();
  // A copy of another game's layout, complete in itself, so the launch has to notice that it
  // belongs to the wrong game and not merely that something is absent.
  static const MemoryLayout vexa_layout = *game_descriptor(GameId::Tavernoki)->layout;
  other.layout = &vexa_layout;
  tavernoki2.row().tavernoki2 = &other;
  EXPECT_EQ(launch_and_release("tavernoki2"), Error::UnsupportedGame);
  expect_released("another game's layout");
  // The row must point back at the fixture's services. Otherwise the launches below would stop at
  // UnsupportedGame and not reach the step each one means to fail.
  tavernoki2.row().tavernoki2 = &tavernoki2_sv;

  platform_state() = PlatformState{};
  platform_state().cursor_fails = true;
  EXPECT_EQ(launch_and_release("tavernoki2"), Error::Tavernoki2DefaultCursorUnavailable);
  expect_released("no cursor");

  platform_state() = PlatformState{};
  platform_state().ttf_fails = true;
  EXPECT_EQ(launch_and_release("tavernoki2"), Error::Tavernoki2TtfInitialization);
  expect_released("no TrueType");

  platform_state() = PlatformState{};
  // This case comes last because it changes args for the rest of the test. The folder is named but
  // not created.
  args.save = root + "/missing";
  EXPECT_EQ(launch_and_release("tavernoki2"), Error::FileNotFound);
  expect_released("no save folder");
}

TEST_F(LaunchTest, Selvarinth2021FillsItsInterpreterRecord) {
  write_file(game + "/script.arc", "arc");
  args.profile = "selvarinth-2021";
  args.secondary = args.primary;  // the same path: opened once
  args.scale = 0.53125f;
  SpecialRuntime rt = engine_launch_special(args.make());
  ASSERT_EQ(rt.error, Error::None);
  const auto& h = *static_cast<Selvarinth2021Runtime*>(rt.payload);
  const Selvarinth2021Vm& vm = *h.vm;
  EXPECT_EQ(vm.random_seed, 0x12345678u);
  EXPECT_EQ(vm.source_palette[9].r, 85);
  EXPECT_EQ(vm.source_palette[9].g, 85);
  EXPECT_EQ(vm.source_palette[9].b, 255);
  EXPECT_EQ(vm.display_palette[9].b, 255);
  EXPECT_EQ(vm.display_palette[200].r, 0);
  // Of the eight buffer slots the first five get pixels, and the last three must stay null.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(vm.buffers[i].pixels != nullptr, i < 5) << i;
  EXPECT_EQ(vm.buffers[0].size, 256000u);
  // Half of the 640 screen width, so the pointer starts in the middle of a row.
  EXPECT_EQ(vm.input.x, 320);
  EXPECT_EQ(vm.system[48].number, 640);
  EXPECT_EQ(vm.step_budget, 0u);
  EXPECT_EQ(vm.frame_count, 0u);
  EXPECT_EQ(vm.game_root.text(), game);
  EXPECT_EQ(vm.hooks.engine_hook, &engine_hook_forward);
  EXPECT_EQ(platform_state().fonts_opened, std::vector<std::string>{args.primary});
  // One entry, because the shared path is opened once. Its size is 0.53125 * 16 = 8.5, rounded up
  // to 9.
  EXPECT_EQ(platform_state().font_sizes, std::vector<int>{9});
  EXPECT_EQ(h.screen_width, 640);
  EXPECT_EQ(h.screen_height, 400);
  // 640 * 400 pixels at four bytes each.
  EXPECT_EQ(h.frame_bytes, 1024000u);
  EXPECT_EQ(h.audio_open, 1);
  EXPECT_EQ(h.force_present, 1);
  engine_special_teardown(rt);
  expect_released("selvarinth-2021");
}

TEST_F(LaunchTest, Selvarinth2021SearchesSubfoldersForItsScriptArchive) {
  args.profile = "selvarinth-2021";
  // Nothing anywhere: no archive, no window left.
  EXPECT_EQ(launch_and_release("selvarinth-2021"), Error::ScriptArchiveNotFound);
  expect_released("none");

  // Only in sub/image, after a folder "a" without it; a link to that
  // folder listed first is skipped, and a folder that is not there is not
  // searched.
  for (const char* d : {"/a", "/sub", "/sub/image", "/z"}) mkdir((game + d).c_str(), 0755);
  write_file(game + "/sub/image/script.arc", "arc");
  // The name starts with a digit so that it sorts before "a". If links were followed, the archive
  // would be found through 0link and the list of loads below would differ.
  ASSERT_EQ(symlink((game + "/sub").c_str(), (game + "/0link").c_str()), 0);
  // Clears the loads recorded by the failed launch above, so the list compared below belongs to
  // the second launch alone.
  classic_script() = ClassicScript{};
  EXPECT_EQ(launch_and_release("selvarinth-2021"), Error::None);
  // One load is tried per folder, parents before children and siblings by name. The search stops
  // at the first hit, which is why "z" is missing, and "0link" is missing because it was skipped.
  const std::vector<std::string> want = {game, game + "/a", game + "/sub", game + "/sub/image"};
  EXPECT_EQ(classic_script().loads, want);
  expect_released("sub/image");
}

// --- The classic launch ------------------------------------------------------------------------

class ClassicLaunch : public LaunchTest {
 protected:
  // Launches `profile` and keeps the runtime for the checks.
  const ClassicHost& launched(const std::string& profile) {
    args.profile = profile;
    // The runtime is kept in the member so that TearDown can release it even when a check in the
    // test body ends the test early. The returned reference is valid until that teardown.
    rt = engine_launch_special(args.make());
    EXPECT_EQ(rt.error, Error::None) << profile;
    return *static_cast<ClassicHost*>(rt.payload);
  }
  void TearDown() override {
    // Tests that launch in a loop tear rt down themselves. This check relies on that teardown
    // having cleared the payload, so the same runtime is not released twice.
    if (rt.payload) engine_special_teardown(rt);
    expect_released("classic");
    LaunchTest::TearDown();
  }
  SpecialRuntime rt;
};

// Serves as a recognisable address: the tests compare the installed hook pointer with it.
Error dummy_resource_hook_error(ClassicHost*, const ClassicImageRequest&, ClassicImageResult*) {
  return Error::None;
}

TEST_F(ClassicLaunch, FenwinWithoutItsLibraryLaunchesWithoutResourceHooks) {
  classic_game().add("START.MES");
  // The services do offer a hook, so finding a null one in the machine below shows that the launch
  // held it back because the library is absent.
  classic_sv.host_hooks.decode_bmp = dummy_resource_hook_error;
  const ClassicHost& h = launched("vadizi");
  ASSERT_NE(h.machine, nullptr);
  EXPECT_EQ(h.machine->kind, 1);
  EXPECT_EQ(h.libdata_present, 0);
  EXPECT_EQ(h.machine->host_hooks.decode_bmp, nullptr);
  EXPECT_EQ(h.machine->host_hooks.open_resource, nullptr);
  // The name is compared by its stored length, so the check does not depend on a closing zero
  // byte.
  EXPECT_EQ(std::string_view(h.machine->start_name, h.machine->start_length), "START.MES");
}

TEST_F(ClassicLaunch, FenwinLibraryHeadersAreChecked) {
  classic_game().add("START.MES");
  // Builds a zero-filled file of the given size with the MZ mark and, at offset 60, the position
  // of the newer header. The signature is copied if one is given and it fits.
  auto mz = [](size_t size, uint32_t header, const char* sig) {
    std::string b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    store_le32(reinterpret_cast<uint8_t*>(b.data()) + 60, header);
    // The null test must come first. In the wrap case header + 4 overflows 32 bits to 2 and would
    // pass the size test, so that case passes no signature.
    if (sig && header + 4 <= size) std::memcpy(b.data() + header, sig, 4);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool win16;
    Error want;
  };
  // A file too short for the field at 60 to 63, a missing MZ mark or a header position out of
  // range is InvalidHeader. 0xFFFFFFFE + 4 wraps to 2, so the range check must not be done in 32
  // bits, and 125 + 4 = 129 is one past 128. A header that can be read but has another signature
  // is UnsupportedFormat.
  const Case cases[] = {
      {"63 bytes", mz(63, 0, nullptr), false, Error::InvalidHeader},
      {"no MZ", std::string(128, 'x'), false, Error::InvalidHeader},
      {"offset + 4 past the end (32-bit wrap)", mz(128, 0xFFFFFFFE, nullptr), false,
       Error::InvalidHeader},
      {"offset + 4 one past the end", mz(128, 125, "NE\0\0"), false, Error::InvalidHeader},
      {"LE", mz(128, 64, "LE\0\0"), false, Error::UnsupportedFormat},
      {"PE without its two zero bytes", mz(128, 64, "PEx\0"), true, Error::UnsupportedFormat},
  };
  for (const Case& c : cases) {
    classic_game().libdata = c.bytes;
    classic_game().libdata_in_win16 = c.win16;
    EXPECT_EQ(launch_and_release("vadizi"), c.want) << c.what;
    expect_released(c.what);
  }
  // Only fenwin reads it.
  EXPECT_EQ(launch_and_release("classic-dos"), Error::None);
  // A PE library: the table stays, and the resource hooks are installed.
  using namespace kz3::testing;
  const Bytes pe = pe_file(pe_resource_section({}));
  classic_game().libdata.assign(pe.begin(), pe.end());
  // Set after the failing cases and picked up by the next launch. The hook must now reach the
  // machine, unlike in the test without a library.
  classic_sv.host_hooks.decode_bmp = dummy_resource_hook_error;
  const ClassicHost& h = launched("vadizi");
  EXPECT_EQ(h.libdata_present, 1);
  EXPECT_EQ(h.machine->host_hooks.decode_bmp, dummy_resource_hook_error);
  EXPECT_EQ(h.machine->statement.archive_game, 1);  // from the resources
}

TEST_F(ClassicLaunch, TheGamesFilesChooseTheInterpreter) {
  struct Case {
    std::vector<std::string> files;
    ClassicEngineKind want;
  };
  // SYSTEM.MLL wins over KZ.EXE, which alone would choose ByteCommand. Names are matched by case:
  // A.PR6 chooses ByteCommand, a.pr6 does not. With none of these files the choice is Statement.
  const Case cases[] = {
      {{"START.MES", "SYSTEM.MLL", "KZ.EXE"}, ClassicEngineKind::OpcodeLoop},
      {{"START.MES", "A.PR6"}, ClassicEngineKind::ByteCommand},
      {{"START.MES", "a.pr6"}, ClassicEngineKind::Statement},
      {{"START.MES", "KZ.EXE"}, ClassicEngineKind::ByteCommand},
      {{"START.MES"}, ClassicEngineKind::Statement},
  };
  for (const Case& c : cases) {
    classic_game() = ClassicGame{};
    for (const std::string& f : c.files) classic_game().add(f);
    const ClassicHost& h = launched("classic-pc98");
    const ClassicMachine& m = *h.machine;
    EXPECT_EQ(m.engine, c.want) << c.files.back();
    // The state record of the chosen interpreter exists and the other one is null. For Statement
    // both are null.
    EXPECT_EQ(m.opcode_loop != nullptr, c.want == ClassicEngineKind::OpcodeLoop);
    EXPECT_EQ(m.byte_command != nullptr, c.want == ClassicEngineKind::ByteCommand);
    EXPECT_EQ(m.planes.line_double, c.want == ClassicEngineKind::ByteCommand ? 1 : 0);
    if (m.byte_command) {
      EXPECT_EQ(m.byte_command->random_seed, 0x19890120u);
      EXPECT_EQ(load_le16(m.byte_command->data + 0x1A29 + 2), 0x1C80);  // A
      EXPECT_EQ(load_le16(m.byte_command->data + 0x1C5F), 0x3000);
    }
    if (m.opcode_loop) {
      EXPECT_EQ(m.opcode_loop->random_seed, 0x19950630u);
      EXPECT_EQ(load_le16(m.opcode_loop->small + 0x1B36), 399);
      // The hooks carry the machine's own address, so the machine must not be moved or copied to
      // another place while they are in use.
      EXPECT_EQ(m.opcode_loop->hooks.context, &m);
    }
    // Releases this case's runtime before the next launch overwrites rt. h and m are dangling from
    // here on.
    engine_special_teardown(rt);
  }
}

TEST_F(ClassicLaunch, BitmapFontsNeedTheirSizeAndJisFontItsPlatform) {
  struct Case {
    const char* profile;
    bool dosjp;
    uint8_t font;
    uint8_t code_page;
  };
  // UWSJIS.BMP is one byte short in each case, so it is passed over and JIS.FNT, at exactly 170000
  // bytes, is considered. The Korean profile takes it, classic-dos takes it once DOSJP.COM is
  // there too, and classic-dos-tc goes without and keeps code page 2.
  const Case cases[] = {
      {"classic-dos-kr", false, 4, 0},
      {"classic-dos", false, 0, 0},
      {"classic-dos", true, 4, 0},
      {"classic-dos-tc", false, 0, 2},
  };
  for (const Case& c : cases) {
    classic_game() = ClassicGame{};
    classic_game().add("START.MES");
    classic_game().add("UWSJIS.BMP", std::string(169999, 'u'));
    classic_game().add("JIS.FNT", std::string(170000, 'j'));
    if (c.dosjp) classic_game().add("DOSJP.COM");
    const ClassicHost& h = launched(c.profile);
    EXPECT_EQ(h.machine->text.font_kind, c.font) << c.profile << c.dosjp;
    EXPECT_EQ(h.machine->text.font.size(), c.font == 4 ? 170000u : 0u);
    EXPECT_EQ(h.machine->text.code_page, c.code_page) << c.profile;
    engine_special_teardown(rt);
  }
  // A big enough UWSJIS.BMP is taken, and resets the Korean code page.
  classic_game() = ClassicGame{};
  classic_game().add("START.MES");
  // One byte more than in the loop, which is enough. There is no JIS.FNT this time, so font kind 5
  // can come from nothing but this file.
  classic_game().add("UWSJIS.BMP", std::string(170000, 'u'));
  const ClassicHost& h = launched("classic-dos-kr");
  EXPECT_EQ(h.machine->text.font_kind, 5);
  EXPECT_EQ(h.machine->text.code_page, 0);
}

TEST_F(ClassicLaunch, KZ2WithoutKZ3MovesToTheOlderMemoryLayout) {
  classic_game().add("START.MES");
  classic_game().add("KZ2.EXE");
  {
    // The inner scope ends with the teardown, so these references cannot be used by mistake for
    // the second launch.
    const ClassicHost& h = launched("classic-pc98");
    const ClassicMemory& m = h.machine->memory;
    EXPECT_EQ(m.bytes[0x80000], 1);
    EXPECT_EQ(load_le16(m.bytes + 0xE280), 8);
    EXPECT_EQ(load_le16(m.bytes + 0xE28C), 399);
    EXPECT_EQ(load_le16(m.bytes + 0xE296), 0x7E00);
    EXPECT_EQ(load_le32(m.bytes + 0xE26A), 0xE31Eu);
    EXPECT_EQ(h.machine->planes.key_colour, 15);
    EXPECT_EQ(load_le16(m.bytes + 0xE220), 0xE256);  // layout 0 is written first
    engine_special_teardown(rt);
  }
  // KZ2.EXE is still in the game. The second launch thus shows that KZ3.EXE overrides it, not just
  // that the older layout needs KZ2.EXE.
  classic_game().add("KZ3.EXE");
  const ClassicHost& h = launched("classic-pc98");
  const ClassicMemory& m = h.machine->memory;
  EXPECT_EQ(m.bytes[0x80000], 0);
  // Two separate bytes here, where the older layout keeps the 16-bit value 8 at the same address.
  EXPECT_EQ(m.bytes[0xE280], 16);
  EXPECT_EQ(m.bytes[0xE281], 2);
  EXPECT_EQ(load_le16(m.bytes + 0xE254), 0xE2BA);
  // The same 399 as before, but at 0xE276 where the older layout has it at 0xE28C.
  EXPECT_EQ(load_le16(m.bytes + 0xE276), 399);
  EXPECT_EQ(load_le16(m.bytes + 0xE2B4), 0x888);
  EXPECT_EQ(h.machine->planes.key_colour, 8);
  EXPECT_EQ(h.machine->planes.palette16[1], 0x00F);
  EXPECT_EQ(h.machine->planes.palette256[7], 0xFFFFFFFFu);
}

TEST_F(ClassicLaunch, FontsOpenAtTheScalesSizesWithTheirBaselines) {
  classic_game().add("START.MES");
  args.scale = 3.0f;
  // Has to be set before the launch, which works out the baselines from it when the fonts are
  // opened.
  platform_state().ascent = 40;
  const ClassicHost& h = launched("classic-x68000");
  // The scale of 3.0 is clamped to 2.0 for the font size: 2.0 * 16 = 32.
  EXPECT_EQ(h.fonts.point_size, 32);
  EXPECT_EQ(h.fonts.primary_baseline, 12);  // 40 - a glyph height of 28
  EXPECT_EQ(h.fonts.secondary_baseline, 12);
  // Two entries, since the two default font paths differ. The selvarinth test gives one path twice
  // and gets one.
  EXPECT_EQ(platform_state().font_sizes, (std::vector<int>{32, 32}));
  EXPECT_EQ(h.machine->text.has_font, 1);
  // Unlike tavernoki2, which stores the clamped scale in its machine, this launch clamps for the
  // font sizes but leaves the field alone.
  EXPECT_EQ(h.machine->text_scale, 3.0f);  // kept as given
  EXPECT_EQ(h.audio_open, 1);
}

TEST_F(ClassicLaunch, TheStartScriptIsTheFirstOneFound) {
  struct Case {
    const char* what;
    std::function<void(ClassicGame&)> make;
    const char* want;
  };
  const Case cases[] = {
      {"only MENU.MES", [](ClassicGame& g) { g.add("MENU.MES"); g.add("LOGO.TXT"); }, "MENU.MES"},
      {"START.MES before MENU.MES",
       [](ClassicGame& g) { g.add("MENU.MES"); g.add("START.MES"); }, "START.MES"},
      {"a STARTUP naming nothing falls to a .BAT",
       [](ClassicGame& g) {
         // STARTUP has no entry in starts, so it names no script and the search has to go on.
         g.add("STARTUP");
         g.add("AUTOEXEC.BAT");
         g.starts["AUTOEXEC.BAT"] = "AUTO.MES";
         // Added after AUTOEXEC.BAT, so going by listing order alone would give AUTO.MES. The
         // expected GO.MES shows that AUTOEXEC.BAT is held back, and that a batch file beats
         // START.MES.
         g.add("GO.BAT");
         g.starts["GO.BAT"] = "GO.MES";
         g.add("START.MES");
       },
       "GO.MES"},
      {"STARTUP's script", [](ClassicGame& g) {
         g.add("STARTUP");
         g.starts["STARTUP"] = "FIRST.MES";
         g.add("GO.BAT");
         g.starts["GO.BAT"] = "GO.MES";
       },
       "FIRST.MES"},
      {"the second list's batch file",
       [](ClassicGame& g) {
         g.add("X.BAT");
         g.second = {"Y.BAT"};
         g.add("Y.BAT");
         g.starts["Y.BAT"] = "Y.MES";
         // add() has just put Y.BAT in the main listing as well. Replacing the order afterwards
         // leaves it reachable through the second list alone, while X.BAT names no script.
         g.order = {"X.BAT"};
       },
       "Y.MES"},
      {"AUTOEXEC.BAT last of the batch files",
       [](ClassicGame& g) {
         g.add("AUTOEXEC.BAT");
         g.starts["AUTOEXEC.BAT"] = "AUTO.MES";
         // A plain script is present too, so the case also shows that AUTOEXEC.BAT is preferred to
         // it.
         g.add("OP.MES");
       },
       "AUTO.MES"},
  };
  for (const Case& c : cases) {
    classic_game() = ClassicGame{};
    c.make(classic_game());
    const ClassicHost& h = launched("classic-fmtowns");
    ASSERT_NE(h.machine, nullptr) << c.what;
    EXPECT_EQ(std::string_view(h.machine->start_name, h.machine->start_length), c.want)
        << c.what;
    EXPECT_EQ(h.machine->statement.expanded, 1);  // FM Towns always
    engine_special_teardown(rt);
  }
  classic_game() = ClassicGame{};
  classic_game().add("README.TXT");
  EXPECT_EQ(launch_and_release("classic-pc98"), Error::EntryScriptNotFound);
  expect_released("no start script");
  // The data set was already loaded when the search failed, so the failing launch must destroy it,
  // and exactly once. The count starts from the fresh game above and leaves out the launches in
  // the loop.
  EXPECT_EQ(classic_game().destroyed, 1);
}

TEST_F(ClassicLaunch, ArchiveAndExpansionFlagsComeFromTheFiles) {
  struct Case {
    std::vector<std::string> files;
    std::set<uint8_t> kinds;
    uint8_t archive;
    uint8_t expanded;
  };
  // Either a file such as DISK.A or a container of kind 7 marks an archive game, while kind 3 does
  // not. PRE.EXP sets the expansion flag and leaves the archive flag at 0.
  const Case cases[] = {
      {{"START.MES", "DISK.A"}, {}, 1, 0},
      {{"START.MES"}, {7}, 1, 0},
      {{"START.MES"}, {3}, 0, 0},
      {{"START.MES", "PRE.EXP"}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    classic_game() = ClassicGame{};
    for (const std::string& f : c.files) classic_game().add(f);
    classic_game().container_kinds = c.kinds;
    const ClassicHost& h = launched("classic-pc98");
    EXPECT_EQ(h.machine->statement.archive_game, c.archive) << c.files.back();
    EXPECT_EQ(h.machine->statement.expanded, c.expanded) << c.files.back();
    engine_special_teardown(rt);
  }
}

TEST_F(ClassicLaunch, TheDataSetsErrorEndsTheLaunch) {
  // The error is expected back unchanged, not turned into one of the launcher's own such as
  // EntryScriptNotFound.
  classic_game().load_error = Error::InvalidArchive;
  EXPECT_EQ(launch_and_release("classic-pc98"), Error::InvalidArchive);
  expect_released("load error");
}

}  // namespace
}  // namespace kz3::special_test
