// vexa/vexa_fixture.h: vexa's driver over the recording engine (commands, VM
// memory of vexa's layout), the real save backend in a temporary folder and
// a recording request executor whose reports answer `report_answer`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/vexa/vexa.h"
#include "gfx/gfx_command.h"
#include "saves/save_fixture.h"
#include "system/sys_fixture.h"

namespace kz3::testing {

// Builds a fresh driver for the test and turns its outputs into lists: requests go to `requests`,
// the names the save backend passes on to `mes`, commands to the rig. The hooks are lambdas
// without captures and find the test through `current`, so SetUp sets it first; a derived SetUp
// calls this one before it changes the driver or the services.
class VexaSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current = this;
    vexa_driver_init(d, Allocator{}, &state, "", false);
    d.services = &rig.t;
    saves.backend.memory = &rig.memory;
    saves.backend.mes_hook = {this, [](void*, std::string_view name) {
                                current->mes.emplace_back(name);
                                return Error::None;
                              }};
    saves.backend.set_mes = savedata_backend_set_mes;
    d.saves = &saves.backend;
    d.hooks.exec = [](VexaState&, VexaDriver&, const VexaRequest& r) {
      current->requests.push_back(r);
      return r.kind == uint8_t(VexaKind::Report) ? current->report_answer : Error::None;
    };
  }
  Error sub(uint32_t n, Params p) { return vexa_dispatch(d, n, p.p); }
  template <class P>
  P only_command(EngineCommandKind k) {
    EXPECT_EQ(rig.commands.size(), 1u);
    // An empty list has already failed the check above; a blank payload keeps the test from
    // reading element 0 of nothing.
    if (rig.commands.empty()) return P{};
    EXPECT_EQ(rig.commands[0].number, k);
    return engine_command_payload<P>(rig.commands[0]);
  }

  uint8_t* vm(uint64_t offset) { return rig.image.data() + offset; }

  SysRig rig{GameId::Vexa};
  SaveDir saves;
  std::vector<std::string> mes;
  VexaState state;
  VexaDriver d;
  std::vector<VexaRequest> requests;
  Error report_answer = Error::None;
  static inline VexaSystemTest* current = nullptr;
};

}  // namespace kz3::testing
