// poll_session.h: a created Session with an Engine attached by hand to a
// 640x480 window, so that the session's poll hook runs as in a game: the
// setting of the poll hook benchmark and of the VM loop's poll variant.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kz3/session.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "session/session.h"
#include "runtime/session_hooks.h"

namespace kz3::bench {

namespace fs = std::filesystem;

inline void no_engine_op(kz3::Engine&) {}
inline kz3::Error no_present(kz3::Engine&) { return kz3::Error::None; }
inline void no_latch(kz3::GameDriverState&) {}
// Clears the flag as well as returning None, so that a caller reading it finds no menu opened.
inline kz3::Error no_menu(kz3::GameDriverState&, bool* opened) {
  *opened = false;
  return kz3::Error::None;
}
// The entries are positional, so their order must follow the members of EngineServiceOps.
inline const kz3::EngineServiceOps kServices = {no_engine_op, no_engine_op, no_present, no_latch,
                                         no_menu};

// A created Session with an Engine attached by hand to a 640x480 window.
struct PollHookSession {
  // Stays empty until the temporary folder exists, which tells the destructor whether there is a
  // tree to remove.
  std::string root;
  Bkz3Session* handle = nullptr;
  // Held by value here while the session gets just a pointer to it, so the session must be
  // detached before this struct goes away.
  kz3::Engine engine;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // Set by the constructor's last step alone; an early return leaves it false, and callers must
  // check it before using the session.
  bool ok = false;

  PollHookSession() {
    std::string tmpl = (fs::temp_directory_path() / "kz3-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the writable data() pointer.
    if (!mkdtemp(tmpl.data())) return;
    // realpath resolves symbolic links and allocates its result, which free releases; if it fails,
    // the unresolved path is used and free(nullptr) does nothing.
    char* real = realpath(tmpl.c_str(), nullptr);
    root = real ? real : tmpl;
    free(real);
    for (const char* d : {"game", "save", "res", "log"}) fs::create_directories(root + "/" + d);
    // The config takes raw pointers into these strings, so they need names that last through the
    // create call.
    const std::string game = root + "/game", save = root + "/save", res = root + "/res",
                      log = root + "/log/kz3.log";
    SessionCreateConfig c{};
    c.size = sizeof c;
    c.abi_version = BKZ3_IOS_ABI_VERSION;
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.resource_dir = res.c_str();
    c.log_path = log.c_str();
    c.profile = "vexa";
    if (bkz3_ios_session_create(&c, &handle) != 0) return;
    if (kz3::platform_init_subsystems(kz3::kPlatformInitVideo) != 0) return;
    window = kz3::platform_create_window("bench", 0, 0, 640, 480, 0);
    renderer = window ? kz3::platform_create_renderer(window, -1, 0) : nullptr;
    if (!renderer || kz3::platform_set_logical_size(renderer, 640, 480) != 0) return;
    engine.gfx.window = window;
    engine.gfx.renderer = renderer;
    engine.gfx.window_id = kz3::platform_get_window_id(window);
    engine.gfx.screen_width = 640;
    engine.gfx.screen_height = 480;
    engine.services = &kServices;
    kz3::Session& s = *kz3::session_from_handle(handle);
    s.engine = &engine;
    s.state = kz3::SessionState::Running;
    // One trial pass through the hook: the fixture counts as usable only if that returns None.
    ok = kz3::session_poll_hook(s) == kz3::Error::None;
  }
  // Runs after an early return from the constructor too, since the object still counts as
  // constructed; hence the null checks.
  ~PollHookSession() {
    if (handle) {
      // Detached first, so that destroying the session cannot reach the engine member.
      kz3::session_from_handle(handle)->engine = nullptr;
      bkz3_ios_session_destroy(handle);
    }
    // The renderer was created on the window, so it goes before it.
    if (renderer) kz3::platform_destroy_renderer(renderer);
    if (window) kz3::platform_destroy_window(window);
    kz3::platform_shutdown_presentation();
    kz3::platform_quit_subsystems(kz3::kPlatformInitVideo);
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

}  // namespace kz3::bench
