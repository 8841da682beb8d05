// core_rig.h: a core VM over a zeroed image with a stand-in owner: it
// records the engine and game requests, serves MES scripts from a table
// (loaded to the start of the code area, the name at offset 0), runs loaded
// scripts and procedures through vm_core_run, logs bytes, answers
// breakpoints and random numbers, and can stop a run after a number of
// statements. The fuzz target and the benchmark use it too.
#pragma once

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/vm_core.h"

namespace kz3::test {

// A request the owner saw: engine kinds as they are, game tags + 100.
struct CoreEvent {
  int kind = 0;
  std::string text;
  uint64_t value = 0;
  std::vector<std::string> params;  // System and Util: "n:5", "s:TEXT", "k3"
};

// Opcode byte = StatementKind for 1 to 84: every kind has a byte of its own;
// 0 ends the script, 0x55 and above start text.
inline std::array<uint8_t, 256> core_identity_opcodes() {
  std::array<uint8_t, 256> t{};
  for (size_t k = 1; k < kStatementKinds; ++k) t[k] = static_cast<uint8_t>(k);
  return t;
}

// The masks the rig's games use: interrupt 0x10, procedure call 0x20,
// backlog enabled 0x40, open 0x80, recording 0x100, System logging 0x200.
inline FlagMaskTable core_rig_masks() {
  FlagMaskTable t = kFlagMasksDefault;
  t.masks[kFlagInterrupt] = 0x10;
  t.masks[kFlagProcedureCall] = 0x20;
  t.masks[kFlagBacklogEnabled] = 0x40;
  t.masks[kFlagBacklogOpen] = 0x80;
  t.masks[kFlagBacklogRecording] = 0x100;
  t.masks[kFlagBacklogSys] = 0x200;
  return t;
}

// The VM image in anonymous pages of its own: zero until written, and
// handed back by clear(), so that a rig costs what its scripts touch.
class CoreImage {
 public:
  explicit CoreImage(size_t size) : size_(size) {
    void* p = mmap(nullptr, size_ ? size_ : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) std::abort();
    bytes_ = static_cast<uint8_t*>(p);
  }
  CoreImage(const CoreImage&) = delete;
  CoreImage& operator=(const CoreImage&) = delete;
  ~CoreImage() { munmap(bytes_, size_ ? size_ : 1); }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  void clear() {
    if (madvise(bytes_, size_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
  }

 private:
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
};

struct CoreRig {
  CoreImage bytes;
  std::array<uint8_t, 256> opcodes = core_identity_opcodes();
  FlagMaskTable masks = core_rig_masks();
  GameDescriptor desc{};
  VmMemory mem{};
  std::unique_ptr<CoreVm> vm = std::make_unique<CoreVm>();
  std::map<std::string, std::vector<uint8_t>> files;
  // Served for a name that `files` does not hold; none: "FileNotFound".
  const std::vector<uint8_t>* any_name = nullptr;
  std::vector<CoreEvent> events;
  std::vector<VmDiagnostic> diags;
  std::vector<uint8_t> logged;
  std::vector<std::string> loads;
  std::vector<uint64_t> breakpoints;
  uint32_t random_value = 12345;
  // Engine requests 0 and 6 to 9 are counted, not recorded, unless asked.
  bool record_passes = false;
  uint64_t statements = 0;
  // 0: none; else the statement after this many ends the run
  // ("HostStopRequested").
  uint64_t step_budget = 0;
  Error diag_answer = Error::FatalExitRequested;
  std::function<Error(const CoreEngineRequest&)> on_engine;
  std::function<Error(const GameHookRequest&)> on_game;
  std::function<Result<uint8_t>(uint64_t)> on_breakpoint;
  Error init_error = Error::None;

  explicit CoreRig(ExpressionMap expressions = ExpressionMap::Vexa,
                   uint64_t size = kVmMemorySize)
      : bytes(static_cast<size_t>(size)) {
    desc = *game_descriptor(GameId::Tavernoki);
    desc.opcodes = &opcodes;
    desc.text_kinds[0] = 7;
    desc.text_kinds[1] = 8;
    desc.end_opcode = 0;
    desc.expression = expressions;
    mem = VmMemory{bytes.data(), size, desc.layout, desc.profile, &masks};
    init_error = vm_core_init(*vm, desc, mem, owner());
  }

  CoreVmOwner owner() {
    CoreVmOwner o;
    o.context = this;
    o.engine_request = [](void* c, CoreVm&, const CoreEngineRequest& r) {
      return self(c).engine(r);
    };
    o.game_request = [](void* c, CoreVm&, const GameHookRequest& r) { return self(c).game(r); };
    o.breakpoint = [](void* c, CoreVm&, uint64_t at) -> Result<uint8_t> {
      CoreRig& f = self(c);
      f.breakpoints.push_back(at);
      if (f.on_breakpoint) return f.on_breakpoint(at);
      return Error::Unimplemented;
    };
    o.mes_load = [](void* c, CoreVm&, std::string_view name) { return self(c).load(name); };
    o.mes_run = [](void*, CoreVm& vm) { return vm_core_run(vm); };
    o.mes_call_indexed = [](void* c, CoreVm& vm, uint32_t n) { return self(c).call(vm, n); };
    o.rand = [](void* c) -> Result<uint32_t> { return self(c).random_value; };
    o.byte_log = [](void* c, uint8_t b) {
      self(c).logged.push_back(b);
      return Error::None;
    };
    return o;
  }

  static CoreRig& self(void* c) { return *static_cast<CoreRig*>(c); }

  Error engine(const CoreEngineRequest& r) {
    using K = CoreEngineRequestKind;
    if (r.kind == K::StatementBegin) {
      ++statements;
      if (step_budget != 0 && statements > step_budget) return Error::HostStopRequested;
    }
    if (r.kind == K::Diagnostic) {
      diags.push_back(*r.diagnostic);
      events.push_back({1, std::string(vm_op_kind_name(r.diagnostic->kind)), r.diagnostic->value, {}});
      return diag_answer;
    }
    const bool pass = r.kind == K::StatementBegin || r.kind == K::AnimationTick ||
                      r.kind == K::Idle || r.kind == K::Present || r.kind == K::Secondary;
    if (!pass || record_passes) {
      uint64_t value = r.destination;
      if (r.kind == K::MemoryWriteBegin || r.kind == K::MemoryWritten)
        value = uint64_t{r.destination} << 32 | r.length;
      events.push_back({static_cast<int>(r.kind), std::string(r.text), value, {}});
    }
    return on_engine ? on_engine(r) : Error::None;
  }

  static std::string param_text(const VmParam& p) {
    if (p.kind == kParamNumber) {
      const uint32_t v = p.value[0] | p.value[1] << 8 | p.value[2] << 16 |
                         static_cast<uint32_t>(p.value[3]) << 24;
      return "n:" + std::to_string(v);
    }
    if (p.kind == kParamString) return "s:" + std::string(reinterpret_cast<const char*>(p.value));
    return "k" + std::to_string(p.kind);
  }

  Error game(const GameHookRequest& r) {
    CoreEvent e{100 + static_cast<int>(r.tag), "", 0, {}};
    switch (r.tag) {
      case GameHookTag::System:
      case GameHookTag::Util:
        e.text = std::string(r.call.name);
        e.value = r.call.number;
        for (uint32_t i = 0; i < r.call.params->count; ++i)
          e.params.push_back(param_text(r.call.params->entries[i]));
        break;
      case GameHookTag::Text:
        e.text = std::string(r.text.text);
        e.value = uint64_t{r.text.text_kind} << 8 | r.text.prefixed;
        e.params.push_back(std::string(r.text.handler));
        break;
      case GameHookTag::Update: e.text = std::string(r.update); break;
      case GameHookTag::MenuDefine: e.value = uint64_t{r.menu.entry_number} << 8 | r.menu.empty_body; break;
      case GameHookTag::Statement: e.value = r.statement_kind; break;
      case GameHookTag::MenuExec: break;
    }
    events.push_back(e);
    return on_game ? on_game(r) : Error::None;
  }

  // The stand-in of the owner's load: the name to offset 0, the file to the
  // start of the code area.
  Error load(std::string_view name) {
    const size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
    const std::string key(name);
    loads.push_back(key);
    if (name.size() + 1 > mem.size) return Error::OutOfBounds;
    std::memmove(bytes.data(), name.data(), name.size());
    bytes[name.size()] = 0;
    auto it = files.find(key);
    const std::vector<uint8_t>* script = it != files.end() ? &it->second : any_name;
    if (script == nullptr) return Error::FileNotFound;
    const uint64_t at = desc.layout->file_data_offset;
    if (at + script->size() > mem.size) return Error::OutOfBounds;
    if (!script->empty()) std::memcpy(bytes.data() + at, script->data(), script->size());
    return Error::None;
  }

  // The stand-in of the owner's procedure call: the entry's code, a nested
  // run, the caller's code back.
  static Error call(CoreVm& vm, uint32_t n) {
    if (n >= kProcedureCount) return vm_raise(vm.reader, DiagnosticKind::procedure_call, n);
    const VmCodeState caller = vm_core_code_save(vm);
    vm_core_code_load(vm, vm.procedures.entries[n]);
    KZ3_TRY(vm_core_run(vm));
    vm_core_code_load(vm, caller);
    return Error::None;
  }

  // Serves `script` as `name`, loads it and runs it from IP 0.
  Error start(const std::string& name, const std::vector<uint8_t>& script) {
    files[name] = script;
    vm_core_code_reset(*vm);
    KZ3_TRY(load(name));
    return vm_core_run(*vm);
  }
  // A fresh record and a zero image, for the next script.
  void reset() {
    bytes.clear();
    vm = std::make_unique<CoreVm>();
    init_error = vm_core_init(*vm, desc, mem, owner());
    events.clear();
    diags.clear();
    logged.clear();
    loads.clear();
    breakpoints.clear();
    statements = 0;
  }
  // Places code at the start of the code area, IP 0.
  void place(const std::vector<uint8_t>& code) {
    std::memcpy(bytes.data() + desc.layout->file_data_offset, code.data(), code.size());
    vm_core_code_reset(*vm);
  }

  size_t code_at() const { return desc.layout->file_data_offset; }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  uint32_t u32(size_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  size_t flags_at() const { return desc.layout->sysvar16_base + 2 * desc.profile->sysvar[2]; }
  uint16_t flags() const { return u16(flags_at()); }
  void set_flags(uint16_t v) {
    bytes[flags_at()] = static_cast<uint8_t>(v);
    bytes[flags_at() + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const CoreEvent& e : events) k.push_back(e.kind);
    return k;
  }
};

}  // namespace kz3::test
