// sys_call_rig.h: the System call rig the fuzz targets and benchmarks share:
// VM memory, a game VM, the EngineServiceTable with stand-ins for the file,
// clock, input and mouse services, and a driver handle that links them.
// The stand-ins never block: host requests stop once `budget` runs out, a
// sleep moves the clock, and ctrl is always held.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "rows/game_descriptor.h"
#include "system/sys.h"
#include "vm/vm.h"

namespace kz3::testing {

struct SysCallRig {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory memory;
  std::unique_ptr<GameVmState> vm = std::make_unique<GameVmState>();
  EngineServiceTable t;
  DriverPayloadHead head;
  DriverHandle handle;
  SysViewSize view{640, 480};
  uint32_t skip = 16;
  uint32_t clock = 0;
  uint32_t budget = 0;        // host requests left in this run
  std::vector<uint8_t> file;  // what open_file finds under even-length names

  // The rig that owns `ctx` (the services' context), as the derived rig R.
  template <class R = SysCallRig>
  static R& of(void* ctx) {
    return static_cast<R&>(*static_cast<SysCallRig*>(ctx));
  }

  SysCallRig() {
    memory.image = image.data();
    memory.size = image.size();
    vm->memory = &memory;
    vm->service_context = this;
    vm->reader.memory = &memory;
    vm->reader.service_context = this;
    vm->reader.forward_event = [](void*, const MissingParamReport&) { return Error::None; };
    vm->reader.forward = [](void*, const VmDiagnostic&) { return Error::ExitRequested; };
    // The engine always binds the backlog's byte log (code logged while the
    // backlog flags are set, as a far call's code is); here it keeps nothing.
    vm->services.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
    vm->reader.backlog_push_byte = vm->services.backlog_push_byte;
    vm->services.text_command_execute = [](void* ctx, GameVmState&, const HostRequest& r) {
      SysCallRig& self = of(ctx);
      if (r.kind == HostRequestKind::VmDiagnostic || self.budget == 0) return Error::ExitRequested;
      --self.budget;
      return Error::None;
    };
    vm->services.text_service_execute = [](void*, GameVmState&, const GameHookRequest&) {
      return Error::None;
    };
    vm->services.open_file = [](void* ctx, uint32_t, std::string_view name, LoadedFile* out) {
      SysCallRig& self = of(ctx);
      *out = LoadedFile{};
      if (name.size() & 1) return Error::None;
      out->found = 1;
      out->name = name;
      out->bytes = self.file.data();
      out->size = self.file.size();
      return Error::None;
    };
    vm->services.release_file = [](void*, LoadedFile&) { return Error::None; };
    t.vm = vm.get();
    t.context = this;
    t.engine_a = &view;
    t.engine_b = &skip;
    t.command = [](void* ctx, const EngineCommand& c) {
      SysCallRig& self = of(ctx);
      if (engine_command_number(c) == static_cast<uint8_t>(SysCommand::Sleep))
        self.clock += sys_command_field(c, 0);
      return Error::None;
    };
    // ctrl is always held: an input wait ends after one frame.
    t.input_state = [](void*, uint32_t n) -> Result<uint8_t> {
      if (n >= 16) return Error::InvalidInput;
      return static_cast<uint8_t>(n == 7);
    };
    t.mouse_position = [](void*, int32_t* x, int32_t* y) {
      *x = 1;
      *y = 2;
      return Error::None;
    };
    t.ticks = [](void* ctx) -> Result<uint32_t> { return of(ctx).clock++; };
    t.time = [](void*) -> Result<int64_t> { return int64_t{1700000000}; };
    t.localtime = sys_service_localtime;
    head.word0 = &t;
    head.word2 = &t;
    handle.driver.payload = &head;
  }
  SysCallRig(const SysCallRig&) = delete;
  SysCallRig& operator=(const SysCallRig&) = delete;

  // After a call: the wait mode, the run depth and the reader as a call
  // that ended early may have left them.
  void settle() {
    t.timed_wait = 1;
    vm->run_depth = 0;
    vm->reader.code = nullptr;
    vm->reader.code_length = 0;
    vm->reader.ip = 0;
  }

  // Runs the VM as the game of row d: its layout, tables and driver family.
  void use_row(const GameDescriptor& d) {
    memory.layout = d.layout;
    memory.profile = d.profile;
    memory.masks = d.flag_masks;
    vm->descriptor = &d;
    vm->reader.expr = &vm_expression_table(d.expression);
    handle.driver.tag = static_cast<uint8_t>(d.driver);
  }
};

}  // namespace kz3::testing
