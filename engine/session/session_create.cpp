// session/session_create.cpp: creation of the one Session of the process, the font
// and text-scale setters, and the path checks they rely on. Creation
// validates every folder the host hands over, because the engine later
// confines its file access to them.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "rows/profile_table.h"
#include "session/session.h"
#include "session/session_export.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

// The longest string argument accepted, in bytes and without the terminator.
// session_path_names_itself sizes its buffer from it too, so the two limits move together.
constexpr size_t kMaxPathBytes = 4096;


// The view borrows the bytes of `b`, so it must not be used after `b` is reset, assigned or freed.
std::string_view text_of(const OwnedBytes& b) { return b.text(); }

// The bytes of `path` with trailing '/' removed.
size_t without_trailing_slashes(std::string_view path) {
  // "/a/" gives 2 and "/a" also gives 2. A path made only of slashes, or an empty one, gives 0,
  // which callers test to refuse "/".
  size_t n = path.size();
  while (n > 0 && path[n - 1] == '/') --n;
  return n;
}

// Compares whole components, so "/a/../b" is caught while "/a/..b" passes.
bool has_dotdot_component(std::string_view path) {
  size_t start = 0;
  // `<=` lets a start equal to the size through, where substr yields an empty component. The next
  // start is then size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Applies one font path of the custom-font setter to `field`.
int32_t set_font_field(Session& s, const char* path, OwnedBytes& field) {
  // A null or empty path is a request to clear the font, not an error.
  if (!path || path[0] == '\0') {
    field.reset();
    return session_result(SessionResult::Ok);
  }
  Result<OwnedBytes> r = session_resolve_font_path(s.allocator, path);
  if (!r.ok()) {
    return r.error == Error::OutOfMemory
               ? session_result(SessionResult::OutOfMemory)
               : session_result(SessionResult::PathRejected);
  }
  // The tests run on the resolved path, so a link is judged by its target. `p` borrows from
  // `r.value`, so they must all finish before the move below.
  const std::string_view p = r.value.text();
  if (!(session_font_path_allowed(p, nullptr) ||
        session_path_inside_root(p, text_of(s.game_root)) ||
        session_path_inside_root(p, text_of(s.resource_dir)) ||
        session_font_ext_ok(p)))
    return session_result(SessionResult::PathRejected);
  field = std::move(r.value);
  return session_result(SessionResult::Ok);
}

// Runs with the registry lock held by session_create. Arguments are checked first, then the
// session is built, and the slot is claimed and the handle published only at the end, so a failure
// on the way leaves the slot free.
int32_t create_locked(Allocator a, const SessionCreateConfig& c,
                      Bkz3Session** out) {
  SessionRegistry& reg = session_registry();
  if (reg.one_session_flag) {
    // Waits up to two seconds, and only while abandoned sessions are counted. With none counted, a
    // taken slot gives Busy at once.
    const uint64_t deadline = host_monotonic_ns() + 2000000000ull;
    while (reg.abandoned_session_count.load() != 0 && reg.one_session_flag) {
      if (host_monotonic_ns() >= deadline) break;
      // The deadline is absolute, so repeated wakeups do not extend the total wait. Both
      // conditions are tested again after each one.
      reg.slot_cond.wait_until(reg.lock, deadline);
    }
    // The loop can end by timeout or because the abandoned count fell to zero, so the flag itself
    // has the last word.
    if (reg.one_session_flag) return session_result(SessionResult::Busy);
  }

  // Out of memory is reported as such; every other path failure is -14.
  auto path_failure = [](Error e) {
    return e == Error::OutOfMemory ? session_result(SessionResult::OutOfMemory)
                                   : session_result(SessionResult::PathRejected);
  };
  // The three folders must exist and be canonical. The log path needs only a canonical parent, so
  // the log file itself may not exist yet.
  Result<OwnedBytes> game = session_canonical_root(a, c.game_root);
  if (!game.ok()) return path_failure(game.error);
  Result<OwnedBytes> save = session_canonical_root(a, c.save_root);
  if (!save.ok()) return path_failure(save.error);
  Result<OwnedBytes> res = session_canonical_root(a, c.resource_dir);
  if (!res.ok()) return path_failure(res.error);
  Result<OwnedBytes> log = session_canonical_path(a, c.log_path);
  if (!log.ok()) return path_failure(log.error);

  // A bad profile string is reported as InvalidArgument, not PathRejected, although it goes
  // through the same copy routine as the paths.
  Result<OwnedBytes> profile = session_copy_string_arg(a, c.profile);
  if (!profile.ok()) {
    return profile.error == Error::OutOfMemory
               ? session_result(SessionResult::OutOfMemory)
               : session_result(SessionResult::InvalidArgument);
  }

  // From here the session owns the copied strings, so later failures must leave through `fail` to
  // release them.
  Session* s = allocator_new<Session>(a);
  if (!s) return session_result(SessionResult::OutOfMemory);
  s->allocator = a;
  s->game_root = std::move(game.value);
  s->save_root = std::move(save.value);
  s->resource_dir = std::move(res.value);
  s->log_path = std::move(log.value);
  s->profile = std::move(profile.value);
  s->mute_game_audio = (c.flags & 1u) ? 1 : 0;

  // session_free also suits a session that was never published: session_retire sees that it is not
  // the live one and leaves the registry alone.
  auto fail = [s](SessionResult r) {
    session_free(s);
    return session_result(r);
  };
  if (!session_profile_known(text_of(s->profile)))
    return fail(SessionResult::Unsupported);

  // These views point into the session's own fields, so those fields must stay unchanged while the
  // checks below use them.
  const std::string_view g = text_of(s->game_root);
  const std::string_view sv = text_of(s->save_root);
  const std::string_view l = text_of(s->log_path);
  const std::string_view r = text_of(s->resource_dir);
  // The game folder may not overlap the save or resource folder in either direction, and the log
  // may not lie in the game or save folder. Equal paths count as inside: game "/d/g" with save
  // "/d/g" or "/d/g/save" is rejected.
  if (session_path_inside_root(g, sv) || session_path_inside_root(sv, g) ||
      session_path_inside_root(l, g) || session_path_inside_root(l, sv) ||
      session_path_inside_root(r, g) || session_path_inside_root(g, r))
    return fail(SessionResult::PathRejected);

  if (c.config_path) {
    Result<OwnedBytes> cfg = session_canonical_path(a, c.config_path);
    if (!cfg.ok())
      return fail(cfg.error == Error::OutOfMemory ? SessionResult::OutOfMemory
                                                  : SessionResult::PathRejected);
    // The config file must lie under the game folder, the opposite of the rule for the log.
    if (!session_path_inside_root(cfg.value.text(), g))
      return fail(SessionResult::PathRejected);
    s->config_path = std::move(cfg.value);
  }
  if (c.font_path) {
    Result<OwnedBytes> font = session_canonical_path(a, c.font_path);
    if (!font.ok())
      return fail(font.error == Error::OutOfMemory
                      ? SessionResult::OutOfMemory
                      : SessionResult::PathRejected);
    s->font_path = std::move(font.value);
    const std::string_view f = text_of(s->font_path);
    // Stricter than the custom-font setter: a font file extension alone does not admit a path
    // here.
    if (!(session_font_path_allowed(f, s) || session_path_inside_root(f, g) ||
          session_path_inside_root(f, r)))
      return fail(SessionResult::PathRejected);
  }

  // Set only after the last check that can fail, still under the registry lock, so a second create
  // finds the slot taken.
  reg.one_session_flag = 1;
  *out = session_publish(s);
  return session_result(SessionResult::Ok);
}

}  // namespace

// The function-local static is built once, on first use, even when several threads arrive
// together.
SessionRegistry& session_registry() {
  static SessionRegistry registry;
  return registry;
}

namespace {
// Tokens are spaced by 16 from a base no allocator hands out as a small
// integer, so that neither null nor a small made-up value is ever live.
constexpr uintptr_t kHandleBase = 0x4b5a3000u;
}  // namespace

// Turns a handle back into a session without ever dereferencing it: the handle is a number
// compared with the live token. A null, retired or unknown handle gives null.
Session* session_from_handle(Bkz3Session* h) {
  const auto v = reinterpret_cast<uintptr_t>(h);
  if (v == 0) return nullptr;
  SessionRegistry& reg = session_registry();
  // The acquire load pairs with the release store in session_publish, so a reader that sees the
  // token also sees the session stored before it.
  if (reg.live_handle.load(std::memory_order_acquire) != v) return nullptr;
  Session* s = reg.live_session.load(std::memory_order_acquire);
  // A retire between the two loads leaves the token changed.
  if (reg.live_handle.load(std::memory_order_acquire) != v) return nullptr;
  return s;
}

// Each call raises the generation, so a handle kept from an earlier session no longer matches.
// Generation 1 gives 0x4b5a3010 and generation 2 gives 0x4b5a3020.
Bkz3Session* session_publish(Session* s) {
  SessionRegistry& reg = session_registry();
  ++reg.generation;
  const uintptr_t token =
      kHandleBase + static_cast<uintptr_t>(reg.generation << 4);
  // The pointer goes in before the token. In the other order a reader could match the new token
  // and still load the old pointer.
  reg.live_session.store(s, std::memory_order_release);
  reg.live_handle.store(token, std::memory_order_release);
  return reinterpret_cast<Bkz3Session*>(token);
}

// Does nothing unless `s` is the live session, so freeing a session that failed creation cannot
// retire another one.
void session_retire(Session* s) {
  SessionRegistry& reg = session_registry();
  if (reg.live_session.load(std::memory_order_acquire) != s) return;
  // The token is cleared before the pointer, the reverse of publishing, so the second token check
  // in session_from_handle can notice a retire under way.
  reg.live_handle.store(0, std::memory_order_release);
  reg.live_session.store(nullptr, std::memory_order_release);
}

HostMutex& session_global_lock() {
  static HostMutex lock;
  return lock;
}

// Refuses null, empty, overlong and non-UTF-8 text before anything is allocated. Callers may
// therefore read the first byte of the result without a length check.
Result<OwnedBytes> session_copy_string_arg(Allocator a, const char* text) {
  if (!text) return Error::MissingPath;
  // The scan stops one byte past the limit, which is enough to tell 4096 bytes (accepted) from
  // more (refused) without walking a longer string.
  const size_t n = strnlen(text, kMaxPathBytes + 1);
  if (n == 0 || n > kMaxPathBytes) return Error::InvalidPath;
  if (!utf8_valid(text, n)) return Error::InvalidPath;
  return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(text), n},
                             true);
}

// Checks that the parent folder is spelled canonically and returns the path as given. For
// "/a/b/log.txt" the parent is "/a/b"; if "b" is a link to "/c", it resolves to "/c" and the path
// is refused. The last component is not looked up, so it may be missing.
Result<OwnedBytes> session_canonical_path(Allocator a, const char* path) {
  Result<OwnedBytes> copy = session_copy_string_arg(a, path);
  if (!copy.ok()) return copy.error;
  const std::string_view p = copy.value.text();
  if (p[0] != '/') return Error::InvalidPath;
  const size_t trimmed = without_trailing_slashes(p);
  if (trimmed == 0) return Error::InvalidPath;  // only "/": no parent
  const size_t slash = p.substr(0, trimmed).rfind('/');
  // For "/x" the only slash is at 0, and the parent must be "/" rather than an empty string.
  const size_t parent_len = slash == 0 ? 1 : slash;
  Result<OwnedBytes> parent = OwnedBytes::copy_of(
      a, {copy.value.data(), parent_len}, true);
  if (!parent.ok()) return parent.error;
  Result<OwnedBytes> resolved =
      session_real_path(a, reinterpret_cast<const char*>(parent.value.data()), ErrnoUse::Resolve);
  if (!resolved.ok()) return resolved.error;
  if (resolved.value.text() != parent.value.text())
    return Error::NonCanonicalPath;
  return copy;
}

// A path that already names itself is copied directly; otherwise realpath follows the links and
// the result is the target's path.
Result<OwnedBytes> session_real_path(Allocator a, const char* path, ErrnoUse use) {
  if (session_path_names_itself(path, false))
    return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(path), std::strlen(path)},
                               true);
  char* r = ::realpath(path, nullptr);
  // errno has to be read right after realpath, before another call can overwrite it.
  if (!r) return error_from_errno(errno, use);
  auto copy = OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(r), std::strlen(r)}, true);
  // realpath allocated this buffer with malloc, so it goes back through free and not through the
  // session allocator.
  std::free(r);
  return copy;
}

// Opens the path and asks the kernel, through /proc/self/fd, what the descriptor refers to. Equal
// text means the path holds no links, dot components or extra slashes. False can also mean that
// the open failed, so callers fall back to the slower route, which yields a proper error.
bool session_path_names_itself(const char* path, bool folder) {
  // O_PATH gets a descriptor without opening the file for reading, so read permission on the file
  // itself is not needed.
  const int fd = ::open(path, O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char real[kMaxPathBytes + 1];
  const ssize_t n = ::readlink(link, real, sizeof real);
  ::close(fd);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer is treated as
  // no match.
  return n > 0 && static_cast<size_t>(n) < sizeof real &&
         std::string_view(real, static_cast<size_t>(n)) == std::string_view(path);
}

// Unlike session_canonical_path, the whole path must exist, be a folder and equal its resolved
// form. A trailing slash therefore fails: "/a/b/" resolves to "/a/b". session_path_inside_root
// depends on roots having no such slash.
Result<OwnedBytes> session_canonical_root(Allocator a, const char* path) {
  {
    // session_canonical_path begins with this copy: its errors are the same.
    Result<OwnedBytes> copy = session_copy_string_arg(a, path);
    if (!copy.ok()) return copy.error;
    if (copy.value.text()[0] == '/' && without_trailing_slashes(copy.value.text()) != 0 &&
        session_path_names_itself(reinterpret_cast<const char*>(copy.value.data()), true))
      return copy;
  }
  // Reached when the quick test fails; these steps find out which error to report.
  Result<OwnedBytes> copy = session_canonical_path(a, path);
  if (!copy.ok()) return copy.error;
  const char* p = reinterpret_cast<const char*>(copy.value.data());
  Result<OwnedBytes> resolved = session_real_path(a, p, ErrnoUse::Resolve);
  if (!resolved.ok()) return resolved.error;
  if (resolved.value.text() != copy.value.text()) return Error::NonCanonicalPath;
  // realpath also accepts plain files, so this open with O_DIRECTORY is what proves the root is a
  // folder.
  const int fd = ::open(p, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, ErrnoUse::Resolve);
  ::close(fd);
  return copy;
}

// Links are followed here instead of refused, but a ".." component is rejected before resolving.
// The result is the real path, which the caller then tests.
Result<OwnedBytes> session_resolve_font_path(Allocator a, const char* path) {
  Result<OwnedBytes> copy = session_copy_string_arg(a, path);
  if (!copy.ok()) return copy.error;
  const std::string_view p = copy.value.text();
  if (p[0] != '/' || has_dotdot_component(p)) return Error::InvalidPath;
  return session_real_path(a, reinterpret_cast<const char*>(copy.value.data()), ErrnoUse::Resolve);
}

// Purely textual, so both sides must already be canonical and the root must not be empty. The '/'
// test keeps siblings apart: for root "/data/game", "/data/game2/x" has '2' at index 10 and is
// outside.
bool session_path_inside_root(std::string_view path, std::string_view root) {
  if (path == root) return true;
  return path.size() > root.size() && path.substr(0, root.size()) == root &&
         path[root.size()] == '/';
}

bool session_profile_known(std::string_view profile) {
  if (profile_find(profile)) return true;
  return false;
}

// A null session skips the comparison with the fonts already stored; set_font_field passes null,
// so a stored font is no reason to accept a new path.
bool session_font_path_allowed(std::string_view path, const Session* s) {
  if (path.empty() || path[0] != '/' || has_dotdot_component(path))
    return false;
  for (std::string_view prefix : {"/system/fonts/", "/product/fonts/", "/data/"})
    if (path.substr(0, prefix.size()) == prefix) return true;
  for (std::string_view part :
       {"/Brivantor/RuntimeResources/", "/RuntimeResources/",
        "/bv-normalized-fonts/", "/normalized-fonts/", "/CustomFonts/",
        "/TranslationFonts/", "/EngineFonts/"})
    if (path.find(part) != std::string_view::npos) return true;
  if (s) {
    if (!s->custom_font_path.empty() && path == s->custom_font_path.text())
      return true;
    if (!s->translation_font_path.empty() &&
        path == s->translation_font_path.text())
      return true;
  }
  return false;
}

// The last dot must start exactly four characters: "a.TTF" passes, while "a.woff" and "a.ttf.bak"
// do not.
bool session_font_ext_ok(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  const std::string_view ext = name.substr(dot);
  for (std::string_view ok : {".ttf", ".otf", ".ttc", ".otc"})
    if (ascii_equal_any_case(ext, ok)) return true;
  return false;
}

// Has no session state check, unlike the other setters here.
int32_t session_set_fallback_log(Bkz3Session* handle, const char* path) {
  return session_export_with(handle, [&](Session& s) {
    if (!path || path[0] == '\0') return session_result(SessionResult::InvalidArgument);
    Result<OwnedBytes> log = session_canonical_path(s.allocator, path);
    if (!log.ok())
      return session_result(log.error == Error::OutOfMemory ? SessionResult::OutOfMemory
                                                            : SessionResult::PathRejected);
    // The same folder rule as the log path itself.
    const std::string_view l = log.value.text();
    if (session_path_inside_root(l, text_of(s.game_root)) ||
        session_path_inside_root(l, text_of(s.save_root)))
      return session_result(SessionResult::PathRejected);
    // This field is guarded by the log mutex rather than the session mutex, and the lock is taken
    // only once the path checks are done.
    HostLock lock(s.log_mutex);
    s.fallback_log_path = std::move(log.value);
    return session_result(SessionResult::Ok);
  });
}

// Retiring comes first so that the handle stops resolving before the memory goes away. The
// one-session flag is not touched here.
void session_free(Session* s) {
  if (!s) return;
  session_retire(s);
  session_log_close(*s);
  allocator_delete(s->allocator, s);  // the owned members free themselves
}

// Packs the arguments into one block, each followed by a zero byte: {"a", "bc"} takes 2 + 3 = 5
// bytes.
int32_t session_set_main_args(Bkz3Session* handle, std::span<const std::string_view> args) {
  return session_export_with(handle, [&](Session& s) {
    if (args.empty() || args.size() > kSessionMainArgsMax)
      return session_result(SessionResult::InvalidArgument);
    size_t total = 0;
    for (std::string_view arg : args) {
      // A zero byte inside an argument would split it in two when the packed block is read back.
      if (arg.find('\0') != std::string_view::npos)
        return session_result(SessionResult::InvalidArgument);
      total += arg.size() + 1;
    }
    Result<OwnedBytes> copy = OwnedBytes::make(s.allocator, total);
    if (!copy.ok()) return session_result(SessionResult::OutOfMemory);
    uint8_t* out = copy.value.data();
    for (std::string_view arg : args) {
      std::memcpy(out, arg.data(), arg.size());
      out[arg.size()] = 0;
      out += arg.size() + 1;
    }
    // The block is built before locking, so the mutex covers just the state test and the swap. On
    // WrongState the copy is dropped and the old arguments stay.
    HostLock lock(s.mutex);
    if (s.state != SessionState::Created) return session_result(SessionResult::WrongState);
    s.main_args = std::move(copy.value);
    s.main_arg_count = static_cast<uint32_t>(args.size());
    return session_result(SessionResult::Ok);
  });
}

// Like the main arguments, this can be changed only while the session is still in the Created
// state.
int32_t session_set_experimental_games(Bkz3Session* handle, bool admit) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    if (s.state != SessionState::Created) return session_result(SessionResult::WrongState);
    s.main_experimental_games = admit ? 1 : 0;
    return session_result(SessionResult::Ok);
  });
}

int32_t session_create(Allocator a, const SessionCreateConfig* config,
                       Bkz3Session** out) {
  if (!config || !out) return session_result(SessionResult::InvalidArgument);
  *out = nullptr;
  const SessionCreateConfig& c = *config;
  // The size is tested first, so a struct that is too short is refused before its flags are read.
  // A larger one is accepted and its extra bytes ignored. Only bit 0 of the flags may be set.
  if (c.size < sizeof(SessionCreateConfig) || c.flags > 1 || c.reserved != 0)
    return session_result(SessionResult::InvalidArgument);
  if (c.abi_version != BKZ3_IOS_ABI_VERSION)
    return session_result(SessionResult::AbiMismatch);
  SessionRegistry& reg = session_registry();
  // Held through the whole creation, so two creates cannot both find the slot free.
  HostLock lock(reg.lock);
  return create_locked(a, c, out);
}

}  // namespace kz3

using namespace kz3;

extern "C" {

BKZ3_API uint32_t bkz3_ios_abi_version(void) { return BKZ3_IOS_ABI_VERSION; }

BKZ3_API int32_t bkz3_ios_session_create(const SessionCreateConfig* config,
                                         Bkz3Session** out) {
  return session_export([&] { return session_create(Allocator{}, config, out); });
}

// The paths are applied in order. If the first is rejected, nothing changes; if the second is, the
// first font and the flag are already stored.
BKZ3_API int32_t bkz3_ios_session_set_custom_font(Bkz3Session* handle,
                                                  const char* custom_path,
                                                  uint32_t flag,
                                                  const char* translation_path) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    if (s.state != SessionState::Created)
      return session_result(SessionResult::WrongState);
    int32_t r = set_font_field(s, custom_path, s.custom_font_path);
    if (r != 0) return r;
    s.custom_font_flag = flag != 0 ? 1 : 0;
    return set_font_field(s, translation_path, s.translation_font_path);
  });
}

BKZ3_API int32_t bkz3_ios_session_set_text_scale(Bkz3Session* handle,
                                                 float scale) {
  return session_export_with(handle, [&](Session& s) {
    HostLock lock(s.mutex);
    if (s.state != SessionState::Created)
      return session_result(SessionResult::WrongState);
    // NaN, infinities, zero and negative values are errors, not clamped.
    if (!std::isfinite(scale) || !(scale > 0.0f))
      return session_result(SessionResult::InvalidArgument);
    // Other values are clamped to 0.5 through 2.0: 3.0 becomes 2.0 and 0.1 becomes 0.5, both
    // reported as Ok.
    s.text_scale = scale > 2.0f ? 2.0f : (scale < 0.5f ? 0.5f : scale);
    return session_result(SessionResult::Ok);
  });
}

}  // extern "C"
