// saves/savedata.cpp: the save-file operations of the System, Util and statement
// handlers. Files are byte images of VM memory; every problem with a file is
// a warning printed through the backend's diagnostic hook, and a save that
// did not reach the disk also tells the host once.
#include "saves/savedata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

// Source lines of the save diagnostics.
constexpr uint16_t kLineCreateOpen = 41;
constexpr uint16_t kLineCreateWrite = 47;
constexpr uint16_t kLineReadOpen = 68, kLineReadSeek = 72, kLineRead = 74;
constexpr uint16_t kLineWriteOpen = 84, kLineWriteSeek = 88, kLineWrite = 90;
constexpr uint16_t kLineUnionOpen = 142, kLineUnionSeek = 146,
                   kLineUnionRead = 150, kLineUnionSeek2 = 160,
                   kLineUnionWrite = 164;

// Also the size of the zero block in create_save, so a layout whose save_length is larger is
// answered with InvalidIoCount instead of reading past that block.
constexpr uint32_t kCreateLimit = 32768;
constexpr uint32_t kUnionStaging = 4096;
// The staging buffer is indexed by VM offset, so it must reach past the letter block: with 52
// letter bytes, a var16_base above 8140 makes transfer answer OutOfBounds.
constexpr uint32_t kVariableStaging = 8192;
// 26 letters, A to Z, at two bytes each.
constexpr uint32_t kLetterBytes = 52;

Error report(SaveBackend& b, const SaveDiagnostic& d) {
  return b.diag(b.diag_context, *b.state, d);
}

// The result is the hook's own error. None means that the warning was delivered and the caller
// carries on, so callers must still handle the failed step themselves.
Error report_kind(SaveBackend& b, SaveDiagKind kind, uint16_t line,
                  std::string_view name = {}) {
  SaveDiagnostic d;
  d.kind = kind;
  d.line = line;
  d.name = name;
  return report(b, d);
}

// Closes the handle; a failed close is reported (and, for a write, told to
// the host). Answers the hook's error.
Error close_save(SaveBackend& b, SaveFile* f, std::string_view name,
                 bool* noticed) {
  // Read before the close, which releases the handle whatever its result; f must not be touched
  // afterwards.
  const bool temporary = f && f->temporary;
  if (b.close(*b.state, f)) return Error::None;
  if (temporary && !*noticed) {
    savedata_notice_not_written(*b.state, name);
    *noticed = true;
  }
  return report_kind(b, SaveDiagKind::Close, 33);
}

// Creates the missing file as save-length zeros.
Error create_save(SaveBackend& b, std::string_view name, bool* noticed) {
  SaveFile* f = b.open(*b.state, name, SaveOpenMode::Write);
  if (!f) {
    savedata_notice_not_written(*b.state, name);
    *noticed = true;
    // When the hook answers None, the caller goes on to its own open attempt; `noticed` keeps the
    // host from hearing of the same save twice.
    return report_kind(b, SaveDiagKind::CreateOpen, kLineCreateOpen);
  }
  const uint32_t n = b.memory->layout->save_length;
  if (n > kCreateLimit) {
    (void)b.close(*b.state, f);
    return Error::InvalidIoCount;
  }
  static const uint8_t kZeros[kCreateLimit] = {};
  const SaveTransfer t = b.write(*b.state, *f, {kZeros, n});
  // A count above the request can't come from a working transfer, so it ends the operation with an
  // error instead of a warning.
  if (t.count > n) {
    (void)b.close(*b.state, f);
    return Error::InvalidIoCount;
  }
  // A zero-length write also takes the warning path. If the hook lets the warning pass, the handle
  // still goes through close_save, so it is released on every path.
  if (t.failed || t.count != n || n == 0) {
    if (Error e = report_kind(b, SaveDiagKind::Write, kLineCreateWrite);
        e != Error::None) {
      (void)b.close(*b.state, f);
      return e;
    }
  }
  return close_save(b, f, name, noticed);
}

// Has three outcomes: an open file; an error that the caller must return; or neither, meaning that
// a warning was printed and accepted. `found` tells only whether the file existed before the call,
// so it stays false for one created here.
SaveOpen open_save_noticed(SaveBackend& b, std::string_view name,
                           SaveOpenMode mode, uint16_t line, bool* noticed) {
  SaveOpen out;
  name = ascii_before_nul(name);
  auto found = b.find(*b.state, b.allocator, name);
  if (!found.ok()) {
    out.error = found.error;
    return out;
  }
  // Opens by the name that find answered, while the warning and the host notice use the name that
  // was asked for.
  auto open_found = [&](std::string_view path) {
    out.file = b.open(*b.state, path, mode);
    if (!out.file) {
      if (mode != SaveOpenMode::Read && !*noticed) {
        savedata_notice_not_written(*b.state, name);
        *noticed = true;
      }
      out.error = report_kind(b, SaveDiagKind::OpenFailed, line, name);
    }
  };
  if (!found.value.empty()) {
    out.found = true;
    open_found(found.value.text());
    return out;
  }
  if (mode == SaveOpenMode::Read) {
    // A read never makes the file it looks for.
    out.error = report_kind(b, SaveDiagKind::Missing, 57, name);
    return out;
  }
  // Creation comes before the "doesn't exist" warning, so the new file has been attempted even
  // when the hook answers the warning with an error that ends the call.
  if (Error e = create_save(b, name, noticed); e != Error::None) {
    out.error = e;
    return out;
  }
  if (Error e = report_kind(b, SaveDiagKind::Missing, 57, name); e != Error::None) {
    out.error = e;
    return out;
  }
  // find had no stored name to offer, so the file just created is opened under the requested name.
  open_found(name);
  return out;
}

// savedata_read and savedata_write in one: the direction picks the mode, the
// lines and the transfer.
SaveIo transfer(SaveBackend& b, std::string_view name, uint8_t* memory,
                uint64_t memory_len, uint32_t offset, uint64_t count,
                bool write) {
  SaveIo io;
  // Compares against the remaining space instead of adding, so a huge count can't wrap around:
  // with memory_len 100 and offset 60, a count of 50 exceeds the 40 left and is refused.
  if (offset > memory_len || count > memory_len - offset) {
    io.error = Error::OutOfBounds;
    return io;
  }
  // Must outlive the find, create and open steps below, which all run while the folder path cache
  // is lent to the state.
  SaveFolderScope folder(*b.state);
  bool noticed = false;
  const SaveOpen o =
      open_save_noticed(b, name, write ? SaveOpenMode::Update : SaveOpenMode::Read,
                        write ? kLineWriteOpen : kLineReadOpen, &noticed);
  io.found = o.found;
  if (o.error != Error::None) {
    if (o.file) (void)b.close(*b.state, o.file);
    io.error = o.error;
    return io;
  }
  if (!o.file) {
    io.failed = true;
    // A file too long to be a save is not read as one: the read answers
    // the size error (after the warning) instead of a short or empty slot.
    if (!write && o.found && b.state->last_errno == EFBIG) io.error = Error::FileTooBig;
    return io;
  }
  // Drops any partial result but keeps `found`, and ignores the close's answer because the hook's
  // error already decides the outcome.
  auto give_up = [&](Error e) {
    (void)b.close(*b.state, o.file);
    io = SaveIo{};
    io.found = o.found;
    io.error = e;
    return io;
  };
  // A fresh handle starts at position 0, so only a nonzero offset needs a seek.
  if (offset != 0 && !b.seek(*b.state, *o.file, offset)) {
    if (Error e = report_kind(b, SaveDiagKind::Seek,
                              write ? kLineWriteSeek : kLineReadSeek);
        e != Error::None)
      return give_up(e);
  }
  // The same offset applies to the file and to memory: byte 500 of the file pairs with
  // memory[500]. Callers with a staging buffer must therefore size it to offset + count.
  const SaveTransfer t =
      write ? b.write(*b.state, *o.file, std::span<const uint8_t>(memory + offset, count))
            : b.read(*b.state, *o.file, std::span<uint8_t>(memory + offset, count));
  if (t.count > count) return give_up(Error::InvalidIoCount);
  if (t.failed || t.count != count || count == 0) {
    if (Error e = report_kind(b, write ? SaveDiagKind::Write : SaveDiagKind::Read,
                              write ? kLineWrite : kLineRead);
        e != Error::None)
      return give_up(e);
  }
  // A short transfer is handed on with its real count; callers that need the whole range must
  // compare it themselves.
  io.count = t.count;
  io.failed = t.failed;
  if (Error e = close_save(b, o.file, name, &noticed); e != Error::None)
    io.error = e;
  return io;
}

// Owned staging bytes from the backend's allocator.
Result<OwnedBytes> staging(SaveBackend& b, size_t n) {
  auto r = OwnedBytes::make(b.allocator, n);
  if (r.ok()) std::memset(r.value.data(), 0, n);
  return r;
}

}  // namespace

// Starts with a fresh notice flag, so each call can tell the host at most once. The caller owns
// the returned file and must close it through the backend.
SaveOpen open_save(SaveBackend& b, std::string_view name, SaveOpenMode mode,
                   uint16_t line) {
  bool noticed = false;
  return open_save_noticed(b, name, mode, line, &noticed);
}

SaveIo savedata_read(SaveBackend& b, std::string_view name,
                     std::span<uint8_t> memory, uint32_t offset,
                     uint64_t count) {
  return transfer(b, name, memory.data(), memory.size(), offset, count, false);
}

Error savedata_read_span(SaveBackend& b, std::string_view name, uint32_t offset,
                         uint64_t length) {
  VmMemory& m = *b.memory;
  // Checked before the sum below is formed, so offset + length stays within VM memory.
  if (!vm_mem_fits(m, offset, length)) return Error::OutOfBounds;
  // Staging runs from byte 0 because transfer uses one offset for both sides. For offset 1000 and
  // length 24 it holds 1024 bytes, of which only the last 24 are filled and copied.
  auto stage = staging(b, size_t(offset + length));
  if (!stage.ok()) return stage.error;
  const SaveIo io = savedata_read(b, name, stage.value.bytes(), offset, length);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  // Also catches a file that exists but could not be opened, which arrives here as failed with a
  // count of 0.
  if (io.failed || io.count != length) return Error::IndeterminateSaveData;
  std::memcpy(m.image + offset, stage.value.data() + offset, size_t(length));
  return Error::None;
}

SaveIo savedata_write(SaveBackend& b, std::string_view name,
                      std::span<const uint8_t> memory, uint32_t offset,
                      uint64_t count) {
  // The write direction only reads from memory.
  return transfer(b, name, const_cast<uint8_t*>(memory.data()), memory.size(),
                  offset, count, true);
}

// Stages the slot, copies it over the start of VM memory, lets vm_memory_setup work on the new
// image, then passes the string at offset 0 to set_mes and raises the interrupt flag.
Error savedata_load_slot(SaveBackend& b, std::string_view name) {
  VmMemory& m = *b.memory;
  const uint32_t length = m.layout->save_length;
  if (length > m.size) return Error::OutOfBounds;
  auto stage = staging(b, length);
  if (!stage.ok()) return stage.error;
  const SaveIo io = savedata_read(b, name, stage.value.bytes(), 0, length);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  // A short slot is not applied: half a save would mix two games.
  if (io.count != length) return Error::IndeterminateSaveData;
  // Every check on the file is done before this copy. The steps after it work on the new image,
  // and an error from them does not bring the old one back.
  std::memcpy(m.image, stage.value.data(), length);
  if (Error e = vm_memory_setup(m); e != Error::None) return e;
  if (m.size == 0) return Error::OutOfBounds;
  // Bounds the search for the NUL by the smaller of the two sizes, so a slot whose name is not
  // terminated can't send memchr beyond the memory.
  const uint64_t limit = m.size < kVmMemorySize ? m.size : kVmMemorySize;
  const auto* nul = static_cast<const uint8_t*>(std::memchr(m.image, 0, limit));
  if (!nul) return Error::UnterminatedString;
  const std::string_view mes(reinterpret_cast<const char*>(m.image),
                             static_cast<size_t>(nul - m.image));
  if (Error e = b.set_mes(b.diag_context, b.mes_hook, mes); e != Error::None)
    return e;
  // Set last, so that the interrupt is raised only once the new name has been accepted.
  return vm_flag_set(m, kFlagInterrupt);
}

// Merges the flag area of VM memory into the file's own through one Update handle: seek, read, OR,
// seek back, write. The file is otherwise left as it was, and VM memory is only read.
Error savedata_save_union_var4(SaveBackend& b, std::string_view name) {
  VmMemory& m = *b.memory;
  const uint32_t at = m.layout->flag_area_offset;
  const uint32_t size = m.layout->flag_area_size;
  // The first test protects the fixed stack buffer, the second the read from the VM image.
  if (size > kUnionStaging || !vm_mem_fits(m, at, size)) return Error::OutOfBounds;
  uint8_t stage[kUnionStaging] = {};
  SaveFolderScope folder(*b.state);
  bool noticed = false;
  const SaveOpen o = open_save_noticed(b, name, SaveOpenMode::Update,
                                       kLineUnionOpen, &noticed);
  if (o.error != Error::None) {
    if (o.file) (void)b.close(*b.state, o.file);
    return o.error;
  }
  // The open warning was already printed and accepted, so the script carries on without a save.
  if (!o.file) return Error::None;
  auto give_up = [&](Error e) {
    (void)b.close(*b.state, o.file);
    return e;
  };
  // A warning of the read or write skips the rest: nothing is written
  // from a staging buffer that was not filled.
  bool skip = false;
  if (!b.seek(*b.state, *o.file, at)) {
    if (Error e = report_kind(b, SaveDiagKind::Seek, kLineUnionSeek); e != Error::None)
      return give_up(e);
    skip = true;
  }
  if (!skip) {
    const SaveTransfer t = b.read(*b.state, *o.file, {stage, size});
    if (t.count > size) return give_up(Error::InvalidIoCount);
    if (t.failed || t.count != size || size == 0) {
      if (Error e = report_kind(b, SaveDiagKind::Read, kLineUnionRead); e != Error::None)
        return give_up(e);
      skip = true;
    }
  }
  if (!skip) {
    // A bit set on either side ends up set: file byte 0x01 and memory byte 0x04 give 0x05. Flags
    // in the file are never cleared here, and a file just created as zeros simply takes memory's
    // flags.
    for (uint32_t i = 0; i < size; ++i) stage[i] |= m.image[at + i];
    // Goes back to the start of the range after the read, so the merged bytes replace the ones
    // they came from.
    if (!b.seek(*b.state, *o.file, at)) {
      if (Error e = report_kind(b, SaveDiagKind::Seek, kLineUnionSeek2); e != Error::None)
        return give_up(e);
      skip = true;
    }
  }
  if (!skip) {
    const SaveTransfer t = b.write(*b.state, *o.file, {stage, size});
    if (t.count > size) return give_up(Error::InvalidIoCount);
    if (t.failed || t.count != size || size == 0) {
      if (Error e = report_kind(b, SaveDiagKind::Write, kLineUnionWrite); e != Error::None)
        return give_up(e);
    }
  }
  // Reached after a skipped step too, since the handle must be released and a failed close
  // reported in either case.
  return close_save(b, o.file, name, &noticed);
}

// Reads the whole letter block into staging but copies only the named variables into VM memory,
// one by one in the order of `letters`.
Error savedata_load_variables(SaveBackend& b, std::string_view name,
                              std::string_view letters) {
  VmMemory& m = *b.memory;
  const uint32_t v = m.layout->var16_base;
  auto stage = staging(b, kVariableStaging);
  if (!stage.ok()) return stage.error;
  const SaveIo io = savedata_read(b, name, stage.value.bytes(), v, kLetterBytes);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  // Letters are applied as they are met: for "AB1", A and B are already written when the '1' is
  // reported and ends the loop.
  for (char letter : ascii_before_nul(letters)) {
    if (letter < 'A' || letter > 'Z') {
      SaveDiagnostic d;
      d.kind = SaveDiagKind::VariableName;
      d.letter = static_cast<uint8_t>(letter);
      d.line = 205;
      return report(b, d);
    }
    const uint32_t i = static_cast<uint32_t>(letter - 'A');
    // Only the requested letters must be present in a short file: 'C' has index 2, uses bytes 4
    // and 5 of the block and so needs a count of at least 6.
    if (io.count < 2 * i + 2) return Error::IndeterminateSaveData;
    const uint8_t* p = stage.value.data() + v + 2 * i;
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    const uint16_t value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    if (Error e = vm_mem_write16(m, uint64_t{v} + 2 * i, value); e != Error::None)
      return e;
  }
  return Error::None;
}

// Parses the format itself and rebuilds each conversion from checked pieces, so snprintf never
// sees the caller's text. "FLAG%02u" with 0 gives "FLAG00", exactly the six bytes allowed. On an
// error `out` may hold a partial name without a NUL.
Result<size_t> save_name_format(std::string_view format, uint32_t number,
                                char out[7]) {
  format = ascii_before_nul(format);
  size_t len = 0;
  auto put = [&](char c) {
    if (len >= 6) return false;
    out[len++] = c;
    return true;
  };
  // There is one argument, so a plain conversion may appear once, while the positional form may
  // repeat it, as in "%1$u%1$u". Mixing the two forms is refused.
  enum class Mode { Unknown, Plain, Positional } mode = Mode::Unknown;
  bool used = false;
  size_t i = 0;
  auto digit = [&](size_t at) {
    return at < format.size() && format[at] >= '0' && format[at] <= '9';
  };
  // A decimal number at i; false on overflow.
  auto number_at = [&](uint32_t* value) {
    // 64 bits wide, so that one more digit after a value of up to 0x7FFFFFFF can't wrap before the
    // test. With no digits the result is 0, which makes a bare "." a precision of 0.
    uint64_t v = 0;
    while (digit(i)) {
      v = v * 10 + static_cast<uint64_t>(format[i++] - '0');
      if (v > 0x7FFFFFFF) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
  };
  // "*1$" at i (only in the positional form).
  auto star_arg = [&]() {
    if (format.substr(i, 3) != "*1$" || mode != Mode::Positional) return false;
    i += 3;
    return true;
  };
  while (i < format.size()) {
    const char c = format[i++];
    if (c != '%') {
      if (!put(c)) return Error::SaveNameOverflow;
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      ++i;
      if (!put('%')) return Error::SaveNameOverflow;
      continue;
    }
    // Positional argument "1$".
    const bool positional = format.substr(i, 2) == "1$";
    if (positional) i += 2;
    const Mode want = positional ? Mode::Positional : Mode::Plain;
    if (mode != Mode::Unknown && mode != want) return Error::InvalidSaveNameFormat;
    mode = want;
    if (mode == Mode::Plain && used) return Error::InvalidSaveNameFormat;
    used = true;
    // Repeated flags are dropped and width and precision end up as one digit, so the longest
    // rebuilt conversion takes 13 bytes with its NUL: '%', five flags, width, ".6", "hh", the
    // letter.
    char conversion[32];
    size_t s = 0;
    conversion[s++] = '%';
    bool seen[5] = {};
    for (;;) {
      if (i >= format.size()) return Error::InvalidSaveNameFormat;
      const char f = format[i];
      const char* flags = "-+ #0";
      const char* hit = std::strchr(flags, f);
      // The apostrophe flag is accepted but not passed on.
      if (f == '\'') {
        ++i;
        continue;
      }
      // strchr also matches the terminator of the flag string, so a NUL in f has to be excluded
      // separately.
      if (!hit || f == 0) break;
      const size_t k = static_cast<size_t>(hit - flags);
      if (!seen[k]) conversion[s++] = f;
      seen[k] = true;
      ++i;
    }
    uint32_t width = 0, precision = 0;
    bool has_width = false, has_precision = false;
    if (i < format.size() && format[i] == '*') {
      if (!star_arg()) return Error::InvalidSaveNameFormat;
      // The number itself serves as the width, so anything above 6 ends in SaveNameOverflow below.
      width = number;
      has_width = true;
    } else if (digit(i)) {
      if (!number_at(&width)) return Error::SaveNameOverflow;
      has_width = true;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      has_precision = true;
      if (i < format.size() && format[i] == '*') {
        if (!star_arg()) return Error::InvalidSaveNameFormat;
        precision = number;
      } else if (!number_at(&precision)) {
        return Error::SaveNameOverflow;
      }
    }
    int length = 0;  // 1 h, 2 hh, 3 l
    if (format.substr(i, 2) == "hh") {
      length = 2;
      i += 2;
    } else if (i < format.size() && format[i] == 'h') {
      length = 1;
      ++i;
    } else if (i < format.size() && format[i] == 'l') {
      length = 3;
      ++i;
    }
    if (i >= format.size()) return Error::InvalidSaveNameFormat;
    const char conv = format[i++];
    const bool is_char = conv == 'c' || conv == 'C';
    if (!is_char && !std::strchr("diuoxX", conv)) return Error::InvalidSaveNameFormat;
    // A NUL gets past the strchr test above, because the search includes the string's terminator.
    if (conv == 0) return Error::InvalidSaveNameFormat;
    // 'l' is accepted only with the character conversions, where it has no effect; 'h' and "hh"
    // only with the integer ones.
    if (length == 3 && !is_char) return Error::InvalidSaveNameFormat;
    if (is_char && (length == 1 || length == 2)) return Error::InvalidSaveNameFormat;
    // Six output bytes at most: a wider field overflows whatever it holds.
    if (has_width && width > 6) return Error::SaveNameOverflow;
    // A precision on a character conversion is parsed but neither checked nor passed on.
    if (has_precision && !is_char && precision > 6) return Error::SaveNameOverflow;
    if (has_width) s += static_cast<size_t>(std::snprintf(conversion + s, sizeof conversion - s, "%u", width));
    if (has_precision && !is_char)
      s += static_cast<size_t>(std::snprintf(conversion + s, sizeof conversion - s, ".%u", precision));
    // Large enough for any result: with width and precision at most 6, the longest is a 32-bit
    // octal value with its '#' prefix, 12 characters.
    char text[32];
    int n;
    if (is_char) {
      conversion[s++] = 'c';
      conversion[s] = 0;
      // Only the low byte is printed: 321 gives 65, 'A'. A low byte of 0 adds a NUL that counts
      // towards the length.
      n = std::snprintf(text, sizeof text, conversion, static_cast<int>(static_cast<uint8_t>(number)));
    } else {
      if (length == 1) conversion[s++] = 'h';
      if (length == 2) {
        conversion[s++] = 'h';
        conversion[s++] = 'h';
      }
      conversion[s++] = conv;
      conversion[s] = 0;
      n = std::snprintf(text, sizeof text, conversion, number);
    }
    if (n < 0) return Error::InvalidSaveNameFormat;
    for (int k = 0; k < n; ++k) {
      if (!put(text[k])) return Error::SaveNameOverflow;
    }
  }
  out[len] = 0;
  return len;
}

Result<std::string_view> _sys_save_name_fmt(EngineServiceTable& t,
                                            std::string_view format,
                                            uint32_t number) {
  // Numbers from 100 up go to the VM as a fatal diagnostic. Should raising it return None, the
  // answer is still an error, so the caller never goes on without a name.
  if (number >= 100) {
    VmDiagnostic d;
    d.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
    d.value = number;
    std::memcpy(d.runtime_record, &number, sizeof number);
    d.runtime_record[15] = 16;  // sys_save_number
    const Error e = t.vm ? vm_raise_host(*t.vm, d) : Error::Unimplemented;
    return e == Error::None ? Error::FatalExitReturned : e;
  }
  // Formatted aside first, so a failing format leaves the table's previous name intact.
  char out[7];
  auto r = save_name_format(format, number, out);
  if (!r.ok()) return r.error;
  std::memcpy(t.save_name, out, r.value + 1);
  // The view points into the table's buffer and changes with the next successful call, so a caller
  // that needs the name longer must copy it.
  return std::string_view(t.save_name, r.value);
}

// Merges selected bytes of FLAG00 into VM memory. The staging array is indexed by file offset,
// hence the unused 128 bytes at its front.
Error sys_load_flag_file(EngineServiceTable& t, SaveBackend& b) {
  auto name = _sys_save_name_fmt(t, "FLAG%02u", 0);
  if (!name.ok()) return name.error;
  constexpr uint32_t kAt = 128, kLength = 4096;
  uint8_t stage[kAt + kLength] = {};
  const SaveIo io = savedata_read(b, name.value, stage, kAt, kLength);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  // The read starts at 128, so 3500 bytes reach offset 3627, the last one the loop below looks at.
  if (io.count < 3500) return Error::IndeterminateSavedFlags;
  VmMemory& m = *b.memory;
  for (uint32_t at = 2129; at <= 3627; ++at) {
    const uint8_t v = stage[at];
    // A zero in the file never clears a flag in memory.
    if (v == 0) continue;
    auto cur = vm_mem_read8(m, at);
    if (!cur.ok()) return cur.error;
    // A set flag keeps its own small value against the file's 1 to 5.
    if (v > 5 || cur.value == 0) {
      if (Error e = vm_mem_write8(m, at, v); e != Error::None) return e;
    }
  }
  const uint64_t area = m.layout->flag_area_offset;
  // Unlike the loop, these two bytes are copied as they are, zeros included. They are placed
  // relative to the flag area: 2024 - 1896 = 128, so they keep their file offset when the area
  // starts at 128.
  if (Error e = vm_mem_write8(m, area + 1896, stage[2024]); e != Error::None) return e;
  return vm_mem_write8(m, area + 1897, stage[2025]);
}

}  // namespace kz3
