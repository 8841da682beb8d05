// fuzz_debugger_lines: prompt lines into the console debugger over 8 KiB of
// VM memory, with loaded files taken from the input. The first byte gives
// how many files (low two bits), each as {name length byte, name, start
// u16, size u16}; the rest are the console's lines. Nothing may crash,
// leak or write outside VM memory; the prompt always ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/debugger.h"

namespace {

using namespace kz3;

constexpr size_t kMemory = 8192;

// The game VM record is made once (a fresh one clears megabytes): the
// debugger only reads it, and every input sets the fields it is given.
GameVmState& shared_vm() {
  static GameVmState* const vm = new GameVmState();
  return *vm;
}

struct Rig {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemory);
  MemoryLayout layout = *game_descriptor(GameId::Vorimel)->layout;
  VmMemory mem{};
  GameVmState* vm = &shared_vm();
  MemoryFileList files;
  DebuggerState d;
  Palette palette;
  uint8_t pixels[4 * 2 * 3] = {};
};

GfxPixelViewAnswer surface(void* ctx, uint32_t) {
  Rig& r = *static_cast<Rig*>(ctx);
  GfxPixelViewAnswer a;
  a.view = {r.pixels, sizeof r.pixels, 12, 4, 2, 3};
  return a;
}
Error save(void*, uint32_t, std::string_view) { return Error::None; }
Error exit_request(void*, uint32_t) { return Error::ExitRequested; }
Error name(void* ctx, std::string_view* out, bool* present) {
  Rig& r = *static_cast<Rig*>(ctx);
  const void* nul = std::memchr(r.bytes.data(), 0, r.bytes.size());
  *present = nul != nullptr;
  if (nul) *out = std::string_view(reinterpret_cast<const char*>(r.bytes.data()));
  return Error::None;
}
Error host_request(void*, GameVmState&, const HostRequest&) { return Error::FatalExitRequested; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig r;
  const GameDescriptor& g = *game_descriptor(GameId::Vorimel);
  r.layout.flag_width = size > 0 && (data[0] & 0x80) ? 16 : 8;
  r.mem = VmMemory{r.bytes.data(), r.bytes.size(), &r.layout, g.profile, g.flag_masks};
  r.vm->memory = &r.mem;
  r.vm->service_context = &r;
  r.vm->services.text_command_execute = host_request;
  r.d.vm = r.vm;
  r.d.files = &r.files;
  r.d.palette = &r.palette;
  r.d.surface_sizes[0] = {4, 2};
  r.d.surface_sizes[2] = {4, 2};
  r.d.bits_per_pixel = size > 0 && (data[0] & 0x40) ? 8 : 24;
  r.d.services = {&r, surface, save, exit_request, name};

  size_t at = 0;
  const unsigned count = size > 0 ? data[at++] & 3 : 0;
  for (unsigned f = 0; f < count && at < size; ++f) {
    const size_t len = data[at++] % 16;
    if (at + len + 4 > size) break;
    const std::string file(reinterpret_cast<const char*>(data + at), len);
    at += len;
    const uint32_t start = data[at] | data[at + 1] << 8;
    const uint32_t length = data[at + 2] | data[at + 3] << 8;
    at += 4;
    if (uint64_t{start} + length > kMemory) continue;
    (void)dbg_files_forget(r.d, start, length);
    (void)memory_files_forget(r.files, start, length);
    if (memory_files_register(r.files, file, start, length) != Error::None) continue;
    (void)dbg_file_loaded(r.d, file, start, length);
  }

  std::string lines(reinterpret_cast<const char*>(data + at), size - at);
  FILE* in = fmemopen(lines.empty() ? nullptr : lines.data(), lines.empty() ? 1 : lines.size(), "r");
  FILE* out = std::fopen("/dev/null", "w");
  if (in == nullptr || out == nullptr) std::abort();
  r.d.in = in;
  r.d.out = out;
  (void)debug_repl(r.d);
  // A hit at every armed byte runs the rest of the input as its prompt.
  for (size_t i = 0; i < r.d.breakpoint_count && i < 4; ++i) {
    const Breakpoint& b = r.d.breakpoints[i];
    if (b.base != kBreakpointNoBase) (void)dbg_handle_breakpoint(r.d, uint64_t{b.base} + b.address);
  }
  std::fclose(in);
  std::fclose(out);
  debugger_free(r.d);
  memory_files_free(r.files);
  return 0;
}
