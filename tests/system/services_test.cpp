// The concrete engine services of the EngineServiceTable and the shared
// hooks set-up puts into the driver records: surface view, animation slot
// queries, game diagnostics and the platform's two VM services.
#include <SDL_surface.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/anim.h"
#include "gfx/gfx.h"
#include "gfx/gfx_command.h"
#include "ui/input.h"
#include "assets/cg/cg.h"
#include "platform/platform_context.h"
#include "support/memory_console.h"
#include "system/sys.h"

namespace kz3 {
namespace {

// Filling the table sets the context and the operation pointers but leaves what the caller put in
// engine_a. The command callback here records the command's number and changes nothing else.
TEST(SysServices, TableFillReachesEveryOperation) {
  SysServiceContext c;
  std::vector<uint8_t> sent;
  c.command_context = &sent;
  c.command = [](void* ctx, const EngineCommand& cmd) {
    static_cast<std::vector<uint8_t>*>(ctx)->push_back(engine_command_number(cmd));
    return Error::None;
  };
  GfxTextColours colours;
  c.colours = &colours;
  EngineServiceTable t;
  int view = 0;
  t.engine_a = &view;
  sys_service_table_fill(t, c);
  EXPECT_EQ(t.context, &c);
  EXPECT_EQ(t.engine_a, &view);  // the engine references stay
  for (const void* op : {(const void*)t.command, (const void*)t.input_state,
                         (const void*)t.mouse_position, (const void*)t.colors,
                         (const void*)t.channel_active, (const void*)t.ticks,
                         (const void*)t.time, (const void*)t.localtime,
                         (const void*)t.asset_load, (const void*)t.cg_load,
                         (const void*)t.asset_release})
    EXPECT_NE(op, nullptr);

  // Command 16 sets the pair; the colours service answers it.
  EXPECT_EQ(t.command(t.context, engine_command(EngineCommandKind::TextColours, CmdPair{3, 7})),
            Error::None);
  EXPECT_EQ(sent, std::vector<uint8_t>{16});
  // The recording callback does not apply command 16, so the pair is written by hand. The colours
  // service reads it through c.colours and hands back the shadow index first, then the text index.
  colours.shadow_index = 3;
  colours.text_index = 7;
  uint32_t a = 0, b = 0;
  EXPECT_EQ(t.colors(t.context, &a, &b), Error::None);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(b, 7u);
}

// A default context has no hooks bound, so a service must answer with an error instead of calling
// through a null pointer. Input 16 is refused for its number, while input 0 is in range and gets
// as far as the missing hook.
TEST(SysServices, RefusalsAndMissingParts) {
  SysServiceContext c;
  EXPECT_EQ(sys_service_input_state(&c, 16).error, Error::InvalidInput);
  EXPECT_EQ(sys_service_input_state(&c, 0).error, Error::Unimplemented);
  EXPECT_EQ(sys_service_forward(&c).error, Error::Unimplemented);
  EXPECT_EQ(sys_service_command(&c, EngineCommand{}), Error::Unimplemented);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(sys_service_colors(&c, &a, &b), Error::Unimplemented);
  LoadedFile f;
  // Starts as found, so a load that returned early without clearing the record would show.
  f.found = 1;
  EXPECT_EQ(sys_service_asset_load(&c, "BG.G24", &f), Error::Unimplemented);
  EXPECT_EQ(f.found, 0);  // cleared before anything else
  // A non-null pointer that is not an image and is not dereferenced here. It proves that a refused
  // load resets the output to null, so a caller cannot go on with a stale image.
  CgImage* image = reinterpret_cast<CgImage*>(&c);
  EXPECT_EQ(sys_service_cg_load(&c, LoadedFile{}, &image), Error::InvalidAssetHandle);
  EXPECT_EQ(image, nullptr);
}

TEST(SysServices, PointerInGameCoordinates) {
  SysServiceContext c;
  c.pointer.width = 640;
  c.pointer.height = 480;
  c.pointer.mouse_state = [](void*, int32_t* x, int32_t* y) -> uint32_t {
    *x = 700;
    *y = 12;
    return 0;
  };
  // Window and game coordinates are made equal, which leaves the clamp as the sole change: 700 in
  // a view 640 wide becomes 639, and 12 stays 12.
  c.pointer.window_to_logical = [](void*, int32_t x, int32_t y, float* lx, float* ly) {
    *lx = static_cast<float>(x);
    *ly = static_cast<float>(y);
  };
  int32_t x = 0, y = 0;
  EXPECT_EQ(sys_service_mouse_position(&c, &x, &y), Error::None);
  EXPECT_EQ(x, 639);  // clamped to the view
  EXPECT_EQ(y, 12);
}

// Release takes one reference away and frees the image at the last one: 2 becomes 1 and the image
// lives on, 1 frees it. A count of 0 is refused rather than wrapped below zero, and a null image
// is accepted. The pointer must not be used after the freeing call.
TEST(SysServices, ImageReleaseCountsReferences) {
  SysServiceContext c;
  auto made = cg_alloc(Allocator{}, 2, 2);
  ASSERT_EQ(made.error, Error::None);
  CgImage* image = made.value;
  image->refcount = 2;
  EXPECT_EQ(sys_service_asset_release(&c, image), Error::None);
  EXPECT_EQ(image->refcount, 1u);
  image->refcount = 0;  // already given back
  EXPECT_EQ(sys_service_asset_release(&c, image), Error::UnownedImage);
  image->refcount = 1;
  EXPECT_EQ(sys_service_asset_release(&c, image), Error::None);  // freed
  EXPECT_EQ(sys_service_asset_release(&c, nullptr), Error::None);
}

// Owns the SDL surfaces placed in the context's slots and frees them on destruction. Diagnostics
// go to a hook that drops them, so fallbacks and refusals can be tested without a console.
struct Surfaces {
  GfxContext g;
  std::vector<uint32_t> warned;
  PlatformContext platform;
  Surfaces() {
    g.services.platform = &platform;
    g.services.report_diagnostic = [](PlatformContext&, const PlatformDiagnostic&) {};
  }
  ~Surfaces() {
    for (SurfaceSlot& s : g.slots)
      if (s.surface) SDL_FreeSurface(s.surface);
  }
  // Call it once per slot, because the old pointer is overwritten without being freed. Depth 8
  // gives an indexed surface; other depths get the ARGB8888 format, so 32 is the one that fits.
  void make(uint32_t slot, int w, int h, int depth) {
    g.slots[slot].surface = SDL_CreateRGBSurfaceWithFormat(
        0, w, h, depth, depth == 8 ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_ARGB8888);
  }
};

TEST(SysHooks, SurfaceViewOfSlotOrSlotZero) {
  Surfaces s;
  EXPECT_EQ(sys_hook_surface(s.g, 3).error, Error::InvalidSurface);  // nothing at all
  s.make(0, 16, 4, 32);
  s.make(3, 10, 5, 8);
  const SysSurfaceView v = sys_hook_surface(s.g, 3);
  ASSERT_EQ(v.error, Error::None);
  EXPECT_EQ(v.width, 10);
  EXPECT_EQ(v.height, 5);
  EXPECT_EQ(v.bytes_per_pixel, 1);
  // SDL may pad a row, so the pitch can exceed width times pixel size. The size therefore follows
  // the pitch: pitch x 5 rows, not 10 x 5.
  EXPECT_GE(v.pitch, 10);
  EXPECT_EQ(v.size, uint64_t(v.pitch) * 5);
  EXPECT_EQ(v.pixels, s.g.slots[3].surface->pixels);
  for (uint32_t i : {30u, 7u}) {  // past the slots, and an empty slot
    const SysSurfaceView z = sys_hook_surface(s.g, i);
    ASSERT_EQ(z.error, Error::None) << i;
    EXPECT_EQ(z.width, 16) << i;
    EXPECT_EQ(z.bytes_per_pixel, 4) << i;
  }
}

// With a limit of 10, slots 0 to 9 count. A halted slot still reads as 1 and a stopped one as 0,
// and the first-flag query answers whether a counted slot is set, not which one.
TEST(SysHooks, AnimationSlotQueries) {
  static MemoryLayout layout;
  layout.anim_slot_limit = 10;
  VmMemory m;
  m.layout = &layout;
  AnimContext a;
  std::vector<uint32_t> reported;
  a.cb.service = &reported;
  EXPECT_EQ(sys_hook_first_flag(a, m).value, 0);
  a.slots[4].state = AnimSlotState::Halted;
  EXPECT_EQ(sys_hook_flag_read(a, m, 4).value, 1);
  EXPECT_EQ(sys_hook_flag_read(a, m, 3).value, 0);
  EXPECT_EQ(sys_hook_first_flag(a, m).value, 1);
  a.slots[4].state = AnimSlotState::Stopped;
  a.slots[10].state = AnimSlotState::Running;  // past the limit: not counted
  EXPECT_EQ(sys_hook_first_flag(a, m).value, 0);

  // Reading an index at or past the limit is reported as fatal, and the callback's answer decides
  // the result. None means the callback came back from a fatal report, which becomes
  // FatalCallbackReturned; another error, such as ExitRequested below, is passed on.
  a.cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
    static_cast<std::vector<uint32_t>*>(ctx)->push_back(d.payload.u32(0));
    return Error::None;
  };
  EXPECT_EQ(sys_hook_flag_read(a, m, 10).error, Error::FatalCallbackReturned);
  a.cb.error = [](void* ctx, const AnimSysDiagnostic& d) {
    static_cast<std::vector<uint32_t>*>(ctx)->push_back(d.payload.u32(0));
    return Error::ExitRequested;
  };
  EXPECT_EQ(sys_hook_flag_read(a, m, 400).error, Error::ExitRequested);
  EXPECT_EQ(reported, (std::vector<uint32_t>{10, 400}));
}

TEST(SysHooks, GameDiagnosticsThroughThePlatformContext) {
  // A null context is refused before the diagnostic is looked at.
  EXPECT_EQ(game_diag_report(nullptr, GameDiagnostic{}), Error::UnboundOperation);
  testing::MemoryConsole con;
  PlatformContext p;
  p.console = &con.console;
  const GameDiagHook hook = game_diag_hook(p);
  GameDiagnostic d;
  d.kind = 5;
  d.payload = DiagPayload::values({4000, 200});
  EXPECT_EQ(hook.report(hook.ctx, d), Error::None);
  EXPECT_EQ(con.err(), "*WARNING*(nelvista:nelvista_load_heap:456): Invalid heap load: 4000+200\n");
}

TEST(SysHooks, PlatformAsksTheVmForFlagAndScriptName) {
  std::vector<uint8_t> image(64, 0);
  static FlagMaskTable masks = kFlagMasksDefault;
  masks.masks[kFlagGame] = 0x0040;
  VmMemory m;
  m.image = image.data();
  m.size = image.size();
  m.layout = &kLayoutVorimel;
  m.profile = &kProfileTesparole;
  m.masks = &masks;
  PlatformContext p;
  p.game_flag = {&m, vm_platform_test_game_flag, vm_platform_script_name};
  std::string_view name;
  bool set = true;
  // The hooks are already bound here, yet the service refuses until the context is marked as
  // attached.
  EXPECT_EQ(platform_svc_get_script_name(p, &name), Error::AppPolicyNotBound);  // detached
  platform_context_set_attached(p, true);
  // Ten bytes are the nine characters and their NUL, which ends the name.
  std::memcpy(image.data(), "START.MES", 10);
  ASSERT_EQ(platform_svc_get_script_name(p, &name), Error::None);
  EXPECT_EQ(name, "START.MES");
  // The flags variable is not in this small image: the error sticks.
  EXPECT_EQ(platform_svc_test_game_flag(p, &set), Error::OutOfBounds);
  // It began as true, so a failed query clears the answer.
  EXPECT_FALSE(set);
  // The same request succeeded above on the same image. It fails now because the context keeps the
  // first error and returns it again.
  EXPECT_EQ(platform_svc_get_script_name(p, &name), Error::OutOfBounds);
}

// The search for the NUL stops at the image's size, here after 8 bytes, and reports the string as
// unterminated. With size 0 there is no first byte to read, which is a different error.
TEST(SysHooks, ScriptNameWithoutNulIsRefused) {
  std::vector<uint8_t> image(8, 'A');
  VmMemory m;
  m.image = image.data();
  m.size = image.size();
  std::string_view name;
  EXPECT_EQ(vm_platform_script_name(&m, &name), Error::UnterminatedString);
  m.size = 0;
  EXPECT_EQ(vm_platform_script_name(&m, &name), Error::OutOfBounds);
}

}  // namespace
}  // namespace kz3
