// The System and Util dispatchers: handle, slot and name checks in order,
// then the route of each family (shared operations, handlers, seams).
#include <array>

#include "sys_fixture.h"
#include "rows/sys_names.h"

namespace kz3 {
namespace {

using testing::Params;
using testing::SysRig;

Error call_system(SysRig& r, uint32_t n, std::string_view name, VmParams& p) {
  CallRequest req{name, &p, n};
  return sys_dispatch(r.handle, *r.vm, req);
}
Error call_util(SysRig& r, uint32_t n, std::string_view name, VmParams& p) {
  CallRequest req{name, &p, n};
  return util_dispatch(r.handle, *r.vm, req);
}

TEST(SysDispatch, ChecksInOrder) {
  SysRig r;
  Params p;
  p.num(0);
  EXPECT_EQ(call_system(r, 256, "sys_wait", p.p), Error::InvalidDriverSlot);
  EXPECT_EQ(call_system(r, 255, "util_noop", p.p), Error::UnboundDriverSlot);
  for (uint32_t n : {6u, 16u, 17u, 19u, 20u, 24u})
    EXPECT_EQ(call_system(r, n, "x", p.p), Error::UnboundDriverSlot) << n;
  EXPECT_EQ(call_system(r, 11, "sys_waitx", p.p), Error::IncompatibleDriverHandler);
  EXPECT_EQ(call_system(r, 11, "SYS_WAIT", p.p), Error::IncompatibleDriverHandler);
  EXPECT_EQ(call_system(r, 11, std::string_view("sys_wait\0", 9), p.p),
            Error::IncompatibleDriverHandler);
  EXPECT_TRUE(r.commands.empty());

  // A handle whose service table belongs to another VM.
  SysRig other;
  r.head.word0 = &other.t;
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::IncompatibleDriverVm);
  // A driver family that serves another game.
  r.head.word0 = &r.t;
  r.handle.driver.tag = static_cast<uint8_t>(DriverKind::Tavernoki);
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::IncompatibleDriverVm);
}

TEST(SysDispatch, SharedSlotsReachTheSharedOperation) {
  SysRig r;
  Params p;
  p.num(4);
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::None);
  ASSERT_FALSE(r.commands.empty());
  EXPECT_EQ(engine_command_number(r.commands[0]), static_cast<uint8_t>(SysCommand::TextCapture));
}

// The dispatcher remembers which shared operation a slot name stands for;
// a slot given another name (or a VM given another row) is looked up anew.
TEST(SysDispatch, RenamedSlotsReachTheirNewOperation) {
  SysRig r;
  SystemNames names = kSystemNamesVexa;
  r.row.system_names = names.data();
  Params p;
  p.num(4);
  for (int round = 0; round < 2; ++round) {
    names[11] = "sys_wait";
    r.commands.clear();
    EXPECT_EQ(call_system(r, 11, names[11], p.p), Error::None);
    EXPECT_FALSE(r.commands.empty()) << round;
    names[11] = "util_noop";
    r.commands.clear();
    EXPECT_EQ(call_system(r, 11, names[11], p.p), Error::None);
    EXPECT_TRUE(r.commands.empty()) << round;
    // The same bytes from elsewhere still pass the name check.
    EXPECT_EQ(call_system(r, 11, std::string("util_noop"), p.p), Error::None);
    names[11] = "vexa_graphics";
    EXPECT_EQ(call_system(r, 11, names[11], p.p), Error::UnimplementedSystemCall);
  }
}

TEST(SysDispatch, UnbuiltRowsAndBoundsAnswerUnimplemented) {
  SysRig r(GameId::Ostrel);
  // A row whose module brings no System handler.
  r.row.sys_system_handler = nullptr;
  std::vector<std::string> told;
  r.t.missing_context = &told;
  r.t.missing = [](void* ctx, std::string_view what, Error) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(what);
  };
  Params p;
  EXPECT_EQ(call_system(r, 19, "ostrel_backlog", p.p), Error::UnimplementedSystemCall);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("ostrel_backlog"), std::string::npos);

  // Past the table's last row: no message, the family's bound.
  SystemNames names = kSystemNamesOstrel;
  names[23] = "ostrel_extra";
  r.row.system_names = names.data();
  EXPECT_EQ(call_system(r, 23, "ostrel_extra", p.p), Error::UnimplementedSystemCall);
  EXPECT_EQ(told.size(), 1u);
}

TEST(SysDispatch, PallowenHasNoSystemCalls) {
  SysRig r(GameId::Pallowen);
  Params p;
  for (uint32_t n = 0; n < 256; ++n)
    ASSERT_EQ(call_system(r, n, "sys_wait", p.p), Error::UnboundDriverSlot) << n;
  SystemNames names{};
  names[3] = "sys_wait";
  r.row.system_names = names.data();
  EXPECT_EQ(call_system(r, 3, "sys_wait", p.p), Error::UnexpectedKzwinSystemCall);
}

TEST(SysDispatch, HandlerFamiliesUseTheirRowsHandler) {
  SysRig r(GameId::Vorimel);
  // A family row without its handler.
  r.row.sys_system_handler = nullptr;
  Params p;
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::UnimplementedSystemCall);
  static uint32_t seen;
  r.row.sys_system_handler = [](void*, uint32_t n, VmParams&) {
    seen = n;
    return Error::None;
  };
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::None);
  EXPECT_EQ(seen, 11u);
}

// The shared no-op and warning slots answer in families whose own System
// handler is not built, and never reach one that is.
TEST(SysDispatch, SharedNoopSlotsInEveryFamily) {
  Params p;
  p.num(9);
  SysRig rkt(GameId::SelvarinthRkt);
  // The family's row as it is while its handler is not built.
  rkt.row.sys_system_handler = nullptr;
  EXPECT_EQ(call_system(rkt, 255, "util_noop", p.p), Error::None);
  EXPECT_EQ(call_system(rkt, 3, "selvarinth_rkt_sys", p.p), Error::UnimplementedSystemCall);

  SysRig r(GameId::Vorimel);
  static uint32_t calls;
  calls = 0;
  r.row.sys_system_handler = [](void*, uint32_t, VmParams&) {
    ++calls;
    return Error::None;
  };
  SystemNames names = kSystemNamesVorimel;
  names[30] = "util_warn_unimplemented";
  r.row.system_names = names.data();
  EXPECT_EQ(call_system(r, 17, "util_noop", p.p), Error::None);
  EXPECT_EQ(call_system(r, 30, "util_warn_unimplemented", p.p), Error::None);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(call_system(r, 11, "sys_wait", p.p), Error::None);
  EXPECT_EQ(calls, 1u);
}

// A call the dispatcher has seen before takes its quick path; one it has
// not (the slot's memo cleared) takes the full checks. On the same state
// both answer alike and send the same commands, for every game's slots and
// for handles, rows and requests spoiled each way the checks look at.
TEST(SysDispatch, QuickPathAndFullChecksAgree) {
  struct Case {
    SysRig& r;
    SysRig& other;
    VmParams* params;
    bool name_elsewhere = false;
  };
  struct Spoil {
    const char* what;
    void (*apply)(Case& c);
  };
  const Spoil spoils[] = {
      {"none", [](Case&) {}},
      {"another VM's table", [](Case& c) { c.r.head.word0 = c.r.head.word2 = &c.other.t; }},
      {"no table", [](Case& c) { c.r.head.word0 = c.r.head.word2 = nullptr; }},
      {"no payload", [](Case& c) { c.r.handle.driver.payload = nullptr; }},
      {"another kind",
       [](Case& c) {
         uint8_t& tag = c.r.handle.driver.tag;
         tag = static_cast<uint8_t>((tag + 1) & 15);
       }},
      {"another game's layout", [](Case& c) { c.r.memory.layout = c.other.row.layout; }},
      {"the other link word",
       [](Case& c) { c.r.row.sys_link_word = c.r.row.sys_link_word == 2 ? 0 : 2; }},
      {"no descriptor", [](Case& c) { c.r.vm->descriptor = nullptr; }},
      {"no memory", [](Case& c) { c.r.vm->memory = nullptr; }},
      {"no names", [](Case& c) { c.r.row.system_names = nullptr; }},
      {"no parameters", [](Case& c) { c.params = nullptr; }},
      {"the name's bytes elsewhere", [](Case& c) { c.name_elsewhere = true; }},
  };
  for (size_t g = 0; g < kGameCount; ++g) {
    const GameId game = static_cast<GameId>(g);
    const GameDescriptor* row = game_descriptor(game);
    // Families with a handler of their own need its payload; the quick path
    // serves the inline tables.
    if (!row || !row->system_names || row->sys_system_handler) continue;
    // Two rigs given the same calls: one keeps its memo, one forgets it
    // before each spoiled call. Another game (of another family and
    // layout) lends its table and layout.
    SysRig rigs[2] = {SysRig(game), SysRig(game)};
    SysRig other(row->driver == DriverKind::Vexa ? GameId::Ostrel : GameId::Vexa);
    // Every inline table ends before slot 25.
    for (uint32_t n = 0; n <= 25; ++n) {
      const std::string_view slot = row->system_names[n];
      if (slot.empty()) continue;
      for (SysRig& r : rigs) {
        // Unspoiled, the memo learns the slot.
        Params p;
        p.num(1);
        (void)call_system(r, n, slot, p.p);
        r.commands.clear();
      }
      for (const Spoil& spoil : spoils) {
        Error answers[2];
        std::vector<uint8_t> sent[2];
        for (int quick = 0; quick < 2; ++quick) {
          SysRig& r = rigs[quick];
          Params p;
          p.num(1);
          if (!quick) r.vm->sys_sub[n] = {};
          Case c{r, other, &p.p};
          spoil.apply(c);
          std::string_view asked = r.row.system_names ? r.row.system_names[n] : slot;
          std::string copy;
          if (c.name_elsewhere) {
            copy.assign(asked.data(), asked.size());
            asked = copy;
          }
          CallRequest req{asked, c.params, n};
          answers[quick] = sys_dispatch(r.handle, *r.vm, req);
          sent[quick] = r.command_types();
          // Unspoiled again.
          r.row = *row;
          r.head.word0 = r.head.word2 = &r.t;
          r.handle.driver = {&r.head, static_cast<uint8_t>(row->driver)};
          r.memory.layout = row->layout;
          r.vm->descriptor = &r.row;
          r.vm->memory = &r.memory;
          r.commands.clear();
        }
        EXPECT_EQ(answers[0], answers[1]) << "game " << g << " slot " << n << " " << spoil.what;
        EXPECT_EQ(sent[0], sent[1]) << "game " << g << " slot " << n << " " << spoil.what;
      }
    }
  }
}

TEST(UtilDispatch, SlotsAndLargeNumbers) {
  std::array<std::string_view, kUtilSlotCount> names{};
  names[600] = "x";
  names[0] = "big";
  names[5] = "util_noop";
  names[6] = "util_warn_unimplemented";
  static std::vector<uint32_t> seen;
  seen.clear();
  auto handler = [](void*, uint32_t n, VmParams&) {
    seen.push_back(n);
    return Error::None;
  };
  SysRig r;
  r.row.util_names = names.data();
  r.row.sys_util_handler = handler;
  Params p;
  p.num(600);
  EXPECT_EQ(call_util(r, 600, "x", p.p), Error::None);
  EXPECT_EQ(call_util(r, 601, "x", p.p), Error::InvalidDriverSlot);
  EXPECT_EQ(call_util(r, 600, std::string_view("x\0", 2), p.p), Error::IncompatibleDriverHandler);
  EXPECT_EQ(call_util(r, 599, "x", p.p), Error::UnboundDriverSlot);
  EXPECT_EQ(seen, (std::vector<uint32_t>{600}));

  // Shared slot names go to the shared operations in every family.
  EXPECT_EQ(call_util(r, 5, "util_noop", p.p), Error::None);
  EXPECT_EQ(call_util(r, 6, "util_warn_unimplemented", p.p), Error::None);
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(engine_command_number(r.commands[0]), static_cast<uint8_t>(SysCommand::Diagnostic));
  EXPECT_EQ(sys_command_field(r.commands[0], 0), 600u);
  EXPECT_EQ(seen.size(), 1u);

  SysRig big(GameId::Morivanta2Sp);
  big.row.util_names = names.data();
  big.row.sys_util_handler = handler;
  EXPECT_EQ(call_util(big, 601, "big", p.p), Error::None);
  EXPECT_EQ(call_util(big, 70000, "x", p.p), Error::IncompatibleDriverHandler);
  EXPECT_EQ(seen.back(), 601u);

  // Without the family's handler: the seam.
  r.row.sys_util_handler = nullptr;
  EXPECT_EQ(call_util(r, 600, "x", p.p), Error::UnimplementedUtil);
}

TEST(SysNames, RowsMatchTheFamilies) {
  EXPECT_EQ(kSystemNamesVexa[22], "sys_22");
  EXPECT_EQ(kSystemNamesTavernoki[22], "util_noop");
  EXPECT_EQ(kSystemNamesSelvarinth[255], "util_noop");
  EXPECT_EQ(kSystemNamesIvra[17], "");
  EXPECT_EQ(kSystemNamesIvra[24], "ivra_sys_24");
  EXPECT_EQ(kSystemNamesSelvarinthRkt[29], "selvarinth_rkt_sys");
  EXPECT_EQ(kSystemNamesSelvarinthRkt[30], "");
  EXPECT_EQ(kSystemNamesRktSp[30], "selvarinth_rkt_sys");
  EXPECT_EQ(kSystemNamesBrenn[27], "brenn_message");
  EXPECT_EQ(kSystemNamesMorivanta[12], "sys_set_text_colors_indexed_with_sysvar");
  for (GameId g : {GameId::Vexa, GameId::Ostrel, GameId::Selvarinth2})
    EXPECT_NE(game_descriptor(g)->system_names, nullptr);
  EXPECT_EQ(game_descriptor(GameId::Pallowen)->system_names, nullptr);
}

}  // namespace
}  // namespace kz3
