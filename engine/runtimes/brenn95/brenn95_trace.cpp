// runtimes/brenn95/brenn95_trace.cpp: the runtime's trace lines: where they go
// (the launcher's sink, else "assembly-trace.jsonl" in the save folder), the
// file observations of every asset lookup, and the asset loads of scripts
// and hitbox tables. A line is built whole first and handed over as the
// object, then "\n". Trace writers never change what the game does: a line
// that cannot be built or written is dropped with a message on the standard
// error stream.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/buffer.h"
#include "core/json.h"
#include "debug/trace.h"
#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

// Each trace line is built as JSON in a memory buffer and reaches the sink only once it is
// complete. File observations, script loads and hitbox loads share that path, and its failures end
// as a message, not as an error for the caller. The two load functions also store the asset's name
// in runtime state before tracing, and those steps can fail and return an error.
constexpr std::string_view kKindNames[] = {"root_bound", "candidate", "resolved",
                                           "cached",     "opened",    "failed"};

Error write_all(int fd, std::string_view bytes) {
  // A write may take only part of the bytes, so the loop goes on with the rest, and an interrupted
  // call is repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return debug_trace_write_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error::None;
}

// Which write of a line failed.
struct SinkFailure {
  Error error = Error::None;
  // True when the object itself went out and only its line end failed.
  bool newline = false;
};

SinkFailure sink_line(Brenn95Runtime& r, std::string_view line) {
  const Brenn95LauncherHooks& h = r.launcher_hooks;
  // A present launcher takes precedence even without a write_trace hook: the line is then dropped
  // and not sent to the file.
  if (h.present == 1) {
    if (h.write_trace) {
      h.write_trace(h.context, line.data(), line.size());
      h.write_trace(h.context, "\n", 1);
    }
    return {};
  }
  if (!r.trace_fd) return {};
  if (Error e = write_all(*r.trace_fd, line); e != Error::None) return {e, false};
  if (Error e = write_all(*r.trace_fd, "\n"); e != Error::None) return {e, true};
  return {};
}

Error key_text(JsonWriter& w, std::string_view key, std::string_view text) {
  KZ3_TRY(w.key(key));
  return w.string(text);
}

template <class T>
Error key_optional(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  KZ3_TRY(w.key(key));
  // An absent value is written as null, so the key appears in the line either way.
  if (!v) return w.null();
  if constexpr (std::is_signed_v<T>) return w.i32(static_cast<int32_t>(*v));
  else return w.u64(*v);
}

Error asset_load_line(JsonWriter& w, uint32_t tick, const Brenn95AssetResult& a,
                      std::string_view kind) {
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_text(w, "event", "asset-load"));
  KZ3_TRY(w.key("tick"));
  KZ3_TRY(w.u32(tick));
  KZ3_TRY(key_text(w, "name", a.base_name));
  KZ3_TRY(key_text(w, "path", a.relative_path));
  KZ3_TRY(w.key("size"));
  KZ3_TRY(w.u64(a.contents.size()));
  KZ3_TRY(key_text(w, "kind", kind));
  return w.end_object();
}

}  // namespace

void b95_trace_line(Brenn95Runtime& r, std::string_view what, const B95LineBuilder& b) {
  ByteBuffer buffer(r.allocator);
  JsonWriter w(buffer);
  Error e = b.build(b.ctx, w);
  // A nonzero depth means the builder left an object or array open; such a line is refused before
  // any byte reaches the sink.
  if (e == Error::None && w.depth() != 0) e = Error::Unexpected;
  if (e != Error::None) {
    b95_stderr_line(what, " serialization failed: ", error_name(e));
    return;
  }
  const SinkFailure f = sink_line(r, b95_text({buffer.data(), buffer.size()}));
  if (f.error != Error::None)
    b95_stderr_line(what, f.newline ? " newline failed: " : " write failed: ", error_name(f.error));
}

bool b95_trace_has_sink(const Brenn95Runtime& r) {
  const Brenn95LauncherHooks& h = r.launcher_hooks;
  // Makes the same choice as sink_line, launcher before file; the two must change together.
  return h.present == 1 ? h.write_trace != nullptr : r.trace_fd.has_value();
}

Error brenn95_trace_write(Brenn95Runtime& r, std::string_view line) {
  // Unlike b95_trace_line, this hands the write error back to the caller, without telling whether
  // the object or the newline failed.
  return sink_line(r, line).error;
}

void brenn95_trace_file_observation(void* runtime, const Brenn95FileObservation& o) {
  Brenn95Runtime& r = *static_cast<Brenn95Runtime*>(runtime);
  const uint32_t tick = r.platform->ticks();
  b95_trace_with(r, "Brenn95 file observation", [&](JsonWriter& w) -> Error {
    KZ3_TRY(w.begin_object());
    KZ3_TRY(key_text(w, "event", "file-observation"));
    KZ3_TRY(w.key("tick"));
    KZ3_TRY(w.u32(tick));
    KZ3_TRY(w.key("observation"));
    KZ3_TRY(w.begin_object());
    // The names follow the numeric order of the kinds. The remainder keeps the index inside the
    // table, so a value of 7 would read entry 1, "candidate".
    KZ3_TRY(key_text(w, "event", kKindNames[static_cast<size_t>(o.kind) % std::size(kKindNames)]));
    KZ3_TRY(key_text(w, "requested", o.requested));
    KZ3_TRY(key_text(w, "relative", o.relative));
    KZ3_TRY(key_text(w, "absolute", o.absolute));
    KZ3_TRY(key_optional(w, "fd", o.fd));
    KZ3_TRY(key_optional(w, "mode", o.mode));
    KZ3_TRY(key_optional(w, "inode", o.inode));
    KZ3_TRY(w.key("error_name"));
    KZ3_TRY(o.error_name ? w.string(*o.error_name) : w.null());
    // Closes the inner observation object; the next call closes the line's own. Leaving one out
    // would trip the depth check in b95_trace_line.
    KZ3_TRY(w.end_object());
    return w.end_object();
  });
}

Error brenn95_trace_asset_load(void* runtime, const Brenn95AssetResult& asset) {
  Brenn95Runtime& r = *static_cast<Brenn95Runtime*>(runtime);
  // Both lengths are checked before either field is written, so a path that is too long leaves the
  // script name untouched as well. A length equal to the field size is refused too.
  if (asset.base_name.size() >= kBrenn95NameField || asset.relative_path.size() >= kBrenn95NameField)
    return Error::Brenn95RuntimeNameTooLong;
  KZ3_TRY(b95_put_name(b95_guest(r), b95::kScriptNameField, asset.base_name));
  KZ3_TRY(b95_put_name(b95_guest(r), b95::kScriptPathField, asset.relative_path));
  const uint32_t tick = r.platform->ticks();
  b95_trace_with(r, "Brenn95 asset load",
             [&](JsonWriter& w) { return asset_load_line(w, tick, asset, "MES"); });
  return Error::None;
}

Result<std::span<const uint8_t>> brenn95_load_hitbox(Brenn95Runtime& r, std::string_view name,
                                                    std::optional<std::string_view> search_path) {
  // An absent search path counts as an empty one, and must equal the paths now in force before the
  // lookup is made.
  if (search_path.value_or(std::string_view()) != r.assets.search_paths.text())
    return Error::Brenn95AssetSearchPathChanged;
  const Brenn95AssetResult asset = brenn95_find_asset(r.assets, name);
  if (asset.error != Error::None) return asset.error;
  if (asset.base_name.size() >= kBrenn95NameField) return Error::Brenn95HitboxNameTooLong;
  // Cleared whole first, so a shorter name leaves no tail of the previous one. The lookup and
  // length checks come earlier, so a failed load keeps the old name.
  std::memset(r.hitbox_name, 0, sizeof r.hitbox_name);
  b95_copy(r.hitbox_name, asset.base_name.data(), asset.base_name.size());
  const uint32_t tick = r.platform->ticks();
  b95_trace_with(r, "Brenn95 hitbox load",
             [&](JsonWriter& w) { return asset_load_line(w, tick, asset, "hitbox"); });
  return asset.contents;
}

}  // namespace kz3
