// system/sys_dispatch.cpp: the System and Util dispatchers (DriverHookTable slots 1
// and 2). Both check the handle and the slot against the descriptor row,
// then route by the driver family; routes whose family module is not built
// tell the host what is missing and answer the family's unimplemented code.
#include <array>
#include <cstdio>
#include <cstring>

#include "rows/game_descriptor.h"
#include "system/sys.h"
#include "rows/sys_names.h"

namespace kz3 {
namespace {

struct CommonName {
  std::string_view name;
  uint8_t sub;
};
constexpr CommonName kCommonNames[] = {
    {"util_warn_unimplemented", 0},
    {"util_noop", 1},
    {"sys_set_font_size", 2},
    {"sys_display_number", 3},
    {"sys_file", 5},
    {"sys_load_file", 6},
    {"sys_load_image", 7},
    {"sys_wait", 19},
    {"sys_set_text_colors_indexed", 20},
    {"sys_set_text_colors_indexed_with_sysvar", 21},
    {"sys_set_text_colors_direct", 22},
    {"sys_farcall", 23},
    {"sys_get_cursor_segment", 24},
    {"sys_menu_get_no", 25},
    {"sys_check_input", 26},
    {"sys_strlen", 27},
    {"sys_get_time", 28},
};

// The shared names by length: indexes into kCommonNames.
constexpr size_t kNameLengths = 40;
constexpr uint8_t kNoName = 0xFF;
using NamesOfLength = std::array<uint8_t, 2>;
constexpr std::array<NamesOfLength, kNameLengths> common_by_length() {
  std::array<NamesOfLength, kNameLengths> t{};
  for (NamesOfLength& l : t) l = {kNoName, kNoName};
  for (size_t i = 0; i < std::size(kCommonNames); ++i) {
    NamesOfLength& l = t[kCommonNames[i].name.size()];
    (l[0] == kNoName ? l[0] : l[1]) = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr auto kCommonByLength = common_by_length();

// Equal texts of n >= 8 bytes: the first and last eight bytes as words,
// the middle (names past 16 bytes) byte by byte.
inline bool same_text(const char* a, const char* b, size_t n) {
  uint64_t x, y, z, w;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  std::memcpy(&z, a + n - 8, 8);
  std::memcpy(&w, b + n - 8, 8);
  if (x != y || z != w) return false;
  for (size_t k = 8; k + 8 < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

[[gnu::noinline]] bool same_bytes(std::string_view a, std::string_view b) { return a == b; }

// The family's inline System table: its last row and the module that
// brings its own rows.
struct InlineFamily {
  uint32_t last;
  const char* owner;
};

// The service table the driver record links, in the word the row names.
EngineServiceTable* service_table(const GameDescriptor& row, const GameDriver& d) {
  const auto* head = static_cast<const DriverPayloadHead*>(d.payload);
  if (!head) return nullptr;
  return static_cast<EngineServiceTable*>(row.sys_link_word == 2 ? head->word2 : head->word0);
}

[[gnu::cold, gnu::noinline]] Error missing(EngineServiceTable* t, const char* kind,
                                           std::string_view name, uint32_t n,
                                           const char* owner, Error code) {
  char text[256];
  std::snprintf(text, sizeof text, "%s %.*s (%u) needs %s, which is not built",
                kind, static_cast<int>(name.size() > 64 ? 64 : name.size()),
                name.data(), n, owner);
  if (!t) return code;
  return sys_missing_route(*t, text, code);
}

// The shared operation a System slot stands for, or -1, looked up once
// per slot name of the row (immutable row data) and kept in the VM.
[[gnu::noinline]] int common_sub_lookup(GameVmState& vm, uint32_t slot, std::string_view name) {
  if (slot >= std::size(vm.sys_sub)) return sys_common_sub_for_name(name);
  vm.sys_sub[slot] = {name, static_cast<int8_t>(sys_common_sub_for_name(name))};
  return vm.sys_sub[slot].sub;
}

inline int common_sub(GameVmState& vm, uint32_t slot, std::string_view name) {
  if (slot < std::size(vm.sys_sub) && vm.sys_sub[slot].name.data() == name.data() &&
      vm.sys_sub[slot].name.size() == name.size())
    return vm.sys_sub[slot].sub;
  return common_sub_lookup(vm, slot, name);
}

[[gnu::always_inline]] inline Error inline_row(EngineServiceTable* t, GameVmState& vm,
                                               const CallRequest& r, std::string_view slot_name,
                                               const InlineFamily& f, const GameDriver& g) {
  if (r.number > f.last) return Error::UnimplementedSystemCall;
  const int sub = common_sub(vm, r.number, slot_name);
  if (sub >= 0 && t && r.params) {
    // util_noop: sys_common 1 does nothing; spare the call.
    if (sub == 1) return Error::None;
    return sys_common(*t, static_cast<uint32_t>(sub), *r.params);
  }
  // The family's own rows, which its module brings.
  if (vm.descriptor->sys_system_handler && r.params)
    return vm.descriptor->sys_system_handler(g.payload, r.number, *r.params);
  return missing(t, "System call", r.name, r.number, f.owner,
                 Error::UnimplementedSystemCall);
}

// A family's own System or Util handler, set in its descriptor row.
Error family_handler(EngineServiceTable* t, const GameDriver& g,
                     const GameDescriptor& d, const CallRequest& r, bool util) {
  const auto handler = util ? d.sys_util_handler : d.sys_system_handler;
  if (handler && r.params) return handler(g.payload, r.number, *r.params);
  return missing(t, util ? "Util call" : "System call", r.name, r.number,
                 util ? "its family's Util handler" : "its family's System handler",
                 util ? Error::UnimplementedUtil : Error::UnimplementedSystemCall);
}

// The checks both dispatchers make, in order: the handle, the slot number
// (Util numbers above 600 use slot 0 where the row allows them), the slot's
// name and the request's name, whose row spelling it hands back.
[[gnu::always_inline]] inline Error check_call(DriverHandle& h, GameVmState& vm,
                                               const CallRequest& r, bool util,
                                               std::string_view* slot_name) {
  if (vm_handle_services(h, vm) == nullptr) return Error::IncompatibleDriverVm;
  const GameDescriptor& d = *vm.descriptor;
  uint32_t slot = r.number;
  const std::string_view* names = util ? d.util_names : d.system_names;
  const size_t count = util ? kUtilSlotCount : kSystemSlotCount;
  if (slot >= count) {
    if (!util || !d.large_util) return Error::InvalidDriverSlot;
    slot = 0;
  }
  const std::string_view expected = names ? names[slot] : std::string_view();
  if (expected.empty()) return Error::UnboundDriverSlot;
  // The VM hands over the row's own name: the same bytes at the same place.
  const bool same = expected.size() == r.name.size() &&
                    (expected.data() == r.name.data() || same_bytes(expected, r.name));
  if (!same) return Error::IncompatibleDriverHandler;
  *slot_name = expected;
  return Error::None;
}

}  // namespace

int sys_common_sub_for_name(std::string_view name) {
  // Every call of a shared slot asks: only the names of the same length
  // (at most two) are compared, as two overlapping words where they fit.
  const size_t n = name.size();
  if (n < 8 || n >= kNameLengths) return -1;
  for (uint8_t i : kCommonByLength[n]) {
    if (i == kNoName) return -1;
    if (same_text(kCommonNames[i].name.data(), name.data(), n)) return kCommonNames[i].sub;
  }
  return -1;
}

Error sys_missing_route(EngineServiceTable& t, std::string_view what,
                        Error code) {
  if (t.missing) t.missing(t.missing_context, what, code);
  return code;
}

namespace {

// How a family's System calls are routed: its inline table (last row and
// the module that brings its own rows), pallowen's refusal, or its own
// handler.
enum class SystemRoute : uint8_t { Inline, Kzwin, Handler };
struct FamilySystem {
  SystemRoute route = SystemRoute::Handler;
  InlineFamily table{};
};

constexpr FamilySystem family_system(DriverKind k) {
  switch (k) {
    case DriverKind::Vexa: return {SystemRoute::Inline, {23, "the vexa System rows"}};
    case DriverKind::Selvarinth2: return {SystemRoute::Inline, {20, "the glimt2 System rows"}};
    case DriverKind::Tavernoki: return {SystemRoute::Inline, {23, "the tavernoki System rows"}};
    case DriverKind::Ostrel: return {SystemRoute::Inline, {22, "the ostrel System rows"}};
    case DriverKind::Ivra: return {SystemRoute::Inline, {24, "the ivra System rows"}};
    case DriverKind::Pallowen: return {SystemRoute::Kzwin, {}};
    case DriverKind::Selvarinth:
    case DriverKind::Nelvista:
    case DriverKind::Brenn:
    case DriverKind::Morivanta:
    case DriverKind::Vorimel:
    case DriverKind::Tesparole:
    case DriverKind::Sirenhal:
    case DriverKind::SelvarinthRkt:
    case DriverKind::Morivanta2Sp:
    case DriverKind::SudrevikSp:
      return {SystemRoute::Handler, {}};
  }
  return {SystemRoute::Handler, {}};
}

// By the low four bits of the driver tag (the handle check has matched
// them with the row's DriverKind).
constexpr std::array<FamilySystem, 16> family_systems() {
  std::array<FamilySystem, 16> t{};
  for (size_t k = 0; k < t.size(); ++k) t[k] = family_system(static_cast<DriverKind>(k));
  return t;
}
constexpr auto kFamilySystems = family_systems();

// What sys_dispatch's first check needs of a family: the end of its inline
// table (0: none, every call goes the long way) and the payload word that
// links the service table.
struct FamilyFast {
  uint32_t end = 0;
  uint8_t link_word = 0;
};
constexpr std::array<FamilyFast, 16> family_fast() {
  std::array<FamilyFast, 16> t{};
  for (size_t k = 0; k < t.size(); ++k) {
    const FamilySystem& f = kFamilySystems[k];
    t[k].end = f.route == SystemRoute::Inline ? f.table.last + 1 : 0;
    t[k].link_word = vm_handle_link_word(static_cast<uint32_t>(k));
  }
  return t;
}
constexpr auto kFamilyFast = family_fast();

// Every check and route of a System call.
[[gnu::noinline]] Error sys_dispatch_checked(DriverHandle& h, GameVmState& vm,
                                             const CallRequest& r) {
  std::string_view slot_name;
  if (Error e = check_call(h, vm, r, false, &slot_name); e != Error::None) return e;
  const GameDescriptor& d = *vm.descriptor;
  EngineServiceTable* t = service_table(d, h.driver);
  const FamilySystem& f = kFamilySystems[h.driver.tag & 15];
  switch (f.route) {
    case SystemRoute::Inline: return inline_row(t, vm, r, slot_name, f.table, h.driver);
    case SystemRoute::Kzwin: return Error::UnexpectedKzwinSystemCall;
    case SystemRoute::Handler: {
      // Slots named util_warn_unimplemented and util_noop mean the same in
      // every family, built or not.
      const int sub = common_sub(vm, r.number, slot_name);
      if ((sub == 0 || sub == 1) && t && r.params)
        return sys_common(*t, static_cast<uint32_t>(sub), *r.params);
      return family_handler(t, h.driver, d, r, false);
    }
  }
  return Error::IncompatibleDriverVm;
}

}  // namespace

// The frequent call first: a shared slot of an inline-table family whose
// name the VM passes as the row's own, already looked up in the memo. The
// same checks as sys_dispatch_checked (the handle's as vm_handle_services
// makes them, for a row that links the service table where the kind has
// it), in a function small enough to keep its registers; anything else
// goes there.
Error sys_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r) {
  const uint32_t kind = h.driver.tag & 15u;
  const FamilyFast& f = kFamilyFast[kind];
  const GameDescriptor* d = vm.descriptor;
  const auto* head = static_cast<const DriverPayloadHead*>(h.driver.payload);
  if (r.number >= f.end || head == nullptr || d == nullptr || vm.memory == nullptr ||
      static_cast<uint32_t>(d->driver) != kind || vm.memory->layout->game != d->game ||
      d->sys_link_word != f.link_word)
    return sys_dispatch_checked(h, vm, r);
  auto* t = static_cast<EngineServiceTable*>(f.link_word == 2 ? head->word2 : head->word0);
  if (t == nullptr || t->vm != &vm || d->system_names == nullptr)
    return sys_dispatch_checked(h, vm, r);
  const std::string_view expected = d->system_names[r.number];
  const GameVmState::SysSubMemo& seen = vm.sys_sub[r.number];
  if (expected.empty() || expected.data() != r.name.data() || expected.size() != r.name.size() ||
      seen.name.data() != expected.data() || seen.name.size() != expected.size() ||
      seen.sub < 0 || r.params == nullptr)
    return sys_dispatch_checked(h, vm, r);
  // util_noop: sys_common 1 does nothing; spare the call.
  if (seen.sub == 1) return Error::None;
  return sys_common(*t, static_cast<uint32_t>(seen.sub), *r.params);
}

Error util_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r) {
  std::string_view slot_name;
  if (Error e = check_call(h, vm, r, true, &slot_name); e != Error::None) return e;
  EngineServiceTable* t = service_table(*vm.descriptor, h.driver);
  // These two slot names mean the same in every family.
  const int sub = sys_common_sub_for_name(r.name);
  if ((sub == 0 || sub == 1) && t && r.params)
    return sys_common(*t, static_cast<uint32_t>(sub), *r.params);
  return family_handler(t, h.driver, *vm.descriptor, r, true);
}

}  // namespace kz3
