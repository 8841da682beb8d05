// runtimes/brenn95/brenn95_save.cpp: the native save of system command 33.
// The game's ten FLAG files each hold an image of the first 8,192 bytes of
// guest memory; a selector moves the whole image or parts of it between the
// live memory and one file, in either direction. A file is only ever
// rewritten, never created, and is replaced atomically (its bytes past the
// image kept), so a failure leaves it as it was. One "native-save" trace
// line records what was done, with the digests before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "debug/trace.h"
#include "files/file.h"
#include "runtimes/brenn95/brenn95_private.h"
#include "text/translation.h"

namespace kz3 {
namespace {

// The constants split the image into half-open ranges: bytes 0 to 31 hold the script name, 32 to
// 2079 go with selectors 2 and 3, and 2080 to 2133 (54 bytes) with selectors 5 and 6.
constexpr uint64_t kFlagBlock = 32;
constexpr uint64_t kStateBlock = 2080;
constexpr uint64_t kStateEnd = 2134;
constexpr size_t kFlagFileMax = kFileReadMaxBytes;

// Indexed by the numeric value of Brenn95SaveAction when the trace line is written, so the order
// here must follow that enum.
constexpr std::string_view kActions[] = {"none", "write_existing_file", "reload_mes"};

std::string_view script_name(const uint8_t* image) { return vm_cstr_slice(image, 32); }

// The file as it is, then the new image over its first 8,192 bytes, through
// an AtomicFile with the file's own permissions.
Error replace_file(int dir_fd, std::string_view name, const OwnedBytes& old_file,
                   const uint8_t* image, mode_t mode, const ReplaceOps* ops) {
  ReplaceFailure why;
  Result<AtomicFile> f = AtomicFile::create(dir_fd, mode, &why, nullptr, nullptr, ops);
  if (!f.ok()) return f.error;
  // A failed write aborts the new file before returning, so the commit is not reached and the
  // named file keeps its old bytes.
  if (Error e = f.value.write_all({image, kBrenn95SaveImage}, &why); e != Error::None) {
    f.value.abort();
    return e;
  }
  // The old file must hold at least kBrenn95SaveImage bytes or this subspan is out of range;
  // brenn95_trace_native_save checks that before calling. A file of exactly 8,192 bytes gives an
  // empty tail.
  const std::span<const uint8_t> tail = old_file.bytes().subspan(kBrenn95SaveImage);
  if (Error e = f.value.write_all(tail, &why); e != Error::None) {
    f.value.abort();
    return e;
  }
  return f.value.commit(name, ReplacePolicy::Replace, &why);
}

}  // namespace

// Writes exactly 64 hex characters, two for each of the 32 digest bytes, and no terminating NUL,
// so callers must pass the length along.
void b95_hex_digest(std::span<const uint8_t> bytes, char out[64]) {
  uint8_t d[32];
  sha256(bytes, d);
  b95_hex(d, out);
}

// Copies all kMesParamCount entries, those past the count included; a reader must go by count to
// know which were passed.
ParsedParameters b95_traced_params(const MesParamList& p) {
  ParsedParameters out;
  for (size_t i = 0; i < kMesParamCount; ++i) {
    out.entries[i].payload = p.entries[i].value;
    out.entries[i].kind = static_cast<ParameterEntryKind>(p.entries[i].kind);
  }
  out.count = p.count;
  return out;
}

TracedOperation b95_traced_call(const Brenn95CallRecord& c) {
  TracedOperation op;
  op.serial = c.serial;
  op.entry_pc = c.entry_pc;
  op.parsed = c.parsed != 0;
  op.parameters = b95_traced_params(c.params);
  // The low byte of operation tells the family (zero is core, anything else system) and the high
  // byte is the number: 0x1900 becomes core 25. Without has_operation the field keeps its default.
  if (c.has_operation)
    op.operation = VmKind{(c.operation & 0xFF) ? VmKindFamily::System : VmKindFamily::Core,
                          static_cast<uint8_t>(c.operation >> 8)};
  return op;
}

namespace {

Brenn95SaveResult save_fail(Error e) { return {e, Brenn95SaveAction::None}; }

}  // namespace

// Works on a private copy of the file's image: the file is read and checked first, then the
// selector copies bytes one way between that copy and live memory, and the file is replaced if the
// copy was the target. Errors return before the trace line is built.
Brenn95SaveResult brenn95_trace_native_save(Brenn95Runtime& r, Brenn95Interpreter& in,
                                            const MesParamList& p) {
  Result<uint16_t> selector = brenn95_numeric_param(p, 0);
  if (!selector.ok()) return save_fail(selector.error);
  // Selector 4 and those above 8 return here, before the slot is read, so they open no file and
  // leave no trace line.
  if (selector.value == 4 || selector.value > 8) return {};
  Result<uint16_t> slot = brenn95_numeric_param(p, 1);
  if (!slot.ok()) return save_fail(slot.error);
  // Slots 0 to 9 keep the name to a single digit: slot 3 gives "FLAG3". The view's length of 5
  // leaves out the closing NUL.
  if (slot.value >= 10) return save_fail(Error::InvalidSaveSlot);
  const char name_text[6] = {'F', 'L', 'A', 'G', static_cast<char>('0' + slot.value), 0};
  const std::string_view name(name_text, 5);

  // Beneath the save folder, no link followed, regular files only; never
  // created here.
  Result<int> fd = file_open_regular_at(r.save_fd, name);
  if (!fd.ok()) return save_fail(fd.error);
  struct stat st;
  if (fstat(fd.value, &st) != 0) {
    // errno is turned into an Error before close, which could overwrite it.
    const Error e = error_from_errno(errno);
    close(fd.value);
    return save_fail(e);
  }
  Result<OwnedBytes> file =
      file_read_fd(r.allocator, fd.value, static_cast<size_t>(st.st_size), kFlagFileMax);
  close(fd.value);
  if (!file.ok()) return save_fail(file.error);
  // This minimum keeps both the copy into buffer below and the tail taken in replace_file within
  // the file's bytes.
  if (file.value.size() < kBrenn95SaveImage) return save_fail(Error::SaveTooSmall);
  uint8_t buffer[kBrenn95SaveImage];
  // Changes go into buffer while file.value stays as read, because replace_file still needs the
  // old bytes past the image.
  std::memcpy(buffer, file.value.data(), sizeof buffer);

  uint8_t* live = r.guest;
  // The name is copied out now because selector 0 overwrites the live bytes it sits in. Its length
  // is kept apart, as mes_before gets no NUL.
  const std::string_view mes_before_view = script_name(live);
  char mes_before[32];
  std::memcpy(mes_before, mes_before_view.data(), mes_before_view.size());
  const size_t mes_before_len = mes_before_view.size();
  char file_before[64], live_before[64];
  b95_hex_digest({buffer, sizeof buffer}, file_before);
  b95_hex_digest({live, kBrenn95SaveImage}, live_before);

  // The list is read before the switch, so a bad one fails before live memory or the file changes.
  // It stays empty for the other selectors.
  std::span<const uint8_t> indices;
  if (selector.value == 7 || selector.value == 8) {
    const Brenn95String list = brenn95_literal_string_param(p, 2, brenn95_code(in));
    if (list.error != Error::None) return save_fail(list.error);
    indices = list.bytes;
  }

  Brenn95SaveAction action = Brenn95SaveAction::None;
  switch (selector.value) {
    // The whole image includes the script name, so live memory may now name another script;
    // ReloadMes tells the caller so.
    case 0:
      std::memcpy(live, buffer, kBrenn95SaveImage);
      action = Brenn95SaveAction::ReloadMes;
      break;
    case 1:
      std::memcpy(buffer, live, kBrenn95SaveImage);
      action = Brenn95SaveAction::WriteExistingFile;
      break;
    case 2: std::memcpy(live + kFlagBlock, buffer + kFlagBlock, kStateBlock - kFlagBlock); break;
    case 3:
      // Merges by OR, so a bit set on either side ends up set in the file: 0x01 in the file and
      // 0x04 live give 0x05. Live memory is not changed.
      for (uint64_t i = kFlagBlock; i < kStateBlock; ++i) buffer[i] |= live[i];
      action = Brenn95SaveAction::WriteExistingFile;
      break;
    case 5:
      std::memcpy(buffer + kStateBlock, live + kStateBlock, kStateEnd - kStateBlock);
      action = Brenn95SaveAction::WriteExistingFile;
      break;
    case 6: std::memcpy(live + kStateBlock, buffer + kStateBlock, kStateEnd - kStateBlock); break;
    case 7:
      // Every list byte is a variable number, and variable n is the two-byte word at kVariables +
      // 2n, so n = 80 lies 160 bytes in. A repeated number copies the same word again, and an
      // empty list still rewrites the file.
      for (uint8_t n : indices)
        std::memcpy(buffer + b95::kVariables + 2u * n, live + b95::kVariables + 2u * n, 2);
      action = Brenn95SaveAction::WriteExistingFile;
      break;
    default:  // 8
      for (uint8_t n : indices)
        std::memcpy(live + b95::kVariables + 2u * n, buffer + b95::kVariables + 2u * n, 2);
      break;
  }

  // Selectors 0, 2, 6 and 8 change live memory and skip this. The mask 07777 keeps the permission
  // bits of st_mode and drops the file type.
  if (action == Brenn95SaveAction::WriteExistingFile) {
    if (Error e = replace_file(r.save_fd, name, file.value, buffer, st.st_mode & 07777,
                                 r.replace_ops);
        e != Error::None)
      return save_fail(e);
  }

  // Buffer now equals the file's first 8,192 bytes, whether rewritten or just read, so a load
  // shows the same file digest before and after.
  char file_after[64], live_after[64];
  b95_hex_digest({buffer, sizeof buffer}, file_after);
  b95_hex_digest({live, kBrenn95SaveImage}, live_after);
  const uint32_t tick = r.platform->ticks();
  const uint64_t pc = brenn95_pc(in);
  const TracedOperation frame = b95_traced_call(r.last_call);
  b95_trace_with(r, "Brenn95 native save", [&](JsonWriter& w) -> Error {
    auto text = [&](std::string_view k, std::string_view v) -> Error {
      KZ3_TRY(w.key(k));
      return w.string(v);
    };
    KZ3_TRY(w.begin_object());
    KZ3_TRY(text("event", "native-save"));
    KZ3_TRY(w.key("tick"));
    KZ3_TRY(w.u32(tick));
    KZ3_TRY(w.key("selector"));
    KZ3_TRY(w.u16(selector.value));
    KZ3_TRY(w.key("slot"));
    KZ3_TRY(w.u16(slot.value));
    KZ3_TRY(text("path", name));
    KZ3_TRY(text("action", kActions[static_cast<size_t>(action)]));
    KZ3_TRY(w.key("synchronized_write"));
    KZ3_TRY(w.boolean(action == Brenn95SaveAction::WriteExistingFile));
    KZ3_TRY(text("mes_before", {mes_before, mes_before_len}));
    KZ3_TRY(text("mes_after", script_name(live)));
    KZ3_TRY(w.key("parsed_pc"));
    KZ3_TRY(w.u64(pc));
    KZ3_TRY(w.key("command_frame"));
    KZ3_TRY(debug_json_operation(w, frame));
    KZ3_TRY(text("file_prefix_sha256_before", {file_before, 64}));
    KZ3_TRY(text("file_prefix_sha256_after", {file_after, 64}));
    KZ3_TRY(text("live_prefix_sha256_before", {live_before, 64}));
    KZ3_TRY(text("live_prefix_sha256_after", {live_after, 64}));
    // Counts the bytes of the list, so repeated numbers are counted again; it is 0 for selectors
    // other than 7 and 8.
    KZ3_TRY(w.key("selected_indices_count"));
    KZ3_TRY(w.u64(indices.size()));
    return w.end_object();
  });
  return {Error::None, action};
}

}  // namespace kz3
