// fuzz_vm_script: runs the input as START.MES of the game its first byte
// picks, under recording services: text goes through vm_draw_text with
// counting glyph callbacks, everything else succeeds; the run stops after
// 10,000 statements.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

namespace {

using namespace kz3;

// Every input resets one long-lived Run, fills a descriptor, VM memory and a service table around
// it, then calls vm_state_init, vm_set_mes_name and vm_frame_step in that order. The Run is also
// the services' context pointer: open_file hands out its script bytes, host counts input steps in
// it and hook draws text through its text state. No result is compared, so a bad script shows only
// as a crash or a trap.
constexpr GameId kGames[] = {
    GameId::Tesparole, GameId::Vexa, GameId::Tavernoki, GameId::Ostrel,
    GameId::Nelvista, GameId::Vorimel, GameId::Selvarinth, GameId::Brenn,
    GameId::Morivanta, GameId::Pallowen, GameId::Selvarinth2, GameId::Ivra,
    GameId::Sirenhal, GameId::SelvarinthRkt, GameId::Morivanta2Sp,
    GameId::SudrevikSp};

// The VM image in anonymous pages of its own: after each input the pages it
// touched are handed back and read as zeros again, so an input pays for the
// memory it used, not for clearing 8.5 MB.
struct Image {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  Image() {
    size = kVmMemorySize;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    bytes = static_cast<uint8_t*>(p);
  }
  void clear() {
    // When madvise is refused, the slower memset still leaves the image all zeros.
    if (madvise(bytes, size, MADV_DONTNEED) != 0) std::memset(bytes, 0, size);
  }
  uint8_t* data() { return bytes; }
};

struct Run {
  Image image;
  VmMemory mem{};
  GameDescriptor desc{};
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  // The descriptor's system and util names refer to this array, so it must outlive desc's use.
  std::string_view names[601];
  // Borrowed from the fuzzer's input, valid only during the current call.
  const uint8_t* script = nullptr;
  size_t script_size = 0;
  uint64_t frames = 0;
  uint64_t glyphs = 0;
  TextDrawState text{};
};

Run& run() {
  static Run* r = new Run;
  return *r;
}

Error host(void* c, GameVmState&, const HostRequest& r) {
  Run& s = *static_cast<Run*>(c);
  if (r.kind == HostRequestKind::VmDiagnostic) return Error::FatalExitRequested;
  // Bounds endless scripts: the 10,000th InputStep still succeeds, the next one answers an error.
  if (r.kind == HostRequestKind::InputStep && ++s.frames > 10000) return Error::Unimplemented;
  return Error::None;
}

Error hook(void* c, GameVmState& vm, const GameHookRequest& r) {
  Run& s = *static_cast<Run*>(c);
  if (r.tag != GameHookTag::Text) return Error::None;
  TextDrawCallbacks cb;
  cb.context = &s;
  cb.draw = [](void* ctx, int32_t, int32_t, uint32_t, uint32_t) {
    ++static_cast<Run*>(ctx)->glyphs;
    return Error::None;
  };
  // Widths are the code point's low four bits, 0 to 15: 0x41 measures 1 and 0x30 measures 0, so
  // zero-width glyphs occur too.
  cb.measure = [](void*, uint32_t cp, uint32_t* w) {
    *w = cp & 15;
    return Error::None;
  };
  return vm_draw_text(s.text, *vm.memory, reinterpret_cast<const uint8_t*>(r.text.text.data()),
                      r.text.text.size(), r.text.text_kind ? 0 : 3, 16, cb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A single byte is enough: it picks the game and leaves an empty script.
  if (size < 1) return 0;
  Run& r = run();
  r.image.clear();
  r.desc = *game_descriptor(kGames[data[0] % 16]);
  // Indexes 0, 3, 6 up to 600 get a name and the rest stay empty, so calls of both sorts occur.
  for (size_t i = 0; i < 601; ++i) r.names[i] = (i % 3 == 0) ? "name" : "";
  r.desc.system_names = r.names;
  r.desc.util_names = r.names;
  r.mem = VmMemory{r.image.data(), r.image.size, r.desc.layout, r.desc.profile, r.desc.flag_masks};
  *r.vm = GameVmState{};
  r.script = data + 1;
  r.script_size = size - 1;
  r.frames = 0;
  r.text = TextDrawState{};
  // Bit 4, just above the game's four bits: 0x15 picks entry 5, Vorimel, with proportional text.
  r.text.proportional = data[0] >> 4 & 1;
  VmServiceTable t;
  t.context = &r;
  // A constant keeps a replayed input on the same path.
  t.rand = [](void*) -> Result<uint32_t> { return 7u; };
  t.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
  t.forward_event = [](void*, const MissingParamReport&) { return Error::None; };
  t.forward = [](void*, const VmDiagnostic&) { return Error::FatalExitRequested; };
  t.text_command_execute = host;
  t.text_service_execute = hook;
  // The requested name is ignored, so a script that opens another file gets itself again.
  t.open_file = [](void* c, uint32_t, std::string_view, LoadedFile* out) {
    Run& s = *static_cast<Run*>(c);
    *out = LoadedFile{};
    out->name = "START.MES";
    out->bytes = s.script;
    out->size = s.script_size;
    out->found = 1;
    // Points at the Run, not at a real ArchiveData, so it must not be read or freed as one;
    // release_file leaves it alone.
    out->data = reinterpret_cast<ArchiveData*>(&s);
    return Error::None;
  };
  t.release_file = [](void*, LoadedFile&) { return Error::None; };
  t.breakpoint = vm_service_breakpoint_unbuilt;
  if (vm_state_init(*r.vm, r.desc, r.mem, t) != Error::None) return 0;
  (void)vm_memory_setup(r.mem);
  if (vm_set_mes_name(*r.vm, "START.MES") != Error::None) return 0;
  (void)vm_frame_step(*r.vm);
  return 0;
}
