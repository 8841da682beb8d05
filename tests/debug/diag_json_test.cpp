// The JSON form of VM diagnostics and the kind names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/diag_json.h"

namespace kz3::test {
namespace {

// Lays out a runtime record by hand: the word fills bytes 0 to 3 in the machine's byte order and
// the tag goes into byte 15, which selects the key inside "runtime".
VmDiagnostic runtime_record(uint8_t tag, uint32_t word) {
  VmDiagnostic d;
  d.kind = static_cast<uint8_t>(DiagnosticKind::runtime);
  std::memcpy(d.runtime_record, &word, 4);
  d.runtime_record[15] = tag;
  return d;
}

// Returns an empty string on failure, so the comparison in the caller fails as well instead of
// reading a missing value.
std::string text_of(const VmDiagnostic& d) {
  Result<OwnedBytes> r = debug_format_vm_diagnostic({}, d);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::string(r.value.text()) : std::string();
}

TEST(DiagJson, OneKeyPerKind) {
  static const char kName[] = "START.MES";
  // Left as constructed, since the default kind is the one written as stack_push.
  VmDiagnostic push;
  VmDiagnostic opcode;
  opcode.kind = static_cast<uint8_t>(DiagnosticKind::kzw_opcode_range);
  // 0x1E3 is 483, and its low byte 0xE3 is the 227 expected below.
  opcode.value = 0x1E3;  // the opcode is the low byte
  VmDiagnostic load;
  load.kind = static_cast<uint8_t>(DiagnosticKind::load_mes);
  // The name travels as an address in value and a length in extra, here 9 without the NUL, so the
  // characters must outlive the formatting.
  load.value = reinterpret_cast<uintptr_t>(kName);
  load.extra = 9;
  VmDiagnostic expr;
  expr.kind = static_cast<uint8_t>(DiagnosticKind::expression_kind);
  // Two 32-bit halves share the field: the count 3 above and the index below, which is read as
  // signed and so becomes -1.
  expr.value = (uint64_t{3} << 32) | 0xFFFFFFFFu;
  VmDiagnostic sys;
  sys.kind = static_cast<uint8_t>(DiagnosticKind::system_number);
  sys.value = 12;
  // This kind uses both places: the address 64 comes from the record, the file name from value and
  // extra.
  VmDiagnostic loaded = runtime_record(kRuntimeDiagBreakpointLoaded, 64);
  loaded.value = reinterpret_cast<uintptr_t>(kName);
  loaded.extra = 9;
  struct Case {
    VmDiagnostic d;
    const char* json;
  };
  const Case cases[] = {
      {push, R"({"stack_push":{}})"},
      {opcode, R"({"kzw_opcode_range":227})"},
      {load, R"({"load_mes":"START.MES"})"},
      {expr, R"({"expression_kind":{"index":-1,"count":3}})"},
      {sys, R"({"system_number":12})"},
      {runtime_record(0, 401), R"({"runtime":{"anim_slot":401}})"},
      {runtime_record(12, 4660), R"({"runtime":{"breakpoint_missing":4660}})"},
      {runtime_record(15, 0xFFFFFFFFu), R"({"runtime":{"menu_undefined_procedure":-1}})"},
      {runtime_record(20, 0), R"({"runtime":{"sys_farcall":{}}})"},
      {loaded, R"({"runtime":{"breakpoint_loaded":{"filename":"START.MES","address":64}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.d), c.json) << c.json;
}

TEST(DiagJson, NameTables) {
  EXPECT_EQ(debug_diag_kind_name(0), "anim_slot");
  EXPECT_EQ(debug_diag_kind_name(21), "sys_strlen");
  // Index 21 is the last name in this table, and the first index past it answers an empty name
  // instead of failing. The module request table below does the same after 22.
  EXPECT_EQ(debug_diag_kind_name(22), "");
  EXPECT_EQ(debug_module_request_kind_name(0), "warning");
  EXPECT_EQ(debug_module_request_kind_name(14), "map");
  EXPECT_EQ(debug_module_request_kind_name(22), "audio_play_asset");
  EXPECT_EQ(debug_module_request_kind_name(23), "");
  EXPECT_EQ(vm_op_kind_name(45), "runtime");
}

}  // namespace
}  // namespace kz3::test
