// debug/debugger.h: the console line debugger of the game VM: its record,
// the prompt loop with its command table, the inspection commands, and the
// breakpoints (a byte of a named script file replaced by 0xFF, whose hit
// opens the prompt and then hands the VM the byte it replaced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "gfx/gfx.h"
#include "runtime/engine_requests.h"
#include "vm/vm.h"

namespace kz3 {

struct DebuggerState;

inline constexpr uint32_t kBreakpointNoBase = 0xFFFFFFFFu;

struct Breakpoint {
  OwnedBytes name;  // as typed, NUL-terminated; empty first byte: cleared
  Error (*handler)(void* ctx, DebuggerState& d, struct Breakpoint& b, uint64_t address) = nullptr;
  void* handler_context = nullptr;
  uint32_t address = 0;
  uint32_t base = kBreakpointNoBase;
  uint8_t saved_opcode = 0;
  bool saved = false;
  bool live() const { return name.data() != nullptr && name.data()[0] != 0; }
};

// The services the commands reach the platform through.
struct DebugServices {
  void* ctx = nullptr;
  GfxPixelViewAnswer (*get_surface)(void* ctx, uint32_t surface) = nullptr;
  Error (*save_surface)(void* ctx, uint32_t surface, std::string_view file) = nullptr;
  // The host's exit hook with the status; ExitRequested when it returns.
  Error (*request_exit)(void* ctx, uint32_t status) = nullptr;
  // The current script name; false: none.
  Error (*script_name)(void* ctx, std::string_view* name, bool* present) = nullptr;
};

struct DebuggerState {
  Allocator allocator{};
  GameVmState* vm = nullptr;
  FILE* in = nullptr;   // the console's input
  FILE* out = nullptr;  // every answer
  DebugServices services{};
  const MemoryFileList* files = nullptr;  // the loaded files, in start order
  Breakpoint* breakpoints = nullptr;
  size_t breakpoint_count = 0;
  size_t breakpoint_capacity = 0;
  std::optional<size_t> current;
  SurfaceSize surface_sizes[16] = {};
  uint32_t bits_per_pixel = 0;
  const Palette* palette = nullptr;  // the graphics palette
  bool strict_names = false;
};

// Frees the breakpoints' names and the list.
void debugger_free(DebuggerState& d);

// --- Prompt ----------------------------------------------------------------------

// The prompt: 0 after "continue", the exit request's result after "quit",
// or the error that ended it. End of input (or a read error) acts as
// "continue".
Error debug_repl(DebuggerState& d);

struct DebugNumber {
  int64_t value = 0;
  bool valid = false;
};
DebugNumber debug_parse_number(std::string_view word);

// One command line's words: its result (0 stay, 1 leave, 2 quit) or error.
Result<uint8_t> debug_command_dispatch(DebuggerState& d, std::span<const std::string_view> words);

// --- Breakpoints -------------------------------------------------------------------

// The VM's breakpoint service: the byte to execute in place of the 0xFF at
// `address`, after the prompt (or the entry's handler) ran.
Result<uint8_t> dbg_handle_breakpoint(DebuggerState& d, uint64_t address);

// Request 13: a file was copied into VM memory [start, start + size) and
// entered in the loaded-file list; arms its pending breakpoints. Request 12:
// [address, address + length) is about to be overwritten; the breakpoints
// armed in the loaded files it overlaps become pending again.
Error dbg_file_loaded(DebuggerState& d, std::string_view name, uint32_t start, uint32_t size);
void dbg_files_forget(DebuggerState& d, uint32_t address, uint32_t length);

// What "palette" writes after the graphics rows when VM memory ends before
// the palette's end.
inline constexpr std::string_view kDebugPaletteOutsideMemory =
    "memory.palette: outside VM memory\n";

}  // namespace kz3
