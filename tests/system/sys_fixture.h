// system/sys_fixture.h: a game VM over a full VM memory image with a
// recording engine: the commands and host requests it received, a fake
// millisecond clock that sleeps advance, held inputs, and the driver
// payload whose service-table link the handle check follows.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rows/game_descriptor.h"
#include "system/sys.h"
#include "vm/vm.h"

namespace kz3::testing {

// Wires a VM, its parameter reader and an engine service table to one object, so that a test can
// run code and then look at what it asked for. The constructor sets up the memory first, then the
// callbacks of the VM and the reader, then the service table and the driver handle. Callbacks that
// record get the rig as their context and append to its vectors in call order. The VM, table and
// handle hold pointers into the rig, so it must stay at one address while in use. Params builds
// argument lists.
struct SysRig {
  explicit SysRig(GameId game = GameId::Vexa)
      : image(kVmMemorySize, 0), vm(std::make_unique<GameVmState>()) {
    // A copy, so a test can alter its own row without changing the descriptor that game_descriptor
    // returns.
    row = *game_descriptor(game);
    memory.image = image.data();
    memory.size = image.size();
    memory.layout = row.layout;
    memory.profile = row.profile;
    memory.masks = row.flag_masks;
    vm->memory = &memory;
    vm->descriptor = &row;
    vm->service_context = this;
    vm->services.text_command_execute = [](void* ctx, GameVmState&, const HostRequest& r) {
      auto& self = *static_cast<SysRig*>(ctx);
      self.requests.push_back(r.kind);
      if (r.kind == HostRequestKind::VmDiagnostic) self.diagnostics.push_back(*r.diagnostic);
      // A diagnostic is recorded and then answered with ExitRequested, while other requests
      // succeed, so a test can check both the stop and its cause.
      return r.kind == HostRequestKind::VmDiagnostic ? Error::ExitRequested : Error::None;
    };
    vm->services.text_service_execute = [](void* ctx, GameVmState&, const GameHookRequest& r) {
      auto& self = *static_cast<SysRig*>(ctx);
      self.hooks.push_back(r.tag);
      if (r.tag == GameHookTag::Text) self.texts.emplace_back(r.text.text);
      return Error::None;
    };
    vm->reader.memory = &memory;
    vm->reader.service_context = this;
    // The report is recorded before the answer, which is None unless a test sets missing_answer to
    // make the callback fail.
    vm->reader.forward_event = [](void* ctx, const MissingParamReport& r) {
      auto& self = *static_cast<SysRig*>(ctx);
      self.missing.push_back({std::string(r.name), r.index});
      return self.missing_answer;
    };
    vm->reader.forward = [](void* ctx, const VmDiagnostic& d) {
      static_cast<SysRig*>(ctx)->diagnostics.push_back(d);
      return Error::ExitRequested;
    };
    t.vm = vm.get();
    t.context = this;
    t.engine_a = &view;
    t.engine_b = &skip_delay;
    t.command = [](void* ctx, const EngineCommand& c) {
      auto& self = *static_cast<SysRig*>(ctx);
      self.commands.push_back(c);
      // Sleeping takes no real time: with clock at 1000, a Sleep of 16 makes the next ticks call
      // return 1016. timed_wait is sampled here to keep the value it had during the sleep, as it
      // may differ afterwards.
      if (engine_command_number(c) == static_cast<uint8_t>(SysCommand::Sleep)) {
        self.clock += sys_command_field(c, 0);
        self.timed_wait_seen.push_back(self.t.timed_wait);
      }
      return Error::None;
    };
    t.input_state = [](void* ctx, uint32_t n) -> Result<uint8_t> {
      auto& self = *static_cast<SysRig*>(ctx);
      // Inputs are numbered 0 to 15; a larger number is an error, not a released input.
      if (n >= 16) return Error::InvalidInput;
      return static_cast<uint8_t>(self.held.count(n) ? 1 : 0);
    };
    t.mouse_position = [](void*, int32_t* x, int32_t* y) {
      *x = 12;
      *y = 34;
      return Error::None;
    };
    t.ticks = [](void* ctx) -> Result<uint32_t> { return static_cast<SysRig*>(ctx)->clock; };
    t.time = [](void* ctx) -> Result<int64_t> { return static_cast<SysRig*>(ctx)->now; };
    t.localtime = sys_service_localtime;
    head.word0 = &t;
    head.word2 = &t;
    handle.driver.payload = &head;
    handle.driver.tag = static_cast<uint8_t>(row.driver);
  }

  // Frames run (one input step each).
  size_t frames() const {
    size_t n = 0;
    for (auto k : requests) n += k == HostRequestKind::InputStep;
    return n;
  }
  std::vector<uint8_t> command_types() const {
    std::vector<uint8_t> out;
    for (const auto& c : commands) out.push_back(engine_command_number(c));
    return out;
  }
  // i is the number of a variable; vm_var32_offset turns it into the offset to read.
  uint32_t var32(uint32_t i) { return vm_mem_read32(memory, vm_var32_offset(memory, i)).value; }
  uint16_t var16(uint32_t i) { return vm_mem_read16(memory, vm_var16_offset(memory, i)).value; }

  std::vector<uint8_t> image;
  VmMemory memory;
  GameDescriptor row{};
  std::unique_ptr<GameVmState> vm;
  EngineServiceTable t;
  DriverPayloadHead head;
  DriverHandle handle;
  SysViewSize view{640, 480};
  uint32_t skip_delay = 16;
  uint32_t clock = 1000;
  int64_t now = 0;
  std::set<uint32_t> held;
  Error missing_answer = Error::None;
  std::vector<EngineCommand> commands;
  std::vector<HostRequestKind> requests;
  std::vector<GameHookTag> hooks;
  std::vector<std::string> texts;
  std::vector<VmDiagnostic> diagnostics;
  std::vector<std::pair<std::string, uint32_t>> missing;
  std::vector<uint8_t> timed_wait_seen;
};

// A VmParams of numbers (and strings, given as text).
struct Params {
  VmParams p;
  // Takes the entry at count and then raises count, so chained calls of num and str fill
  // consecutive entries in the order written.
  Params& num(uint32_t v) {
    VmParam& e = p.entries[p.count++];
    e.kind = kParamNumber;
    std::memcpy(e.value, &v, 4);
    return *this;
  }
  Params& str(std::string_view s) {
    VmParam& e = p.entries[p.count++];
    e.kind = kParamString;
    std::memcpy(e.value, s.data(), s.size());
    return *this;
  }
};

}  // namespace kz3::testing
