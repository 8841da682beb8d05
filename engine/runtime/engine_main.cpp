// runtime/engine_main.cpp: the body of the engine thread. It gives the engine an
// output stream into the runtime log, opens the save folder, resets the
// presentation facade, chooses between the special runtimes and the normal
// path, runs the internal command line and the Engine (again after a
// restart request), turns the outcome into an exit status or an error, and
// restores everything it changed on every way out.
#define SDL_MAIN_HANDLED
#include "runtime/engine_main.h"

#include <SDL_main.h>
#include <SDL_thread.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/ini.h"
#include "rows/profile_table.h"
#include "platform/platform.h"
#include "core/buffer.h"
#include "games/map/map.h"
#include "runtime/campaign_trace.h"
#include "runtime/session_hooks.h"
#include "runtime/special_runtime.h"
#include "session/session_seams.h"

namespace kz3 {
namespace {

constexpr size_t kVmMemoryBytes = 8531572;
constexpr size_t kIvraSettingsMaxBytes = 1048576;
constexpr int32_t kMessageCwdRestoreFailed = -3;

std::string_view text_of(const OwnedBytes& b) { return b.text(); }

// What every way out of engine main releases.
struct MainResources {
  Session& s;
  OwnedText cwd;
  int32_t save_dir = -1;
  int32_t ini_dir = -1;  // the folder the command line reads its INI files in
  FILE* log = nullptr;
  bool facade_touched = false;
};

Result<OwnedText> read_cwd(Allocator a) {
  size_t size = 4096;
  for (;;) {
    Result<OwnedBytes> buf = OwnedBytes::make(a, size);
    if (!buf.ok()) return buf.error;
    char* p = reinterpret_cast<char*>(buf.value.data());
    if (::getcwd(p, size)) {
      const size_t n = std::strlen(p);
      return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(p), n}, true);
    }
    if (errno == ERANGE && size < (SIZE_MAX / 4)) {
      size *= 2;
      continue;
    }
    return errno == ENOENT ? Error::CurrentWorkingDirectoryUnlinked : Error::Unexpected;
  }
}

void chdir_back(MainResources& r) {
  if (r.cwd.empty()) return;
  if (::chdir(reinterpret_cast<const char*>(r.cwd.data())) != 0) {
    const Error e = error_from_errno(errno);
    session_post_message(r.s, kMessageCwdRestoreFailed, error_name(e));
  }
}

ssize_t log_stream_write(void* cookie, const char* buf, size_t size) {
  const int n = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int w = session_stdout_write(cookie, buf, n);
  if (w < 0) {
    errno = EIO;
    return -1;
  }
  return w;
}

FILE* open_log_stream(Session& s) {
  cookie_io_functions_t io{};
  io.write = log_stream_write;
  FILE* f = fopencookie(&s, "w", io);
  if (!f) return nullptr;
  if (setvbuf(f, nullptr, _IONBF, 0) != 0) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// The clean-up shared by every way out; answers the result unchanged.
EngineMainResult finish(MainResources& r, EngineMainResult result) {
  if (r.facade_touched) {
    platform_set_present_hooks(nullptr, nullptr, nullptr);
    platform_set_window_listener(nullptr, nullptr);
    platform_shutdown_presentation();
  }
  if (r.log) fclose(r.log);
  r.log = nullptr;
  if (r.save_dir >= 0) ::close(r.save_dir);
  r.save_dir = -1;
  if (r.ini_dir >= 0) ::close(r.ini_dir);
  r.ini_dir = -1;
  chdir_back(r);
  r.cwd.reset();
  // The engine thread is not one of SDL's: its SDL thread-local data (the
  // error text among it) would otherwise outlive the thread.
  SDL_TLSCleanup();
  return result;
}


// A profile of a special runtime: the runtime's own launch and loop. A stop
// the host asked for is no failure, whenever it came.
EngineMainResult run_special(MainResources& r) {
  EngineMainResult result = engine_run_special(r.s);
  if (result.error == Error::HostStopRequested) result = {0, Error::None};
  return finish(r, result);
}

void record_error(HostInterface& h, HostErrorSlot& slot, Error e, HostErrorKind kind) {
  HostLock lock(h.exit.exit_mutex);
  if (slot.set) return;
  slot = {e, kind, 1};
}

struct ExitRead {
  bool set = false;
  uint32_t status = 0;
};
ExitRead read_exit(HostInterface& h) {
  HostLock lock(h.exit.exit_mutex);
  return {h.exit.exit_status_set != 0, h.exit.exit_status};
}

HostInterface* make_host(Session& s, MainResources& r, Error* err) {
  const Allocator a = s.allocator;
  HostInterface* h = allocator_new<HostInterface>(a, a);
  if (!h) {
    *err = Error::OutOfMemory;
    return nullptr;
  }
  const std::string_view res = text_of(s.resource_dir);
  Result<OwnedText> res_copy =
      OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(res.data()), res.size()}, true);
  Result<OwnedText> id_copy = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(kEngineBuildId.data()), kEngineBuildId.size()}, true);
  if (!res_copy.ok() || !id_copy.ok()) {
    allocator_delete(a, h);
    *err = Error::OutOfMemory;
    return nullptr;
  }
  h->resource_dir_copy = std::move(res_copy.value);
  h->build_id_copy = std::move(id_copy.value);
  h->resource_dir = h->resource_dir_copy.text();
  h->build_id = h->build_id_copy.text();
  h->stdout_stream = r.log;
  h->stderr_stream = r.log;
  h->streams_valid = 1;
  h->process_ops = kProcessOps;
  h->session = &s;
  h->hooks = kSessionHostHooks;
  h->hooks_enabled = 1;
  h->translation_font_path = text_of(s.translation_font_path);
  h->save_dir = r.save_dir;
  h->save_dir_valid = 1;
  {
    HostLock lock(s.mutex);
    h->text_scale = s.text_scale;
  }

  h->output.allocator = a;
  h->output.out = r.log;
  h->output.err = r.log;
  h->output.fatal_report = {&s, session_report_fatal_void, 1};
  h->output.exit_hook = {&h->exit, session_exit_hook};
  h->movie_diag = {h, movie_diag_report};

  ConfigLoader& loader = h->config_loader();
  h->options.diag_hook = {&loader, cfg_handler_cb};
  h->game_profile.allocator = a;
  loader.allocator = a;
  loader.options = &h->options;
  loader.profile = &h->game_profile;
  loader.console = &h->output;
  loader.version = h->build_id;

  h->result_sink = {&h->output, h, {&h->exit, session_exit_hook_unchecked}};
  h->file_read_context.allocator = a;
  h->file_read_context.warn_sink = {&h->output, &loader, config_loader_set_sticky_cb};
  h->file_read_context.warn = file_read_warn;
  // The command line reads only beneath the folder it changes into (inside
  // the game folder): no link out of it, no FIFO or device under an INI
  // file's name.
  h->file_read_context.root_dir = r.ini_dir;
  h->file_read_context.confined = 1;
  return h;
}

}  // namespace

// The tool's own list when the Session holds one; else the program's name,
// the profile, the font and the positional argument: the configuration path
// when given, else the game root.
size_t engine_main_args(const Session& s, std::string_view (&args)[kSessionMainArgsMax]) {
  size_t n = 0;
  if (s.main_arg_count != 0) {
    std::string_view rest = s.main_args.text();
    while (n < s.main_arg_count && n < kSessionMainArgsMax && !rest.empty()) {
      const size_t end = rest.find('\0');
      args[n++] = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return n;
  }
  args[n++] = "bkz3-ios";
  args[n++] = "--game";
  args[n++] = text_of(s.profile);
  const std::string_view font = !s.custom_font_path.empty() ? text_of(s.custom_font_path)
                                                            : text_of(s.font_path);
  if (!font.empty()) {
    args[n++] = "--font";
    args[n++] = font;
  }
  args[n++] = !s.config_path.empty() ? text_of(s.config_path) : text_of(s.game_root);
  return n;
}

namespace {

// The font given on the command line must resolve inside the places a font
// may come from.
Error check_font_option(Session& s, HostInterface& h) {
  const OwnedText& font = h.options.font_path;
  if (!text_present(font)) return Error::None;
  Result<OwnedBytes> real =
      session_real_path(s.allocator, reinterpret_cast<const char*>(font.data()), ErrnoUse::File);
  if (!real.ok()) return real.error;
  const std::string_view p = real.value.text();
  const bool ok = session_font_path_allowed(p, &s) ||
                  session_path_inside_root(p, text_of(s.game_root)) ||
                  session_path_inside_root(p, text_of(s.resource_dir));
  return ok ? Error::None : Error::FontPathRejected;
}

// ivra keeps its volume settings in a KZ3WIN.INI of the save folder.
Error load_save_ini_volume(Session& s, HostInterface& h) {
  const Allocator a = s.allocator;
  Result<OwnedText> name = dir_find_any_case(a, h.save_dir, "KZ3WIN.INI");
  if (!name.ok()) return name.error;
  if (name.value.empty()) return Error::None;
  Result<OwnedBytes> bytes = file_read_at(a, h.save_dir, name.value.text(), kIvraSettingsMaxBytes);
  if (!bytes.ok()) return bytes.error == Error::FileNotFound ? Error::None : bytes.error;
  IniVolumeContext ctx{&h.options, Error::None};
  const IniParseResult p = ini_parse_text(bytes.value.text(), ini_value_volume, &ctx);
  if (p.error != Error::None) return p.error;
  return ctx.error;
}

struct EngineParts {
  Engine* engine = nullptr;
  GameDriverState* driver = nullptr;
  uint8_t* vm_memory = nullptr;
  MapState* map = nullptr;
};

void free_engine_parts(Allocator a, EngineParts& p) {
  map_state_destroy(p.map);
  if (p.vm_memory) allocator_free(a, p.vm_memory, kVmMemoryBytes, 8);
  allocator_delete(a, p.driver);
  allocator_delete(a, p.engine);
  p = {};
}

Result<EngineParts> allocate_engine(Allocator a, GameId game) {
  EngineParts p;
  p.engine = allocator_new<Engine>(a);
  if (!p.engine) return Error::OutOfMemory;
  if (!game_has_descriptor(game)) {
    free_engine_parts(a, p);
    return Error::UnsupportedGame;
  }
  p.driver = allocator_new<GameDriverState>(a);
  // A game touches a small part of it: in a new process the rest is never
  // backed.
  p.vm_memory = static_cast<uint8_t*>(allocator_alloc_cleared(a, kVmMemoryBytes, 8));
  p.map = map_state_create(a);
  if (!p.driver || !p.vm_memory || !p.map) {
    free_engine_parts(a, p);
    return Error::OutOfMemory;
  }
  p.driver->allocator = a;
  p.driver->game = game;
  p.driver->bound_state = 0;
  return p;
}

void fill_engine(Session& s, HostInterface& h, EngineParts& p, GameId game) {
  Engine& e = *p.engine;
  e.allocator = h.allocator;
  e.options = &h.options;
  e.resource_dir = h.resource_dir;
  e.translation_font_path = h.translation_font_path;
  e.session = &s;
  e.host = h.hooks;
  e.host_enabled = h.hooks_enabled;
  e.run_config = &h.run_config;
  e.output = &h.output;
  e.host_interface = &h;
  e.exit_hook = h.output.exit_hook;
  e.movie_diag = h.movie_diag;
  e.text_scale = h.text_scale;
  e.save_dir = h.save_dir;
  e.save_dir_valid = h.save_dir_valid;
  e.loader_flag = h.loader_flag;
  e.host_flag = h.host_flag;
  e.driver_state = p.driver;
  e.vm_memory = p.vm_memory;
  e.vm_memory_size = kVmMemoryBytes;
  e.map = p.map;
  e.game = game;
  e.trace.allocator = h.allocator;
}

// Results of a run under the rules of the exit record: a recorded exit
// status wins over the run's unwinding error, a teardown error over both.
EngineMainResult run_outcome(HostInterface& h, const EngineRunResult& run, Error teardown) {
  HostLock lock(h.exit.exit_mutex);
  const bool x = h.exit.exit_status_set != 0;
  auto record = [&](HostErrorSlot& slot, Error code) {
    if (!slot.set) slot = {code, HostErrorKind::Run, 1};
  };
  if (x && teardown == Error::None) return {h.exit.exit_status, Error::None};
  if (x) {
    record(h.second_error, teardown);
    record(h.first_error, teardown);
    return {0, teardown};
  }
  if (run.error != Error::None) {
    if (teardown != Error::None) record(h.second_error, teardown);
    record(h.first_error, run.error);
    return {0, run.error};
  }
  if (teardown != Error::None) {
    record(h.first_error, teardown);
    return {0, teardown};
  }
  return {run.value, Error::None};
}

// One run of the normal path. `restart` is set when the game asked to run
// again.
EngineMainResult run_normal_once(MainResources& r, bool* restart) {
  Session& s = r.s;
  *restart = false;
  {
    HostLock lock(s.mutex);
    if (s.stop_requested) return {0, Error::None};
  }
  const std::string_view res = text_of(s.resource_dir);
  if (res.empty() || res[0] != '/') return {0, Error::ResourceDirectoryNotAbsolute};

  Error err = Error::None;
  HostInterface* h = make_host(s, r, &err);
  if (!h) return {0, err};

  std::string_view args[kSessionMainArgsMax];
  const size_t count = engine_main_args(s, args);
  if (h->state() != HostInterfaceState::New) {
    (void)engine_shutdown(h);
    return {0, Error::ApplicationAlreadyStarted};
  }
  h->set_state(HostInterfaceState::CommandLine);
  // The options start from their defaults, which refuse the experimental
  // games; only a tool's seam admits them for this session.
  {
    HostLock lock(s.mutex);
    h->options.experimental_games = s.main_experimental_games;
  }
  Result<MainResult> m =
      main(std::span<const std::string_view>(args, count), h->config_loader(),
           h->file_read_context, h->process_ops);

  // Ends the run with an error of the command line or the configuration.
  auto fail_configured = [&](Error e, HostErrorKind kind) -> EngineMainResult {
    record_error(*h, h->first_error, e, kind);
    engine_failure_text(h->output, e);
    const Error down = engine_shutdown(h);
    if (down != Error::None) session_post_message(s, kMessageFatal, error_name(down));
    return {0, e};
  };

  if (!m.ok()) {
    const ExitRead x = read_exit(*h);
    if (x.set) {
      h->set_state(HostInterfaceState::Finished);
      (void)engine_shutdown(h);
      return {x.status, Error::None};
    }
    return fail_configured(m.error, HostErrorKind::CommandLine);
  }
  if (!m.value.configured) {
    const ExitRead x = read_exit(*h);
    h->set_state(HostInterfaceState::Finished);
    (void)engine_shutdown(h);
    return {x.set ? x.status : 0, Error::None};
  }
  h->run_config = std::move(m.value.config);
  h->run_config_valid = 1;
  if (Error e = config_loader_sticky(h->config_loader()); e != Error::None)
    return fail_configured(e, HostErrorKind::CommandLine);
  h->set_state(HostInterfaceState::Configured);

  if (Error e = check_font_option(s, *h); e != Error::None)
    return fail_configured(e, HostErrorKind::SetUp);

  const std::optional<GameId> game = h->options.runtime_game;
  const GameDescriptor* row = game ? game_descriptor(*game) : nullptr;
  if (row && row->volume_from_save_ini) {
    if (Error e = load_save_ini_volume(s, *h); e != Error::None)
      return fail_configured(e, HostErrorKind::SetUp);
  }

  h->options.debugger_switches = {0, 0};
  h->options.controller_enabled = 0;
  if (row && row->controller_ui) h->options.controller_ui = 1;
  h->run_config.restart.restart_hook = {&s, session_request_restart, 1};

  if (h->state() != HostInterfaceState::Configured)
    return fail_configured(Error::ApplicationNotPrepared, HostErrorKind::SetUp);
  if (!game) return fail_configured(Error::RuntimeGameNotSelected, HostErrorKind::SetUp);
  (void)game_surface_size(*game);  // every game has a configuration (maybe empty)

  Result<EngineParts> parts = allocate_engine(h->allocator, *game);
  if (!parts.ok()) return fail_configured(parts.error, HostErrorKind::SetUp);
  fill_engine(s, *h, parts.value, *game);
  Engine& e = *parts.value.engine;
  campaign_trace_open(e.trace, h->output, r.save_dir, text_of(s.save_root),
                      text_of(s.log_path));

  h->engine = &e;
  h->set_state(HostInterfaceState::EngineRunning);
  const EngineRunResult run = engine_instance_run(e, h->run_config.start_in_debugger);
  const Error teardown = engine_instance_teardown(e);
  h->set_state(HostInterfaceState::Finished);

  EngineMainResult result = run_outcome(*h, run, teardown);
  if (result.error != Error::None && result.error != Error::HostStopRequested &&
      result.error != Error::HostRestartRequested) {
    session_state_capture().fatal_state_report(s);
    engine_failure_text(h->output, result.error);
  }

  s.engine = nullptr;
  {
    HostLock lock(s.mutex);
    s.surface_handle = nullptr;
    s.window_id = 0;
  }
  if (Error down = engine_shutdown(h); down != Error::None) {
    session_post_message(s, kMessageFatal, error_name(down));
    return {0, down};
  }

  if (result.error == Error::HostRestartRequested) {
    HostLock lock(s.mutex);
    if (s.restart_requested) {
      s.restart_requested = 0;
      s.input_count = 0;
      std::memset(s.key_states, 0, sizeof s.key_states);
      s.state = SessionState::Booting;
      session_mark_poll_pending(s);
      *restart = true;
    }
  }
  return result;
}

}  // namespace

bool engine_profile_is_special(std::string_view profile) {
  const ProfileRow* row = profile_find(profile);
  return row && row->runtime != ProfileRuntime::None;
}

Error engine_shutdown(HostInterface* h) {
  if (!h) return Error::None;
  const Allocator a = h->allocator;
  Error result = Error::None;
  if (h->state() != HostInterfaceState::Deinitialized) {
    if (Engine* e = h->engine) {
      result = engine_instance_teardown(*e);
      GameDriverState* d = e->driver_state;
      if (!d || d->bound_state == 0 || d->bound_state == 5) {
        campaign_trace_close(e->trace);
        if (e->vm_memory) allocator_free(a, e->vm_memory, kVmMemoryBytes, 8);
        map_state_destroy(e->map);
        allocator_delete(a, d);
        allocator_delete(a, e);
      } else {
        // Code still reachable through the driver's hooks could touch a
        // freed Engine: it stays allocated for the rest of the process.
        result = Error::GameStillConstructed;
      }
      if (result != Error::None) {
        HostLock lock(h->exit.exit_mutex);
        if (!h->second_error.set)
          h->second_error = {result, static_cast<HostErrorKind>(h->exit.run_state), 1};
      }
      h->engine = nullptr;
    }
    if (h->run_config_valid) {
      main_free_config(h->run_config);
      main_free_argv(h->run_config.restart);
      h->run_config_valid = 0;
    }
    h->build_id_copy.reset();
    h->resource_dir_copy.reset();
    h->set_state(HostInterfaceState::Deinitialized);
  }
  allocator_delete(a, h);
  return result;
}

EngineMainResult engine_main(Session& s) {
  MainResources r{s, {}, -1, -1, nullptr, false};
  Result<OwnedText> cwd = read_cwd(s.allocator);
  if (!cwd.ok()) return {0, cwd.error};
  r.cwd = std::move(cwd.value);

  r.save_dir = ::open(reinterpret_cast<const char*>(s.save_root.data()),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r.save_dir < 0) {
    const Error e = error_from_errno(errno);
    return finish(r, {0, e});
  }

  {
    // The folder the command line changes into: the configuration file's,
    // else the game folder.
    const std::string_view cfg = text_of(s.config_path);
    std::string_view dir = cfg.empty() ? text_of(s.game_root) : cfg.substr(0, cfg.rfind('/'));
    if (dir.empty()) dir = "/";
    Result<OwnedText> copy = OwnedBytes::copy_of(
        s.allocator, {reinterpret_cast<const uint8_t*>(dir.data()), dir.size()}, true);
    if (!copy.ok()) return finish(r, {0, copy.error});
    r.ini_dir = ::open(reinterpret_cast<const char*>(copy.value.data()),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r.ini_dir < 0) return finish(r, {0, error_from_errno(errno)});
  }

  // A log folder that cannot be written falls back to the cache log.
  const bool probe = session_log_write(s, "", 0) || session_log_use_fallback(s);
  r.log = probe ? open_log_stream(s) : nullptr;
  if (!r.log) return finish(r, {0, Error::LogOpenFailed});

  SDL_SetMainReady();
  r.facade_touched = true;
  platform_shutdown_presentation();

  uint8_t virtual_mouse = 0;
  uint32_t view_mode = 0;
  {
    HostLock lock(s.mutex);
    virtual_mouse = s.virtual_mouse;
    view_mode = s.rendering.applied_settings.view_mode;
  }
  platform_set_virtual_mouse_active(virtual_mouse);
  if (platform_set_screen_filter(static_cast<int32_t>(view_mode)) != 0)
    return finish(r, {0, Error::NativeRenderingResetFailed});

  // A tool's own argument list always runs the normal path.
  if (s.main_arg_count == 0 && engine_profile_is_special(text_of(s.profile)))
    return run_special(r);

  for (;;) {
    bool restart = false;
    const EngineMainResult result = run_normal_once(r, &restart);
    if (restart) {
      chdir_back(r);
      continue;
    }
    if (result.error == Error::HostStopRequested) return finish(r, {0, Error::None});
    return finish(r, result);
  }
}

Error movie_diag_report(void* host, const MovieDiagnostic& d) {
  auto* h = static_cast<HostInterface*>(host);
  Engine* e = h ? h->engine : nullptr;
  if (!e || !e->output) return Error::MovieEngineNotConstructed;
  return movie_diag_print(*e->output, e->movie_sticky, d);
}

}  // namespace kz3
