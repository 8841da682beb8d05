// sys_dispatch.cpp: the System and Util dispatchers (DriverHookTable slots 1
// and 2). Both check the handle and the slot against the descriptor row,
// then route by the driver family; routes whose family module is not built
// tell the host what is missing and answer the family's unimplemented code.
#include <array>
#include <cstdio>
#include <cstring>

#include "game_descriptor.h"
#include "sys.h"
#include "sys_names.h"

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

Error missing(EngineServiceTable* t, const char* kind, std::string_view name,
              uint32_t n, const char* owner, Error code) {
  char text[256];
  std::snprintf(text, sizeof text, "%s %.*s (%u) needs %s, which is not built",
                kind, static_cast<int>(name.size() > 64 ? 64 : name.size()),
                name.data(), n, owner);
  if (!t) return code;
  return sys_missing_route(*t, text, code);
}

Error inline_row(EngineServiceTable* t, const CallRequest& r,
                 const InlineFamily& f) {
  if (r.number > f.last) return Error::UnimplementedSystemCall;
  const int sub = sys_common_sub_for_name(r.name);
  if (sub >= 0 && t && r.params) return sys_common(*t, static_cast<uint32_t>(sub), *r.params);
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
// name and the request's name. Answers the unwrapped driver.
Result<GameDriver> check_call(DriverHandle& h, GameVmState& vm,
                              const CallRequest& r, bool util) {
  auto g = sys_game_handle_check(h, vm);
  if (!g.ok()) return g.error;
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
                    (expected.data() == r.name.data() || expected == r.name);
  if (!same) return Error::IncompatibleDriverHandler;
  return g;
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

Error sys_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r) {
  auto g = check_call(h, vm, r, false);
  if (!g.ok()) return g.error;
  const GameDescriptor& d = *vm.descriptor;
  EngineServiceTable* t = service_table(*vm.descriptor, g.value);
  switch (static_cast<DriverKind>(g.value.tag & 15)) {
    case DriverKind::Vexa: return inline_row(t, r, {23, "the vexa System rows"});
    case DriverKind::Selvarinth2: return inline_row(t, r, {20, "the glimt2 System rows"});
    case DriverKind::Tavernoki: return inline_row(t, r, {23, "the tavernoki System rows"});
    case DriverKind::Ostrel: return inline_row(t, r, {22, "the ostrel System rows"});
    case DriverKind::Ivra: return inline_row(t, r, {24, "the ivra System rows"});
    case DriverKind::Pallowen: return Error::UnexpectedKzwinSystemCall;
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
      return family_handler(t, g.value, d, r, false);
  }
  return Error::IncompatibleDriverVm;
}

Error util_dispatch(DriverHandle& h, GameVmState& vm, const CallRequest& r) {
  auto g = check_call(h, vm, r, true);
  if (!g.ok()) return g.error;
  EngineServiceTable* t = service_table(*vm.descriptor, g.value);
  // These two slot names mean the same in every family.
  const int sub = sys_common_sub_for_name(r.name);
  if ((sub == 0 || sub == 1) && t && r.params)
    return sys_common(*t, static_cast<uint32_t>(sub), *r.params);
  return family_handler(t, g.value, *vm.descriptor, r, true);
}

}  // namespace kz3
