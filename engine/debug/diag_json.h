// debug/diag_json.h: the names of the VM's diagnostic kinds and of the
// runtime diagnostic records, and their JSON form for hosts that take a
// diagnostic as text: one object with one key, the kind's name, whose value
// is the payload ({} for none, a number, a string, or an object).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/alloc.h"
#include "core/json.h"
#include "vm/vm.h"

namespace kz3 {

inline constexpr uint8_t kRuntimeDiagKinds = 22;
inline constexpr uint8_t kModuleRequestKinds = 23;

// "anim_slot" ... "sys_strlen"; empty past the table.
std::string_view debug_diag_kind_name(uint8_t tag);
// The request kinds of the selvarinth module: "warning" ... "audio_play_asset".
std::string_view debug_module_request_kind_name(uint8_t kind);

// {"<kind name>":<payload>}; kind 45 writes its runtime record.
Error vm_diag_kind_name_json(JsonWriter& w, const VmDiagnostic& d);
// {"<runtime kind name>":<payload>} of kind 45's record.
Error vm_runtime_diag_json(JsonWriter& w, const VmDiagnostic& d);
// The same as an allocated compact text.
Result<OwnedBytes> debug_format_vm_diagnostic(Allocator a, const VmDiagnostic& d);

}  // namespace kz3
