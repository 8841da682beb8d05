// debug/debugger.cpp: the console debugger: prompt, dispatcher and help,
// the inspection commands and the breakpoints.
#include "debug/debugger.h"

#include <cerrno>
#include <cstring>

#include "core/ascii.h"

namespace kz3 {
namespace {

// Lets someone at a console stop the game VM at chosen script bytes, look at and change its state,
// and go on. dbg_handle_breakpoint finds the entry for a hit address and, if it has no handler,
// enters debug_repl, which splits each line into words for debug_command_dispatch. The entries in
// DebuggerState are pending or armed: set_breakpoint and dbg_file_loaded arm them by writing 0xFF
// into VM memory, and dbg_files_forget makes them pending again before a range is overwritten. A
// refused argument only prints a message and keeps the prompt open, while an Error closes it.
constexpr size_t kLineBytes = 1024;
constexpr size_t kMaxWords = 32;
constexpr uint64_t kVmLimit = kVmMemorySize;

// The console's output: the first failed write sticks as InputOutput.
class Con {
 public:
  explicit Con(DebuggerState& d) : out_(d.out) {}
  Con& operator<<(std::string_view s) {
    // After one short write nothing more is sent, so a command can chain its output freely and
    // test error() once at the end.
    if (e_ == Error::None && !s.empty() && std::fwrite(s.data(), 1, s.size(), out_) != s.size())
      e_ = Error::InputOutput;
    return *this;
  }
  Con& fmt(const char* f, unsigned long long v) {
    // The longest text the formats below can give is the 20 digits of a 64-bit decimal, so 32
    // bytes hold it with its NUL and n is the true length.
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, f, v);
    return *this << std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  Con& dec(uint64_t v) { return fmt("%llu", v); }
  // The hex widths are minimums: hex2(5) writes "05", but a value that needs more digits is
  // written in full.
  Con& hex2(uint64_t v) { return fmt("%02llx", v); }
  Con& hex4(uint64_t v) { return fmt("%04llx", v); }
  Con& hex8(uint64_t v) { return fmt("%08llx", v); }
  Error error() const { return e_; }
  // The command's error, else the output's.
  Error then(Error e) const { return e != Error::None ? e : e_; }

 private:
  FILE* out_;
  Error e_ = Error::None;
};

struct CommandRow {
  std::string_view name;
  std::string_view alias;  // empty: none
  std::string_view args;   // empty: none
  std::string_view description;
  // min and max count the words after the command name. The handlers index args[0] and args[1]
  // without a check of their own, so min must cover what they read.
  uint32_t min;
  uint32_t max;
};

// A row's position is the command's id: find_command returns it and the switch in invoke selects
// by it. Moving or inserting a row means renumbering those cases, and a new last row without a
// case would run cmd_vm_state through the default.
constexpr CommandRow kCommands[] = {
    {"breakpoint", "b", "<file:address>", "Set breakpoint", 1, 1},
    {"clear", "", "<file:address>", "Clear breakpoint", 1, 1},
    {"continue", "c", "", "Continue running", 0, 0},
    {"help", "h", "", "Display debugger help", 0, 2},
    {"map", "", "", "Display memory map", 0, 0},
    {"palette", "pal", "", "Print the current palette", 0, 0},
    {"quit", "q", "", "Quit KZ3", 0, 0},
    {"get-flag", "", "<flag-number>", "Get a flag", 1, 1},
    {"get-var16", "", "<var-number>", "Get a 16-bit variable", 1, 1},
    {"get-pixel", "", "<x> <y> [surface]", "Get a pixel value", 2, 3},
    {"set-flag", "", "<flag-number> <value>", "Set a flag", 2, 2},
    {"set-var16", "", "<var-number> <value>", "Set a 16-bit variable", 2, 2},
    {"surface-dump", "sd", "", "Dump surfaces", 0, 0},
    {"vm-state", "vm", "", "Display current VM state", 0, 0},
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Names and aliases must match exactly, case included. The first matching row wins, and -1 means
// that no row matched.
int find_command(std::string_view word) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    if (kCommands[i].name == word) return static_cast<int>(i);
    // The test for an empty alias keeps an empty word from matching the rows that have none.
    if (!kCommands[i].alias.empty() && kCommands[i].alias == word) return static_cast<int>(i);
  }
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void write_help(Con& c) {
  size_t width = 0;
  for (const CommandRow& r : kCommands) width = r.name.size() > width ? r.name.size() : width;
  c << "\nAvailable Commands\n==================\n";
  for (const CommandRow& r : kCommands) {
    // Right-aligns the names to the longest one, "surface-dump" with 12 letters, so "map" gets 12
    // - 3 = 9 spaces. The padding is cut from a fixed literal, which must be lengthened if a much
    // longer name is added.
    c << std::string_view("            ", width - r.name.size()) << r.name;
    // The alias column is six characters wide: " (pal)" needs no padding, " (b)" gets two spaces
    // and a missing alias gets six. An alias longer than three letters would make 3 - size wrap
    // round to a huge length.
    if (!r.alias.empty())
      c << " (" << r.alias << ")" << std::string_view("   ", 3 - r.alias.size());
    else
      c << "      ";
    c << " -- " << r.description << "\n";
  }
  c << "\n";
}

Result<uint8_t> run_help(DebuggerState& d, std::span<const std::string_view> args) {
  Con c(d);
  if (args.empty()) {
    write_help(c);
    return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
  }
  // Aliases work here too, so "help b" describes "breakpoint". The table has no modules, so a
  // second word after a known command gets the module message.
  const int i = find_command(args[0]);
  if (i < 0) {
    c << "ERROR: '" << args[0] << "' is not a command or module";
  } else if (args.size() > 1) {
    c << "ERROR: '" << args[0] << "' is not a command module";
  } else {
    const CommandRow& r = kCommands[i];
    c << r.name;
    if (!r.alias.empty()) c << ", " << r.alias;
    if (!r.args.empty()) c << " " << r.args;
    c << "\n\t" << r.description << "\n";
  }
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

// VM memory access of the commands.
VmMemory& mem(DebuggerState& d) { return *d.vm->memory; }
// First offset past the usable image: an access of w bytes at `at` needs at + w <= vm_limit(m).
uint64_t vm_limit(const VmMemory& m) { return m.size < kVmLimit ? m.size : kVmLimit; }

// Reports a runtime diagnostic through the VM's host-request hook: its
// error, or FatalExitReturned when it answers none.
Error report_runtime(DebuggerState& d, uint8_t kind, uint32_t address, std::string_view name) {
  // diag and the request live on this stack and value carries the address of the name's
  // characters, so the data is good only for the length of the hook call.
  VmDiagnostic diag;
  diag.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
  std::memcpy(diag.runtime_record, &address, 4);
  diag.runtime_record[15] = kind;
  diag.value = reinterpret_cast<uintptr_t>(name.data());
  diag.extra = name.size();
  HostRequest r;
  r.kind = HostRequestKind::VmDiagnostic;
  r.diagnostic = &diag;
  GameVmState& vm = *d.vm;
  if (vm.services.text_command_execute == nullptr) return Error::FatalExitReturned;
  const Error e = vm.services.text_command_execute(vm.service_context, vm, r);
  // A hook that answers None still becomes FatalExitReturned. The result is therefore never None,
  // and callers can return it directly as a failure.
  return e == Error::None ? Error::FatalExitReturned : e;
}

std::string_view file_name(const MemoryFileEntry& f) {
  return f.name.data() ? vm_cstr_slice(f.name.data(), f.name.size()) : std::string_view();
}

// Makes room for one more entry, growing the capacity 0, 4, 12, 28 and so on. On OutOfMemory the
// old list is untouched. Growing moves the list, so pointers and references to entries taken
// earlier no longer hold.
Error grow_breakpoints(DebuggerState& d) {
  if (d.breakpoint_count < d.breakpoint_capacity) return Error::None;
  const size_t grown = d.breakpoint_capacity * 2 + 4;
  auto* fresh = static_cast<Breakpoint*>(
      allocator_alloc(d.allocator, grown * sizeof(Breakpoint), alignof(Breakpoint)));
  if (!fresh) return Error::OutOfMemory;
  for (size_t i = 0; i < d.breakpoint_count; ++i) {
    // The new block is raw memory, so each entry is built in place by a move and the old one is
    // destroyed by hand before its block is freed.
    new (&fresh[i]) Breakpoint(std::move(d.breakpoints[i]));
    d.breakpoints[i].~Breakpoint();
  }
  if (d.breakpoints)
    allocator_free(d.allocator, d.breakpoints, d.breakpoint_capacity * sizeof(Breakpoint),
                   alignof(Breakpoint));
  d.breakpoints = fresh;
  // The capacity changes only after the old block is freed, because the free needs the old size.
  d.breakpoint_capacity = grown;
  return Error::None;
}

// The live entry armed at `at` (other than `except`), if any.
const Breakpoint* armed_at(const DebuggerState& d, uint64_t at, const Breakpoint* except) {
  for (size_t i = 0; i < d.breakpoint_count; ++i) {
    const Breakpoint& b = d.breakpoints[i];
    // Pending entries have no absolute address and cleared ones no longer hold their byte, so
    // neither counts. `except` lets a caller ask about the other entries at the byte it is working
    // on.
    if (&b == except || !b.live() || b.base == kBreakpointNoBase || !b.saved) continue;
    if (uint64_t{b.base} + b.address == at) return &b;
  }
  return nullptr;
}

// Arms b at base + its address: the byte is saved (or copied from a live
// entry already armed there, whose byte is 0xFF now) and 0xFF written.
void arm(DebuggerState& d, Breakpoint& b, uint32_t base) {
  // The caller must have checked that base + address lies below vm_limit, as set_breakpoint and
  // dbg_file_loaded do; the image is indexed here without a test.
  VmMemory& m = mem(d);
  const uint64_t at = uint64_t{base} + b.address;
  const Breakpoint* other = armed_at(d, at, &b);
  b.base = base;
  // With two entries on a byte that held 0x12, the first saves 0x12 and writes 0xFF. The second
  // must take 0x12 from the first, since reading memory would save the 0xFF itself.
  b.saved_opcode = other ? other->saved_opcode : m.image[at];
  b.saved = true;
  m.image[at] = 0xFF;
}

struct FileAddress {
  std::string_view file;
  uint32_t address = 0;
  bool ok = false;
};

FileAddress parse_file_address(Con& c, std::string_view word) {
  // The split is at the first colon, so "a:b:10" has the file "a" and the address text "b:10",
  // which is refused. The returned file is a view into word, not a copy.
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos) {
    c << "Invalid breakpoint: " << word << "\n";
    return {};
  }
  const std::string_view part = word.substr(colon + 1);
  const DebugNumber n = debug_parse_number(part);
  if (!n.valid || n.value < 0) {
    c << "Invalid address: " << part << "\n";
    return {};
  }
  return {word.substr(0, colon), static_cast<uint32_t>(n.value), true};
}

Result<uint8_t> set_breakpoint(DebuggerState& d, std::string_view word) {
  Con c(d);
  const FileAddress fa = parse_file_address(c, word);
  if (!fa.ok) return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
  // The words point into the prompt's line buffer, which the next line overwrites, so the entry
  // needs its own copy of the name. Copying before the list or the image is touched also means a
  // failed allocation changes nothing.
  Result<OwnedBytes> name = OwnedBytes::copy_of(
      d.allocator, {reinterpret_cast<const uint8_t*>(fa.file.data()), fa.file.size()}, true);
  if (!name.ok()) return name.error;
  const MemoryFileEntry* loaded = nullptr;
  if (d.files != nullptr) {
    // The scan goes on after the first match because two loaded files of the same name, ignoring
    // case, leave no single place to arm; that case is reported as an error.
    for (size_t i = 0; i < d.files->count; ++i) {
      const MemoryFileEntry& f = d.files->entries[i];
      if (!ascii_equal_any_case(file_name(f), fa.file)) continue;
      if (loaded != nullptr) return report_runtime(d, kRuntimeDiagBreakpointLoaded, fa.address, fa.file);
      loaded = &f;
    }
  }
  if (loaded != nullptr) {
    // The byte lies inside the file and inside VM memory (sums in 64 bits).
    const uint64_t at = uint64_t{loaded->start} + fa.address;
    if (at >= loaded->end) {
      c << "Invalid address: " << word.substr(word.find(':') + 1) << "\n";
      return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
    }
    if (at >= vm_limit(mem(d))) return Error::OutOfBounds;
  }
  // The steps that can fail come before the entry is built, so a half-made breakpoint is never
  // left in the list.
  if (Error e = grow_breakpoints(d); e != Error::None) return e;
  Breakpoint& b = *new (&d.breakpoints[d.breakpoint_count]) Breakpoint();
  ++d.breakpoint_count;
  b.name = std::move(name.value);
  b.address = fa.address;
  // With no such file loaded, the entry keeps kBreakpointNoBase and waits for dbg_file_loaded to
  // arm it. Setting the same place twice adds a second entry.
  if (loaded != nullptr) arm(d, b, loaded->start);
  c << "Set breakpoint at " << fa.file << ":0x";
  c.hex8(fa.address) << "\n";
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

Result<uint8_t> clear_breakpoint(DebuggerState& d, std::string_view word) {
  Con c(d);
  const FileAddress fa = parse_file_address(c, word);
  if (!fa.ok) return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
  Breakpoint* found = nullptr;
  // Takes the first live match, pending or armed. If the place was set twice, one clear removes
  // one entry and the other stays.
  for (size_t i = 0; i < d.breakpoint_count && found == nullptr; ++i) {
    Breakpoint& b = d.breakpoints[i];
    if (b.live() && b.address == fa.address &&
        ascii_equal_any_case(vm_cstr_slice(b.name.data(), b.name.size()), fa.file))
      found = &b;
  }
  if (found == nullptr) {
    c << "No breakpoint set at " << fa.file << ":0x";
    c.hex8(fa.address) << "\n";
    return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
  }
  if (found->base != kBreakpointNoBase) {
    if (!found->saved) return Error::IndeterminateRestoreOpcode;
    const uint64_t at = uint64_t{found->base} + found->address;
    if (at >= vm_limit(mem(d))) return Error::OutOfBounds;
    // Another live entry at the same byte keeps it armed.
    if (armed_at(d, at, found) == nullptr) mem(d).image[at] = found->saved_opcode;
  }
  // Blanking the first byte of the name is what clears an entry. The slot stays in the list, so
  // the indices of other entries do not shift and a hit in progress can still read this one's
  // saved byte.
  found->name.data()[0] = 0;
  c << "Cleared breakpoint at " << fa.file << ":0x";
  c.hex8(fa.address) << "\n";
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

// --- Inspection --------------------------------------------------------------

uint8_t read_byte(const VmMemory& m, uint64_t at) { return at < vm_limit(m) ? m.image[at] : 0; }

Result<uint8_t> cmd_map(DebuggerState& d) {
  Con c(d);
  const VmMemory& m = mem(d);
  auto line = [&](uint64_t a, uint64_t b, std::string_view label) {
    c.hex8(a) << " -> ";
    c.hex8(b) << ": " << label << "\n";
  };
  line(0, m.layout ? m.layout->save_length : 0, "[MEM16]");
  if (d.files != nullptr)
    for (size_t i = 0; i < d.files->count; ++i)
      line(d.files->entries[i].start, d.files->entries[i].end, file_name(d.files->entries[i]));
  // The palette region is listed only at 8 bits per pixel.
  if (d.bits_per_pixel == 8) line(kVmPaletteOffset, kVmSavedPaletteOffset, "[PALETTE]");
  line(kVmMenuEntryAddresses, kVmMenuEntryNumbers, "[MENU ENTRY ADDRESSES]");
  line(kVmMenuEntryNumbers, kVmBacklogBuffers, "[MENU ENTRY NUMBERS]");
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

Result<uint8_t> cmd_palette(DebuggerState& d) {
  Con c(d);
  c << "gfx.palette";
  for (uint32_t i = 0; i < 256; i += 16) {
    c << "[";
    c.dec(i) << "] =";
    for (uint32_t k = i; k < i + 16; ++k) {
      const GfxColor g = d.palette ? d.palette->entries[k] : GfxColor{};
      c << " ";
      c.hex2(g.r).hex2(g.g).hex2(g.b);
    }
    c << "\n";
  }
  const VmMemory& m = mem(d);
  if (vm_limit(m) < kVmSavedPaletteOffset) {
    c << kDebugPaletteOutsideMemory;
  } else {
    c << "memory.palette";
    for (uint32_t i = 0; i < 256; i += 16) {
      c << "[";
      c.dec(i) << "] = ";
      for (uint32_t k = i; k < i + 16; ++k) {
        // Each palette entry takes four bytes in VM memory, and offsets 2, 1 and 0 are printed in
        // the places of r, g and b above. Entry 17 starts 68 bytes into the palette, so its bytes
        // are read at 70, 69 and 68.
        const uint64_t at = kVmPaletteOffset + 4ull * k;
        c << " ";
        c.hex2(read_byte(m, at + 2)).hex2(read_byte(m, at + 1)).hex2(read_byte(m, at));
      }
      c << "\n";
    }
  }
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

// get-flag, get-var16, set-flag, set-var16.
Result<uint8_t> cmd_cell(DebuggerState& d, bool var16, bool set,
                         std::span<const std::string_view> args) {
  Con c(d);
  VmMemory& m = mem(d);
  const std::string_view kind = var16 ? "var16" : "flag";
  // With a flag width of 16 two flags share a byte, the even index in the high nibble and the odd
  // one in the low. Flag 4 is the high half of byte base + 2 and flag 5 the low half.
  const bool nibbles = !var16 && m.layout && m.layout->flag_width == 16;
  const uint64_t base = m.layout ? (var16 ? m.layout->var16_base : m.layout->flag_area_offset) : 0;
  const uint64_t width = var16 ? 2 : 1;
  const DebugNumber n = debug_parse_number(args[0]);
  const uint64_t index = static_cast<uint64_t>(n.value);
  // The index may still be negative or invalid here; the unsigned arithmetic merely wraps, and
  // `at` is not used until the test below has passed.
  const uint64_t at = base + (nibbles ? index / 2 : index * width);
  // The division keeps base + index * width + width from wrapping past 64 bits, which would let a
  // huge index pass the size test.
  if (!n.valid || n.value < 0 || (!nibbles && index > (UINT64_MAX - base) / width - 1) ||
      at + width > m.size) {
    c << "Invalid " << kind << " number: " << args[0] << "\n";
    return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
  }
  if (!set) {
    // A cell inside m.size but past kVmLimit ends the command with an error, unlike the invalid
    // number above, which only prints a message.
    if (at + width > kVmLimit) return Error::OutOfBounds;
    uint64_t value = var16 ? (m.image[at] | m.image[at + 1] << 8) : m.image[at];
    if (nibbles) value = (index & 1) ? (value & 0x0F) : (value >> 4);
    c << kind << "[";
    c.dec(index) << "] = ";
    c.dec(value) << "\n";
  } else {
    const DebugNumber v = debug_parse_number(args[1]);
    if (!v.valid || v.value < 0 || v.value > (var16 ? 65535 : 255)) {
      c << "Invalid " << kind << " value: " << args[1] << "\n";
      return c.then(Error::None) == Error::None ? Result<uint8_t>(uint8_t{0}) : c.error();
    }
    if (at + width > vm_limit(m)) return Error::OutOfBounds;
    const uint64_t value = static_cast<uint64_t>(v.value);
    // A var16 is stored low byte first: 0x1234 becomes 0x34 at `at` and 0x12 at at + 1, the order
    // the read above uses.
    if (var16) {
      m.image[at] = static_cast<uint8_t>(value);
      m.image[at + 1] = static_cast<uint8_t>(value >> 8);
    } else if (nibbles) {
      // Only the low four bits of the value are kept, so setting 0x1F stores 0xF. The other nibble
      // of the byte belongs to the neighbouring flag and is preserved.
      const uint8_t low = static_cast<uint8_t>(value & 0x0F);
      m.image[at] = (index & 1) ? static_cast<uint8_t>((m.image[at] & 0xF0) | low)
                                : static_cast<uint8_t>((m.image[at] & 0x0F) | (low << 4));
    } else {
      m.image[at] = static_cast<uint8_t>(value);
    }
  }
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

Result<uint8_t> cmd_get_pixel(DebuggerState& d, std::span<const std::string_view> args) {
  Con c(d);
  // Result after a refusal or a full answer: 0 keeps the prompt open, unless the console write
  // itself failed.
  auto stay = [&]() -> Result<uint8_t> {
    if (c.error() != Error::None) return c.error();
    return uint8_t{0};
  };
  uint32_t surface = 0;
  // The surface is settled first because its size bounds x and y. Without a third word surface 0
  // is used, and if its width is 0 any x is refused.
  if (args.size() == 3) {
    const DebugNumber s = debug_parse_number(args[2]);
    if (!s.valid || s.value < 0 || s.value > 14 || d.surface_sizes[s.value].width == 0) {
      c << "Invalid surface number: " << args[2] << "\n";
      return stay();
    }
    surface = static_cast<uint32_t>(s.value);
  }
  const SurfaceSize size = d.surface_sizes[surface];
  const DebugNumber x = debug_parse_number(args[0]);
  if (!x.valid || x.value < 0 || x.value >= int64_t{size.width}) {
    c << "Invalid x-coordinate: " << args[0] << "\n";
    return stay();
  }
  const DebugNumber y = debug_parse_number(args[1]);
  if (!y.valid || y.value < 0 || y.value >= int64_t{size.height}) {
    c << "Invalid y-coordinate: " << args[1] << "\n";
    return stay();
  }
  if (d.services.get_surface == nullptr) return Error::Unimplemented;
  const GfxPixelViewAnswer view = d.services.get_surface(d.services.ctx, surface);
  if (view.error != Error::None) return view.error;
  // Rows are pitch bytes apart and pixels bpp bytes apart: x = 3, y = 2 with pitch 1920 and bpp 3
  // gives 3840 + 9 = 3849, and the bytes 3849 to 3851 are printed in memory order.
  const uint64_t offset = static_cast<uint64_t>(y.value) * static_cast<uint64_t>(view.view.pitch) +
                          static_cast<uint64_t>(x.value) * view.view.bpp;
  c << "surface[";
  c.dec(surface) << "].pixel(";
  c.dec(static_cast<uint64_t>(x.value)) << ",";
  c.dec(static_cast<uint64_t>(y.value)) << ") = ";
  const unsigned bytes = d.bits_per_pixel == 8 ? 1 : 3;
  // The view comes from the platform and may be smaller than the recorded surface size, so the
  // last byte to be read is checked against the view as well.
  if (view.view.pixels == nullptr || offset + bytes > view.view.size) return c.then(Error::OutOfBounds);
  for (unsigned i = 0; i < bytes; ++i) {
    if (i) c << ",";
    c.dec(view.view.pixels[offset + i]);
  }
  c << "\n";
  return stay();
}

Result<uint8_t> cmd_surface_dump(DebuggerState& d) {
  for (uint32_t n = 0; n < 16; ++n) {
    // A width of 0 marks an unused surface. The first save that fails stops the dump, and the
    // files saved before it remain.
    if (d.surface_sizes[n].width == 0) continue;
    if (d.services.save_surface == nullptr) return Error::Unimplemented;
    char file[24];
    // The longest name, "surface15.png", has 13 characters, so it fits the buffer and len is its
    // exact length.
    const int len = std::snprintf(file, sizeof file, "surface%u.png", n);
    if (Error e = d.services.save_surface(d.services.ctx, n, std::string_view(file, len));
        e != Error::None)
      return e;
  }
  return uint8_t{0};
}

Result<uint8_t> cmd_vm_state(DebuggerState& d) {
  Con c(d);
  const GameVmState& vm = *d.vm;
  const VmMemory& m = mem(d);
  std::string_view name;
  bool present = false;
  if (d.services.script_name != nullptr) {
    if (Error e = d.services.script_name(d.services.ctx, &name, &present); e != Error::None)
      return e;
  }
  if (!present) {
    // A missing script name is an error only under strict_names; otherwise the text "(null)"
    // stands in for it.
    if (d.strict_names) return Error::IndeterminateSystemName;
    name = "(null)";
  }
  c << "\n" << vm_cstr_slice(name.data(), name.size()) << " @ ";
  c.hex8(vm.reader.ip) << "\n";
  // The clamp keeps the walk inside mes_frames when the counter exceeds the array. A depth of 3
  // prints frames 2, 1 and 0, and a depth of 0 prints none.
  const uint32_t depth = vm.mes_depth < kMesCallDepth ? vm.mes_depth : kMesCallDepth;
  for (uint32_t i = depth; i-- > 0;) {
    const MesCallFrame& f = vm.mes_frames[i];
    c << vm_cstr_slice(f.name, sizeof f.name) << " @ ";
    c.hex8(f.caller.ip) << "\n";
  }
  c << "\n";
  for (uint32_t k = 0; k < 26; ++k) {
    const uint64_t a16 = vm_var16_offset(m, k);
    const uint64_t a32 = vm_var32_offset(m, k);
    // Both cells are tested before the row is started, so an error leaves the rows above it
    // complete on the console.
    if (!vm_mem_fits(m, a16, 2) || !vm_mem_fits(m, a32, 4)) return c.then(Error::OutOfBounds);
    c << "var16[";
    c.dec(k) << "] = ";
    c.hex4(vm_mem_read16(m, a16).value) << "\tvar32[";
    c.dec(k) << "] = ";
    c.hex8(vm_mem_read32(m, a32).value) << "\n";
  }
  c << "\n";
  if (m.profile != nullptr) {
    // The first pass lists the 16-bit system variables and the second the 32-bit system pointers,
    // each by storage slot. The profile's reverse table turns a slot into a name index, and
    // kProfileNone marks a slot without a name.
    for (unsigned width : {2u, 4u}) {
      const uint8_t* reverse = width == 2 ? m.profile->sysvar_reverse : m.profile->sysptr_reverse;
      const size_t names = width == 2 ? kSysVarNames : kSysPtrNames;
      for (uint32_t slot = 0; slot < 26; ++slot) {
        const uint8_t index = reverse[slot];
        if (index == kProfileNone) continue;
        std::string_view label = "(null)";
        if (index < names)
          label = width == 2 ? vm_sysvar_name(static_cast<SysVar>(index))
                             : vm_sysptr_name(static_cast<SysPtr>(index));
        else if (d.strict_names)
          return c.then(Error::IndeterminateSystemName);
        const uint64_t at = width == 2 ? vm_sysvar16_raw_offset(m, slot)
                                       : vm_sysptr32_raw_offset(m, slot);
        if (!vm_mem_fits(m, at, width)) return c.then(Error::OutOfBounds);
        c << "System." << label << " = ";
        if (width == 2)
          c.hex4(vm_mem_read16(m, at).value) << "\n";
        else
          c.hex8(vm_mem_read32(m, at).value) << "\n";
      }
    }
  }
  c << "\n";
  if (c.error() != Error::None) return c.error();
  return uint8_t{0};
}

Result<uint8_t> invoke(DebuggerState& d, int id, std::span<const std::string_view> args) {
  switch (id) {
    case 0: return set_breakpoint(d, args[0]);
    case 1: return clear_breakpoint(d, args[0]);
    case 2: return uint8_t{1};
    case 3: return run_help(d, args);
    case 4: return cmd_map(d);
    case 5: return cmd_palette(d);
    case 6: return uint8_t{2};
    case 7: return cmd_cell(d, false, false, args);
    case 8: return cmd_cell(d, true, false, args);
    case 9: return cmd_get_pixel(d, args);
    case 10: return cmd_cell(d, false, true, args);
    case 11: return cmd_cell(d, true, true, args);
    case 12: return cmd_surface_dump(d);
    default: return cmd_vm_state(d);
  }
}

// Reads one line (at most 1,023 bytes) after writing the prompt; false at
// the end of input or on a read error. An interrupted read is repeated.
bool read_line(DebuggerState& d, char* buffer) {
  if (d.out != nullptr) {
    // The prompt has no newline, so it is flushed explicitly to show before the read blocks.
    std::fputs("dbg> ", d.out);
    std::fflush(d.out);
  }
  if (d.in == nullptr) return false;
  for (;;) {
    // Cleared on each turn so that an EINTR left by an earlier call is not taken for this read's
    // failure.
    errno = 0;
    if (std::fgets(buffer, static_cast<int>(kLineBytes), d.in) != nullptr) return true;
    if (std::ferror(d.in) && errno == EINTR) {
      // The stream's error flag is sticky and has to be cleared before the retry.
      std::clearerr(d.in);
      continue;
    }
    return false;
  }
}

}  // namespace

void debugger_free(DebuggerState& d) {
  // The entries were built by placement in allocator memory, so their destructors must be run by
  // hand to release the names.
  for (size_t i = 0; i < d.breakpoint_count; ++i) d.breakpoints[i].~Breakpoint();
  if (d.breakpoints)
    allocator_free(d.allocator, d.breakpoints, d.breakpoint_capacity * sizeof(Breakpoint),
                   alignof(Breakpoint));
  d.breakpoints = nullptr;
  // With the list null and both counts zero, a second call does nothing and a later set_breakpoint
  // starts a new list.
  d.breakpoint_count = d.breakpoint_capacity = 0;
}

// Reads an optional sign and a C-style prefix: "0x1F" is 31, "017" is 15, "-5" is -5. The whole
// word must be digits of the base, so "08", "12z" and an empty word are invalid. Callers check
// valid before the value.
DebugNumber debug_parse_number(std::string_view word) {
  const size_t nul = word.find('\0');
  if (nul != std::string_view::npos) word = word.substr(0, nul);
  size_t i = 0;
  while (i < word.size() && is_space(word[i])) ++i;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 99;
  };
  int base = 10;
  // The prefix counts only when a hex digit follows it. A bare "0x" falls to base 8, where the x
  // is refused.
  if (i + 2 < word.size() + 0 && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X') &&
      digit(word[i + 2]) < 16) {
    base = 16;
    i += 2;
  } else if (i < word.size() && word[i] == '0') {
    base = 8;
  }
  // The negative range reaches one further than the positive, as in int64_t.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  size_t digits = 0;
  for (; i < word.size(); ++i) {
    const int v = digit(word[i]);
    if (v >= base) return {};
    ++digits;
    // Tests magnitude * base + v > limit without computing the product, which could wrap. Once at
    // the limit the value stays there, so a number that is too long saturates and is still valid.
    if (magnitude > (limit - static_cast<uint64_t>(v)) / static_cast<uint64_t>(base))
      magnitude = limit;
    else
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
  }
  if (digits == 0) return {};
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return {value, true};
}

Result<uint8_t> debug_command_dispatch(DebuggerState& d, std::span<const std::string_view> words) {
  Con c(d);
  // words must hold at least one word; debug_repl skips blank lines before calling.
  const int id = find_command(words[0]);
  if (id < 0) {
    c << "Invalid command: " << words[0] << " (type 'help' for a list of commands)\n";
    if (c.error() != Error::None) return c.error();
    return uint8_t{0};
  }
  const CommandRow& row = kCommands[id];
  const size_t n = words.size() - 1;
  if (n < row.min || n > row.max) {
    c << "Wrong number of arguments to '" << row.name << "' command\n";
    if (c.error() != Error::None) return c.error();
    return uint8_t{0};
  }
  return invoke(d, id, words.subspan(1));
}

Error debug_repl(DebuggerState& d) {
  char* line = static_cast<char*>(allocator_alloc(d.allocator, kLineBytes, 1));
  if (line == nullptr) return Error::OutOfMemory;
  Error result = Error::None;
  for (;;) {
    line[kLineBytes - 1] = 0;
    // End of input leaves result at None, so a closed console acts like "continue".
    if (!read_line(d, line)) break;  // end of input: the game runs on
    std::string_view words[kMaxWords];
    size_t count = 0;
    const size_t len = std::strlen(line);
    bool overflow = false;
    for (size_t i = 0; i < len;) {
      while (i < len && is_space(line[i])) ++i;
      if (i >= len) break;
      const size_t start = i;
      while (i < len && !is_space(line[i])) ++i;
      // Reached only when a 33rd word starts; exactly 32 words pass. The overflow ends the prompt
      // with an error and the line is not run.
      if (count == kMaxWords) {
        overflow = true;
        break;
      }
      // Words are views into line and stay good only until the next read, so a command must copy
      // what it keeps.
      words[count++] = std::string_view(line + start, i - start);
    }
    if (overflow) {
      result = Error::IndeterminateWordOverflow;
      break;
    }
    if (count == 0) continue;
    const Result<uint8_t> r = debug_command_dispatch(d, std::span(words, count));
    if (!r.ok()) {
      result = r.error;
      break;
    }
    if (r.value == 1) break;
    if (r.value == 2) {
      // Without an exit hook "quit" gives ExitRequested, so the caller still sees that the game is
      // to stop.
      result = d.services.request_exit ? d.services.request_exit(d.services.ctx, 0)
                                       : Error::ExitRequested;
      break;
    }
  }
  if (d.out != nullptr) std::fflush(d.out);
  allocator_free(d.allocator, line, kLineBytes, 1);
  return result;
}

Result<uint8_t> dbg_handle_breakpoint(DebuggerState& d, uint64_t address) {
  // Bases and offsets are 32-bit, and the cast in the report below would cut a larger address.
  if (address > 0xFFFFFFFFull) return Error::DebugAddressOutOfRange;
  size_t index = d.breakpoint_count;
  for (size_t i = 0; i < d.breakpoint_count; ++i) {
    const Breakpoint& b = d.breakpoints[i];
    if (b.live() && b.base != kBreakpointNoBase && uint64_t{b.base} + b.address == address) {
      index = i;
      break;
    }
  }
  if (index == d.breakpoint_count)
    return report_runtime(d, kRuntimeDiagBreakpointMissing, static_cast<uint32_t>(address), {});
  // The index is published for the time the handler or the prompt runs and reset before any result
  // is returned.
  d.current = index;
  const Breakpoint* storage = d.breakpoints;
  Breakpoint& b = d.breakpoints[index];
  Error e = Error::None;
  if (b.handler != nullptr) {
    e = b.handler(b.handler_context, d, b, address);
  } else {
    Con c(d);
    c << "Hit breakpoint at " << vm_cstr_slice(b.name.data(), b.name.size()) << ":";
    c.hex8(address) << ". Entering REPL...\n";
    e = c.error();
    if (e == Error::None) e = debug_repl(d);
  }
  d.current.reset();
  if (e != Error::None) return e;
  // A breakpoint set during the stop can make the list grow and move. The handler may still hold a
  // reference into the old block, so a moved list ends the hit with an error.
  if (d.breakpoints != storage) return Error::InvalidatedBreakpointPointer;
  const Breakpoint& hit = d.breakpoints[index];
  if (!hit.saved) return Error::IndeterminateRestoreOpcode;
  // Only the byte to execute is handed back. The 0xFF stays in memory, so the breakpoint triggers
  // again next time. This also works for an entry cleared at the prompt, whose slot keeps its
  // saved byte.
  return hit.saved_opcode;
}

Error dbg_file_loaded(DebuggerState& d, std::string_view name, uint32_t start, uint32_t size) {
  const size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  // Summed in 64 bits so that a file ending at the top of the 32-bit range does not wrap to a
  // small end.
  const uint64_t end = uint64_t{start} + size;
  for (size_t i = 0; i < d.breakpoint_count; ++i) {
    Breakpoint& b = d.breakpoints[i];
    if (!b.live() || !ascii_equal_any_case(vm_cstr_slice(b.name.data(), b.name.size()), name))
      continue;
    // A matching entry that is already armed means the file was loaded again without
    // dbg_files_forget for its old place. The load is reported as an error, though entries earlier
    // in the list may have been armed by then.
    if (b.base != kBreakpointNoBase)
      return report_runtime(d, kRuntimeDiagBreakpointLoaded, b.address,
                            vm_cstr_slice(b.name.data(), b.name.size()));
    // A breakpoint past its file stays pending; the load goes on.
    const uint64_t at = uint64_t{start} + b.address;
    if (at >= end || at >= vm_limit(mem(d))) continue;
    arm(d, b, start);
  }
  return Error::None;
}

// Call this while the files to be overwritten are still in the loaded-file list, since the entries
// to release are found through it.
void dbg_files_forget(DebuggerState& d, uint32_t address, uint32_t length) {
  if (d.files == nullptr) return;
  const uint64_t lo = address;
  const uint64_t hi = lo + length;
  for (size_t f = 0; f < d.files->count; ++f) {
    const MemoryFileEntry& file = d.files->entries[f];
    // Both ranges exclude their end. A file at [0x100, 0x200) overlaps 0x20 bytes at 0x1F0, but
    // not a range that starts at 0x200.
    if (!(file.start < hi && lo < file.end)) continue;
    for (size_t i = 0; i < d.breakpoint_count; ++i) {
      Breakpoint& b = d.breakpoints[i];
      if (b.base == kBreakpointNoBase) continue;
      const uint64_t at = uint64_t{b.base} + b.address;
      // The whole file counts, not just the overlap: in that example an entry at 0x110 becomes
      // pending too. Its name and address remain, so the next load of the file can arm it again.
      if (at >= file.start && at < file.end) b.base = kBreakpointNoBase;
    }
  }
}

}  // namespace kz3
