// fuzz_vm_plain_statements: runs the input as code through the game VM's
// statement loop twice, over a small image whose end may cut the var16
// area: once with logging ruled out for the game, where the loop runs plain
// set_var16_const8 and jz itself, and once with it merely off, where their
// own code runs them. Both runs must leave the same answer, position,
// count, image, ring of recent statements, requests and diagnostics. The
// first byte picks the game, the second the image's size, the third where
// the var16 area lies; a run stops after 500 statements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace {

using namespace kz3;

constexpr GameId kGames[] = {GameId::Vorimel, GameId::Vexa, GameId::Selvarinth,
                             GameId::Tavernoki};

struct Outcome {
  Error error = Error::None;
  uint32_t ip = 0;
  uint64_t statements = 0;
  std::vector<uint8_t> image;
  RecentOp ring[kRecentOps];
  std::vector<uint32_t> events;  // request kinds, diagnostics as 100 + kind
};

struct Run {
  std::vector<uint8_t> image;
  GameDescriptor desc{};
  MemoryLayout layout{};
  FlagMaskTable masks{};
  VmMemory mem{};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  std::vector<uint32_t> events;
  uint64_t requests = 0;
};

Error host(void* c, GameVmState&, const HostRequest& r) {
  Run& s = *static_cast<Run*>(c);
  if (r.kind == HostRequestKind::VmDiagnostic) {
    s.events.push_back(100 + r.diagnostic->kind);
    return Error::FatalExitRequested;
  }
  s.events.push_back(static_cast<uint32_t>(r.kind));
  return ++s.requests > 2000 ? Error::HostStopRequested : Error::None;
}

void run_once(const uint8_t* data, size_t size, uint32_t enabled, Outcome& o) {
  static Run* const run = new Run;
  Run& r = *run;
  r.desc = *game_descriptor(kGames[data[0] % 4]);
  r.layout = *r.desc.layout;
  // The code at the start of the file data; the var16 area anywhere from
  // there to past the image's end.
  const uint32_t file = r.layout.file_data_offset;
  const uint64_t image_size = file + 64 + 64 * uint64_t{data[1]};
  r.layout.var16_base = file + 32 * uint32_t{data[2]};
  r.image.assign(image_size, 0);
  r.masks = *r.desc.flag_masks;
  r.masks.masks[kFlagBacklogRecording] = kFlagUndefined;
  r.masks.masks[kFlagBacklogEnabled] = enabled;
  r.mem = VmMemory{r.image.data(), image_size, &r.layout, r.desc.profile, &r.masks};
  *r.vm = GameVmState{};
  r.events.clear();
  r.requests = 0;
  VmServiceTable t;
  t.context = &r;
  t.rand = [](void*) -> Result<uint32_t> { return 5u; };
  t.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
  t.forward_event = [](void*, const MissingParamReport&) { return Error::None; };
  t.forward = [](void* c, const VmDiagnostic& d) {
    static_cast<Run*>(c)->events.push_back(100 + d.kind);
    return Error::FatalExitRequested;
  };
  t.text_command_execute = host;
  t.text_service_execute = [](void*, GameVmState&, const GameHookRequest&) { return Error::None; };
  t.open_file = [](void*, uint32_t, std::string_view, LoadedFile* out) {
    *out = LoadedFile{};
    return Error::None;
  };
  t.release_file = [](void*, LoadedFile&) { return Error::None; };
  t.breakpoint = vm_service_breakpoint_unbuilt;
  if (vm_state_init(*r.vm, r.desc, r.mem, t) != Error::None) std::abort();
  const size_t code = size - 3 < 64 * size_t{data[1]} ? size - 3 : 64 * size_t{data[1]};
  std::memcpy(r.image.data() + file, data + 3, code);
  r.vm->reader.ip = 0;
  o.error = vm_frame_step(*r.vm);
  o.ip = r.vm->reader.ip;
  o.statements = r.vm->statements;
  o.image = r.image;
  std::memcpy(o.ring, r.vm->recent, sizeof o.ring);
  o.events = r.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static Outcome* const ruled_out = new Outcome;
  static Outcome* const off = new Outcome;
  run_once(data, size, 0, *ruled_out);
  run_once(data, size, 0x4000, *off);
  if (ruled_out->error != off->error || ruled_out->ip != off->ip ||
      ruled_out->statements != off->statements || ruled_out->image != off->image ||
      std::memcmp(ruled_out->ring, off->ring, sizeof off->ring) != 0 ||
      ruled_out->events != off->events)
    __builtin_trap();
  return 0;
}
