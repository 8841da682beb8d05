// debug/trace.cpp: the campaign trace's write procedure, its opening and
// closing, and the records of the engine.
#include "debug/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/buffer.h"

namespace kz3 {
namespace {

// Writes all of `bytes`, repeating short and interrupted writes; the errno
// of a failure, else 0.
int write_all(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0) {
      // A signal that arrives before any byte moved leaves `bytes` and `n` untouched, so the same
      // range is simply tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero return for a non-empty range makes no progress and would loop forever, so it is
    // turned into an error of its own.
    if (w == 0) return EIO;
    // After a short write the rest goes out in the next round: of 100 bytes with 60 taken, the
    // loop continues at byte 60 with 40 left.
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// A key and an optional u32/u16.
template <class T>
Error optional_number(JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  KZ3_TRY(w.key(key));
  // An absent value still gets its key, with null as the value, so a reader finds the same keys in
  // every record of that kind.
  return v ? w.u64(*v) : w.null();
}

Error key_string(JsonWriter& w, std::string_view key, std::string_view v) {
  KZ3_TRY(w.key(key));
  return w.string(v);
}
Error key_u64(JsonWriter& w, std::string_view key, uint64_t v) {
  KZ3_TRY(w.key(key));
  return w.u64(v);
}
Error key_bool(JsonWriter& w, std::string_view key, bool v) {
  KZ3_TRY(w.key(key));
  return w.boolean(v);
}

// "event", "tick", "mes", "ip": the head every engine record starts with.
Error record_head(JsonWriter& w, std::string_view event, uint32_t tick, std::string_view mes,
                  uint32_t ip) {
  // The object is left open on return: the caller appends its own keys and must call end_object,
  // or debug_trace_write finds a non-zero depth and shuts the trace down.
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_string(w, "event", event));
  KZ3_TRY(key_u64(w, "tick", tick));
  KZ3_TRY(key_string(w, "mes", mes));
  return key_u64(w, "ip", ip);
}

std::optional<uint32_t> origin_of(const GameVmState& vm) {
  // Without the flag the base has no meaning, so the record shows null through optional_number
  // instead of a misleading number.
  if (!vm.code_base_known) return std::nullopt;
  return vm.code_base;
}

}  // namespace

Error debug_trace_write_error(int err) {
  switch (err) {
    case EIO: return Error::InputOutput;
    case EPIPE: return Error::BrokenPipe;
    case ECONNRESET: return Error::ConnectionResetByPeer;
    case EAGAIN: return Error::WouldBlock;
    case EACCES: return Error::AccessDenied;
    case ESRCH: return Error::ProcessNotFound;
    case EPERM: return Error::PermissionDenied;
    case EFBIG: return Error::FileTooBig;
    case ENXIO:
    case ENODEV: return Error::NoDevice;
    case ENOSPC: return Error::NoSpaceLeft;
    case EBUSY: return Error::DeviceBusy;
    case EDQUOT: return Error::DiskQuota;
    case EINVAL: return Error::InvalidArgument;
    case EBADF: return Error::NotOpenForWriting;
    case EMSGSIZE: return Error::MessageTooBig;
    // An errno without a case of its own still yields an error, so a failed write can never come
    // back as None.
    default: return Error::Unexpected;
  }
}

// Closing and reporting are guarded by separate flags: a trace that never got enabled has nothing
// to close but still gets its one notice.
void debug_trace_disable(CampaignTrace& t, std::string_view operation, Error e) {
  if (t.enabled) {
    if (t.fd >= 0) (void)::close(t.fd);
    // Resetting both fields makes later debug_trace_write calls do nothing, and keeps a descriptor
    // number that the system may hand out again from being closed a second time.
    t.fd = -1;
    t.enabled = 0;
  }
  if (t.disabled_reported) return;
  // The flag is set before the console is looked at, so a call without a console also counts as
  // the report.
  t.disabled_reported = 1;
  if (t.console == nullptr || t.console->err == nullptr) return;
  const std::string_view name = error_name(e);
  FILE* err = t.console->err;
  // Holding the stream lock across the print and the flush keeps other threads' output on this
  // stream from landing in between.
  flockfile(err);
  std::fprintf(err, "KZ3 campaign trace disabled (%.*s): %.*s\n",
               static_cast<int>(operation.size()), operation.data(),
               static_cast<int>(name.size()), name.data());
  std::fflush(err);
  funlockfile(err);
}

void debug_trace_write(CampaignTrace& t, TraceRecordFn record) {
  // The traced code may still be about to read errno, while writing, closing and printing can all
  // change it. It is put back after the inner scope ends, so releasing the lock cannot disturb it
  // either.
  const int saved = errno;
  {
    HostLock lock(t.lock);
    if (t.enabled && t.fd >= 0) {
      // The record is built completely in memory first, so a serialiser that fails halfway leaves
      // no partial line in the file.
      ByteBuffer buffer(t.allocator);
      JsonWriter w(buffer);
      Error e = record.write(record.ctx, w);
      // A serialiser can report success and still leave an object or array open; that would be
      // broken JSON, so it counts as a failure.
      if (e == Error::None && w.depth() != 0) e = Error::Unexpected;
      if (e != Error::None) {
        debug_trace_disable(t, "serialize", e);
      } else if (int err = write_all(t.fd, buffer.data(), buffer.size()); err != 0) {
        debug_trace_disable(t, "write", debug_trace_write_error(err));
      } else if (int nl = write_all(t.fd, reinterpret_cast<const uint8_t*>("\n"), 1); nl != 0) {
        // If the body went out but its newline did not, shutting down ensures that no later record
        // is appended to the same line.
        debug_trace_disable(t, "write", debug_trace_write_error(nl));
      }
    }
  }
  errno = saved;
}

Result<int32_t> debug_trace_open(int32_t dir, std::string_view name) {
  // The limit leaves room for the terminator: the longest accepted name has 4095 bytes and its NUL
  // goes to leaf[4095].
  if (name.size() >= 4096) return Error::NameTooLong;
  // Only a single plain path component passes, so the open below cannot step out of `dir` or name
  // the folder itself.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return Error::AccessDenied;
  char leaf[4096];
  // A string_view need not end in a NUL, which openat requires, hence the local copy.
  std::memcpy(leaf, name.data(), name.size());
  leaf[name.size()] = '\0';
  // Not truncated here: what is at the name is looked at first. O_NOFOLLOW
  // refuses a link at the name; O_NONBLOCK keeps a FIFO from blocking.
  const int fd = ::openat(dir, leaf,
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
  // ENXIO: a FIFO without a reader or a device file, no trace either way.
  if (fd < 0) return errno == ENXIO ? Error::NotRegularFile : error_from_errno(errno);
  struct stat st {};
  Error e = Error::None;
  // The checks use the descriptor, not the name, so they concern the very file that gets emptied
  // even if the name is replaced meanwhile. The chain stops at the first failure, and ftruncate
  // comes last so that a refused file keeps its contents.
  if (::fstat(fd, &st) != 0)
    e = error_from_errno(errno);
  else if (!S_ISREG(st.st_mode))
    e = Error::NotRegularFile;
  else if (st.st_nlink != 1)
    e = Error::AccessDenied;
  else if (::ftruncate(fd, 0) != 0)
    e = error_from_errno(errno);
  // `e` already holds the cause, so an errno changed by close does not matter. The descriptor is
  // closed here because the caller receives only the error.
  if (e != Error::None) {
    (void)::close(fd);
    return e;
  }
  // On success the caller owns the descriptor; once it is stored in the trace, debug_trace_disable
  // is what closes it here.
  return fd;
}

// The result is a view into VM memory, not a copy: it holds only while the image exists and its
// first bytes stay unchanged.
std::string_view debug_trace_mes(const VmMemory& m) {
  if (m.image == nullptr || m.size == 0) return {};
  const void* nul = std::memchr(m.image, 0, m.size);
  // Memory without any NUL gives an empty name, not a view of the whole image.
  if (!nul) return {};
  return std::string_view(reinterpret_cast<const char*>(m.image),
                          static_cast<size_t>(static_cast<const uint8_t*>(nul) - m.image));
}

Error debug_json_vm_call(JsonWriter& w, const VmCallTraceRecord& r) {
  // The head is written out here because "returned" stands between "event" and "tick", which
  // record_head does not allow for.
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_string(w, "event", r.event));
  KZ3_TRY(key_bool(w, "returned", r.returned));
  KZ3_TRY(key_u64(w, "tick", r.tick));
  KZ3_TRY(key_string(w, "mes", r.mes));
  KZ3_TRY(key_u64(w, "ip", r.ip));
  KZ3_TRY(optional_number(w, "origin", r.origin));
  KZ3_TRY(key_u64(w, "scope", r.scope));
  KZ3_TRY(key_u64(w, "number", r.number));
  KZ3_TRY(key_string(w, "handler", r.handler));
  KZ3_TRY(w.key("parameters"));
  KZ3_TRY(w.begin_array());
  // The count is capped at the array's size, so a larger value cannot make the loop read past
  // `parameters`.
  const uint32_t n = r.parameter_count < kVmParamCount ? r.parameter_count : kVmParamCount;
  // A parameter without a number becomes null instead of being skipped, so position i in the array
  // is always parameter i.
  for (uint32_t i = 0; i < n; ++i)
    KZ3_TRY(r.parameters[i].present ? w.u32(r.parameters[i].value) : w.null());
  KZ3_TRY(w.end_array());
  return w.end_object();
}

void debug_trace_vm_call_event(CampaignTrace& t, const VmCallTraceRecord& r) {
  // Capturing by reference is enough, since debug_trace_write runs the serialiser before it
  // returns.
  debug_trace_write_with(t, [&](JsonWriter& w) { return debug_json_vm_call(w, r); });
}

Error debug_json_battle_result(JsonWriter& w, const BattleResultTraceRecord& r) {
  KZ3_TRY(record_head(w, "tavernoki-battle-result", r.tick, r.mes, r.ip));
  KZ3_TRY(optional_number(w, "origin", r.origin));
  KZ3_TRY(key_u64(w, "scope", r.scope));
  KZ3_TRY(w.key("tavernoki_result"));
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_string(w, "compatibility", r.compatibility));
  KZ3_TRY(optional_number(w, "mission_index", r.mission_index));
  KZ3_TRY(optional_number(w, "variable18", r.variable18));
  KZ3_TRY(optional_number(w, "variable19", r.variable19));
  KZ3_TRY(key_string(w, "phase", r.phase));
  KZ3_TRY(key_u64(w, "side", r.side));
  // This field is signed and so bypasses key_u64, where -1 would turn into 18446744073709551615.
  KZ3_TRY(w.key("goal_result"));
  KZ3_TRY(w.i32(r.goal_result));
  KZ3_TRY(key_u64(w, "friendly_count", r.friendly_count));
  KZ3_TRY(key_u64(w, "enemy_count", r.enemy_count));
  KZ3_TRY(key_u64(w, "result_kind", r.result_kind));
  KZ3_TRY(w.end_object());
  return w.end_object();
}

void debug_trace_battle_result_event(CampaignTrace& t, const BattleResultTraceRecord& r) {
  debug_trace_write_with(t, [&](JsonWriter& w) { return debug_json_battle_result(w, r); });
}

void debug_trace_request(CampaignTrace& t, uint32_t tick, const GameVmState& vm,
                         const HostRequest& r) {
  if (vm.memory == nullptr) return;
  const std::string_view mes = debug_trace_mes(*vm.memory);
  if (r.kind == HostRequestKind::MemoryWritten) {
    debug_trace_write_with(t, [&](JsonWriter& w) -> Error {
      // This record has no "ip" and carries "mes" last, so it does not use record_head.
      KZ3_TRY(w.begin_object());
      KZ3_TRY(key_string(w, "event", "asset-load"));
      KZ3_TRY(key_u64(w, "tick", tick));
      KZ3_TRY(key_string(w, "name", r.text));
      KZ3_TRY(key_u64(w, "address", r.value));
      KZ3_TRY(key_u64(w, "size", r.length));
      KZ3_TRY(key_string(w, "mes", mes));
      return w.end_object();
    });
  } else if (r.kind == HostRequestKind::VmDiagnostic) {
    debug_trace_write_with(t, [&](JsonWriter& w) -> Error {
      KZ3_TRY(record_head(w, "vm-fatal", tick, mes, vm.reader.ip));
      return w.end_object();
    });
  }
}

void debug_trace_game_menu(CampaignTrace& t, uint32_t tick, const GameVmState& vm,
                           const GameMenuTraceRecord& menu) {
  if (vm.memory == nullptr) return;
  debug_trace_write_with(t, [&](JsonWriter& w) -> Error {
    // The script name is looked up inside the serialiser, so a closed trace does not pay for the
    // memory scan.
    KZ3_TRY(record_head(w, "game-menu", tick, debug_trace_mes(*vm.memory), vm.reader.ip));
    KZ3_TRY(optional_number(w, "origin", origin_of(vm)));
    KZ3_TRY(key_bool(w, "open", menu.open));
    KZ3_TRY(key_u64(w, "window_id", menu.window_id));
    KZ3_TRY(key_u64(w, "entries", menu.entries));
    return w.end_object();
  });
}

void debug_trace_run_end(CampaignTrace& t, uint32_t tick, const GameVmState& vm, Error run) {
  if (vm.memory == nullptr) return;
  debug_trace_write_with(t, [&](JsonWriter& w) -> Error {
    KZ3_TRY(record_head(w, run == Error::None ? "execution-return" : "execution-error", tick,
                          debug_trace_mes(*vm.memory), vm.reader.ip));
    // The "error_name" key exists only in the failure record; a normal return ends right after the
    // head.
    if (run != Error::None) KZ3_TRY(key_string(w, "error_name", error_name(run)));
    return w.end_object();
  });
}

Error debug_json_param_entries(JsonWriter& w, const ParsedParameters& p) {
  // The order must follow the numeric values of ParameterEntryKind, since the kind is used as the
  // index.
  static constexpr std::string_view kKinds[4] = {"empty", "number", "literal_string",
                                                 "inline_block"};
  KZ3_TRY(w.begin_object());
  KZ3_TRY(w.key("entries"));
  KZ3_TRY(w.begin_array());
  // All 15 entries are written whatever `count` says; unused ones show their stored kind and
  // payload, and "count" follows separately.
  for (const ParsedParameters::Entry& e : p.entries) {
    KZ3_TRY(w.begin_object());
    // The mask keeps the index inside the four names whatever byte the kind holds.
    KZ3_TRY(key_string(w, "kind", kKinds[static_cast<uint8_t>(e.kind) & 3]));
    KZ3_TRY(key_u64(w, "payload", e.payload));
    KZ3_TRY(w.end_object());
  }
  KZ3_TRY(w.end_array());
  KZ3_TRY(key_u64(w, "count", p.count));
  return w.end_object();
}

Error debug_json_vm_kind(JsonWriter& w, VmKind k) {
  KZ3_TRY(w.begin_object());
  // The family is the key and the number its value, so core operation 5 becomes {"core":5}. Any
  // family other than Core is written as "system".
  KZ3_TRY(key_u64(w, k.family == VmKindFamily::Core ? "core" : "system", k.number));
  return w.end_object();
}

Error debug_json_operation(JsonWriter& w, const TracedOperation& op) {
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_u64(w, "serial", op.serial));
  KZ3_TRY(w.key("operation"));
  KZ3_TRY(op.operation ? debug_json_vm_kind(w, *op.operation) : w.null());
  KZ3_TRY(key_u64(w, "entry_pc", op.entry_pc));
  KZ3_TRY(key_bool(w, "parsed", op.parsed));
  KZ3_TRY(w.key("parameters"));
  KZ3_TRY(debug_json_param_entries(w, op.parameters));
  return w.end_object();
}

// Taking a reference to an array of 32 fixes the length at compile time, so no count has to be
// passed or checked.
Error debug_json_u16_block(JsonWriter& w, const uint16_t (&values)[32]) {
  KZ3_TRY(w.begin_array());
  for (uint16_t v : values) KZ3_TRY(w.u16(v));
  return w.end_array();
}

Error debug_json_point(JsonWriter& w, TracePoint p) {
  KZ3_TRY(w.begin_object());
  KZ3_TRY(key_u64(w, "x", p.x));
  KZ3_TRY(key_u64(w, "y", p.y));
  return w.end_object();
}

}  // namespace kz3
