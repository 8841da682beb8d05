// plugin/host_create.cpp: plug-in slot 2. Turns the host's create record into an
// engine session: checks and creates the folders, chooses the cache,
// resource and log locations, settles the profile (detecting the game when
// the host names none), seeds the save folder, configures the platform
// layer, binds SDL's Java glue and creates the session and its wrapper.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "plugin/detect/detect.h"
#include "plugin/host_path.h"
#include "plugin/host_seams.h"
#include "plugin/host_session.h"
#include "plugin/host_text.h"
#include "plugin/host_wire.h"
#include "plugin/save_folder.h"
#include "plugin/sdl_jni.h"
#include "session/session.h"

namespace kz3 {
namespace {

void host_log(const HostCallbacks* cb, HostLogLevel level, const char* text) {
  if (cb && cb->log) cb->log(cb->user, static_cast<int32_t>(level), "kz3", text);
}

bool has_text(const char* s) { return s && s[0] != '\0'; }

// Each missing component below the nearest existing ancestor of `path`,
// appended to that ancestor's real path. Lets the log path be judged by
// where it would really land before anything is created for it.
std::string real_location(const std::string& path) {
  std::string existing = path;
  std::string rest;
  struct stat st;
  while (!existing.empty() && lstat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string leaf = existing.substr(slash + 1);
    if (!leaf.empty() && leaf != ".") rest = "/" + leaf + rest;
    existing.resize(slash);
  }
  if (existing.empty()) existing = "/";
  char real[PATH_MAX];
  if (!::realpath(existing.c_str(), real)) return {};
  std::string out = real;
  if (out == "/" && !rest.empty()) return rest;
  return out + rest;
}

// Where a path would land once its missing folders are made: real_location
// with "." and ".." of the missing part taken lexically (nothing there can
// be a link yet). Lets every path rule be judged before anything is made.
std::string would_be(const std::string& path) {
  const std::string real = real_location(path);
  if (real.empty() || real[0] != '/') return {};
  std::vector<std::string_view> parts;
  const std::string_view view(real);
  for (size_t at = 1; at <= view.size();) {
    size_t slash = view.find('/', at);
    if (slash == std::string_view::npos) slash = view.size();
    const std::string_view part = view.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// Makes (or opens) each folder of `rest` beneath `dir` one component at a
// time, never following a link: the library's own folders (the cache and
// its log and resource folders) must not lead anywhere else.
HostFd make_own_folders(int dir, std::string_view rest) {
  HostFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (size_t at = 0; cur.valid() && at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string_view::npos) slash = rest.size();
    const std::string part(rest.substr(at, slash - at));
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return HostFd();
    if (::mkdirat(cur.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return HostFd();
    cur = HostFd(::openat(cur.get(), part.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return cur;
}

// Makes the folder `path` whose would-be location is `where`: the existing
// part is the host's (its links are its choice), every folder below it is
// made and opened without following a link. Answers its handle.
HostFd make_folder(const std::string& where) {
  if (where.empty()) return HostFd();
  std::string existing = where;
  struct stat st;
  while (existing.size() > 1 && ::stat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.rfind('/');
    existing.resize(slash == 0 ? 1 : slash);
  }
  const HostFd base(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return HostFd();
  const std::string_view rest = std::string_view(where).substr(existing.size());
  return make_own_folders(base.get(), rest);
}

// The session interface's folder rules, judged on the would-be locations so
// that a refusal leaves nothing behind in the game or save folder.
bool folders_allowed(const std::string& game, const std::string& save,
                     const std::string& resources, const std::string& log) {
  return !(host_path_is_within(game, save) || host_path_is_within(save, game) ||
           host_path_is_within(log, game) || host_path_is_within(log, save) ||
           host_path_is_within(resources, game) || host_path_is_within(game, resources));
}

// Guards an engine session until the wrapper owns it: an exception on the
// way out of create destroys it, so the one-session slot is not stranded.
struct EngineGuard {
  Bkz3Session* session = nullptr;
  bool log_callback_set = false;
  ~EngineGuard() {
    if (log_callback_set) host_platform().set_log_callback(nullptr, nullptr);
    if (session) (void)bkz3_ios_session_destroy(session);
  }
};

HostPluginSession* create_body(const HostCreateInfo* info, const HostCallbacks* cb) {
  if (!info) return nullptr;
  if (!info->game_root || !host_path_check(info->game_root, true, true)) {
    host_log(cb, HostLogLevel::Error, "Rejected invalid or symlinked game_root.");
    return nullptr;
  }
  if (!info->save_root || !host_path_check(info->save_root, false, true)) {
    host_log(cb, HostLogLevel::Error, "Rejected invalid or symlinked save_root.");
    return nullptr;
  }
  const std::string game = host_canonical_path(info->game_root);

  // Every location is settled first and judged by the session's rules;
  // only then is anything made.
  const std::string save = would_be(info->save_root);
  // The default cache folder beside the save folder is the library's own
  // from its name down; a host's cache root is the host's choice.
  const bool own_cache = !has_text(info->cache_root);
  const std::string cache_parent = own_cache ? would_be(std::string(info->save_root) + "/..")
                                             : std::string();
  const std::string cache =
      own_cache ? (cache_parent.empty() ? std::string()
                                        : (cache_parent == "/" ? "" : cache_parent) + "/cache_kz3")
                : would_be(info->cache_root);
  std::string resources;
  const std::string up_two =
      has_text(info->resource_base) ? std::string(info->resource_base) + "/../../KZ3Resources"
                                    : std::string();
  if (has_text(info->resource_dir) && host_has_resource_fonts(info->resource_dir))
    resources = info->resource_dir;
  else if (!up_two.empty() && host_has_resource_fonts(up_two))
    resources = up_two;
  else if (has_text(info->resource_dir))
    resources = info->resource_dir;
  else if (has_text(info->resource_base))
    resources = info->resource_base;
  const bool own_resources = resources.empty();
  resources = own_resources ? cache + "/kz3_resources" : would_be(resources);

  const char* request = info->request;
  const std::string default_log = cache + "/kz3_logs/kz3_runtime.log";
  std::string log_path =
      host_request_log_path(host_request_string(request, "log_path"), cache, resources);
  if (log_path.empty()) log_path = default_log;

  std::string profile;
  if (info->profile && host_is_known_profile(info->profile))
    profile = info->profile;
  else if (has_text(request))
    profile = host_request_string(request, "profile");
  else if (info->profile)
    profile = info->profile;
  if (!host_is_known_profile(profile)) {
    DetectionResult detected;
    if (host_detect_game(game, &detected) == Error::OutOfMemory) throw std::bad_alloc();
    profile = detected.profile;
  }
  if (!host_is_known_profile(profile)) {
    host_log(cb, HostLogLevel::Error,
             "KZ3 profile could not be determined from INI/game files; select a "
             "compatibility profile explicitly.");
    return nullptr;
  }

  auto create_refused = [&](int32_t result) -> HostPluginSession* {
    char text[128];
    std::snprintf(text, sizeof text, "bkz3_ios_session_create failed (%d) for profile %s",
                  static_cast<int>(result), profile.c_str());
    host_log(cb, HostLogLevel::Error, text);
    return nullptr;
  };
  if (save.empty() || cache.empty() || resources.empty() ||
      !folders_allowed(game, save, resources, log_path))
    return create_refused(BKZ3_SESSION_PATH_REJECTED);

  {
    const HostFd made = make_folder(save);
    if (!made.valid() || !host_path_check(info->save_root, true, true)) {
      struct stat st;
      host_log(cb, HostLogLevel::Error,
               ::lstat(info->save_root, &st) != 0
                   ? "Rejected save_root: it could not be created."
                   : "Rejected symlinked save_root after creation.");
      return nullptr;
    }
  }
  // The cache and its folders are the library's own: a link planted at any
  // of them is refused, not followed.
  HostFd cache_fd;
  if (own_cache) {
    const HostFd parent(::open(cache_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.valid()) cache_fd = make_own_folders(parent.get(), "cache_kz3");
  } else {
    cache_fd = make_folder(cache);
  }
  const HostFd logs_fd = cache_fd.valid() ? make_own_folders(cache_fd.get(), "kz3_logs")
                                          : HostFd();
  if (!logs_fd.valid()) {
    host_log(cb, HostLogLevel::Error, "Rejected symlinked or unwritable cache folder.");
    return nullptr;
  }
  if (own_resources)
    (void)make_own_folders(cache_fd.get(), "kz3_resources");
  else
    (void)make_folder(resources);
  if (log_path != default_log) {
    // A requested log whose folder cannot be written falls back to the
    // cache log rather than ending the session.
    const size_t slash = log_path.rfind('/');
    const HostFd folder = make_folder(log_path.substr(0, slash));
    if (!folder.valid() || ::faccessat(folder.get(), ".", W_OK, 0) != 0 ||
        (::faccessat(folder.get(), log_path.c_str() + slash + 1, F_OK, 0) == 0 &&
         ::faccessat(folder.get(), log_path.c_str() + slash + 1, W_OK, 0) != 0))
      log_path = default_log;
  }
  host_prepare_save_folder(game, save, profile);

  std::string config = host_request_string(request, "configuration_path");
  if (!config.empty())
    config = host_path_check(config, true, false) ? host_canonical_path(config) : std::string();
  if (config.empty()) {
    const std::string name = host_request_string(request, "configuration_name");
    std::string resolved;
    bool link_met = false;
    if (!name.empty() && host_path_resolve(game, name, &resolved, &link_met))
      config = host_canonical_path(game + "/" + resolved);
  }

  const std::string custom_font = host_request_string(request, "custom_font_path");
  const std::string policy = host_ascii_lower(host_request_string(request, "custom_font_policy"));
  const bool force = policy == "force_all" || policy == "forceall" || policy == "force";
  std::string translation_font = host_request_string(request, "translation_font_path");
  const std::string font_path = host_request_string(request, "font_path");
  if (translation_font.empty() && custom_font.empty() && !font_path.empty())
    translation_font = font_path;

  float volume = 1.0f;
  if (float v = 0; host_request_master_volume(request, &v)) {
    if (v > 1.0f && v <= 100.0f) v /= 100.0f;
    volume = std::fmin(1.0f, std::fmax(0.0f, v));
  }
  bool super_resolution = false;
  (void)host_request_super_resolution(request, &super_resolution);

  const HostPlatformOps& platform = host_platform();
  EngineGuard guard;
  platform.set_user_mute(info->user_muted != 0);
  platform.set_master_volume(volume);
  platform.set_super_resolution(super_resolution ? 1 : 0);
  platform.set_presentation_mode(info->screen_filter);
  platform.set_scanlines(info->view_mode == 2 ? 1 : 0);
  if (cb && cb->log) {
    platform.set_log_callback(cb->log, cb->user);
    guard.log_callback_set = true;
  }

#ifdef __ANDROID__
  if (!host_sdl_jni_setup()) host_log(cb, HostLogLevel::Warn, "SDL JNI setup failed; SDL audio cannot start.");
#else
  // Desktop SDL audio needs no Java; the set-up still runs for a Java VM
  // that is there (the tests' stand-in), with its own messages.
  (void)host_sdl_jni_setup();
#endif

  SessionCreateConfig c{};
  c.size = sizeof(SessionCreateConfig);
  c.abi_version = bkz3_ios_abi_version();
  c.game_root = game.c_str();
  c.save_root = save.c_str();
  c.resource_dir = resources.c_str();
  c.log_path = log_path.c_str();
  c.profile = profile.c_str();
  c.config_path = config.empty() ? nullptr : config.c_str();
  c.font_path = (!custom_font.empty() || font_path.empty()) ? nullptr : font_path.c_str();
  Bkz3Session* engine = nullptr;
  const int32_t created = bkz3_ios_session_create(&c, &engine);
  if (created != 0 || !engine) {
    char text[128];
    std::snprintf(text, sizeof text, "bkz3_ios_session_create failed (%d) for profile %s",
                  static_cast<int>(created), profile.c_str());
    // The guard clears the platform's log callback on the way out.
    host_log(cb, HostLogLevel::Error, text);
    return nullptr;
  }
  guard.session = engine;
  // Each session starts the library's own log over, now or when the engine
  // falls back to it from a requested log that cannot be written: the size
  // rule only ever cuts a file the session made itself, and a session that
  // still writes the one before (in another process) keeps that file.
  if (log_path != default_log)
    (void)session_set_fallback_log(engine, default_log.c_str());
  else
    (void)session_log_start_over(engine);

  if (!custom_font.empty() || !translation_font.empty() || force) {
    const int32_t r = bkz3_ios_session_set_custom_font(
        engine, custom_font.empty() ? nullptr : custom_font.c_str(), force ? 1 : 0,
        translation_font.empty() ? nullptr : translation_font.c_str());
    if (r != 0) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "bkz3_ios_session_set_custom_font returned %d; falling back to default fonts",
                    static_cast<int>(r));
      host_log(cb, HostLogLevel::Warn, text);
    }
  }
  if (std::isfinite(info->text_scale) && info->text_scale > 0)
    (void)bkz3_ios_session_set_text_scale(engine, info->text_scale);

  std::unique_ptr<HostPluginSession> s(new (std::nothrow) HostPluginSession);
  if (!s) return nullptr;  // the guard destroys the session
  s->engine = engine;
  if (cb) s->callbacks = *cb;
  s->profile = profile;
  s->config_path = config;
  s->log_path = log_path;
  if (log_path != default_log) s->fallback_log_path = default_log;
  s->screen_filter = info->screen_filter;
  s->view_mode = info->view_mode;
  s->fps_limit = info->fps_limit;
  s->user_muted = info->user_muted != 0;
  s->master_volume = volume;
  s->rendering_pending = true;
  guard.session = nullptr;
  guard.log_callback_set = false;
  try {
    HostSessionLock lock(s->mutex);
    (void)host_apply_rendering(*s);
  } catch (...) {
    // The wrapper owns the session now; free both as destroy would.
    host_plugin_destroy(s.release());
    throw;
  }
  return s.release();
}

}  // namespace

bool host_request_master_volume(const char* text, float* out) {
  const char* p = host_request_value(text, "master_volume");
  if (!p) return false;
  if (*p == '"') ++p;
  char* end = nullptr;
  const float v = std::strtof(p, &end);
  if (end == p || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool host_request_super_resolution(const char* text, bool* out) {
  const char* p = host_request_value(text, "super_resolution");
  if (!p) return false;
  if (*p == '"') ++p;
  if (std::strncmp(p, "true", 4) == 0 || *p == '1') {
    *out = true;
    return true;
  }
  if (std::strncmp(p, "false", 5) == 0 || *p == '0') {
    *out = false;
    return true;
  }
  return false;
}

std::string host_canonical_path(const std::string& path) {
  if (path.empty()) return path;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return path;
  return real;
}

bool host_make_directories(const std::string& path) {
  if (path.empty()) return false;
  std::string built = path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (!built.empty() && built.back() != '/') built += '/';
    built += part;
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool host_has_resource_fonts(const std::string& dir) {
  for (const char* font : {"/fonts/Kosugi-Regular.ttf", "/fonts/DotGothic16-Regular.ttf"}) {
    const std::string p = dir + font;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), R_OK) != 0)
      return false;
  }
  return true;
}

bool host_path_is_within(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  return path.size() > root.size() && path.substr(0, root.size()) == root &&
         path[root.size()] == '/';
}

std::string host_request_log_path(const std::string& requested, const std::string& cache_root,
                                  const std::string& resource_dir) {
  if (requested.empty() || !host_path_check(requested, false, false)) return {};
  const size_t slash = requested.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 >= requested.size()) return {};
  // Judged where it would really land, before any folder is made: only the
  // library's own cache folder (not its resources) may hold a log the host
  // names, so that no user's file is appended to or cut.
  const std::string where = would_be(requested);
  if (where.empty() || cache_root.empty() || !host_path_is_within(where, cache_root) ||
      where == cache_root || host_path_is_within(where, resource_dir))
    return {};
  struct stat st;
  if (::lstat(where.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return {};
  return where;
}

HostPluginSession* host_plugin_create(const HostCreateInfo* info,
                                      const HostCallbacks* callbacks) noexcept {
  try {
    return create_body(info, callbacks);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kz3
