// vm/vm_core_private.h: what the core VM's source files share: the requests
// to the owner, the diagnostic raise, the code-state switches and the
// operator number that stands for the operators the core VM refuses.
#pragma once

#include "vm/vm_core.h"
#include "vm/vm_stmt_private.h"

namespace kz3 {

// No operator of either VM: vm_expr_op_game answers
// "InvalidStatementOperation" for it.
inline constexpr uint8_t kCoreRefusedOperator = 0xFF;

Error vm_core_engine(CoreVm& vm, const CoreEngineRequest& r);
Error vm_core_engine_kind(CoreVm& vm, CoreEngineRequestKind kind);
Error vm_core_game(CoreVm& vm, const GameHookRequest& r);

// The reader's diagnostic service: engine request 1 (context: the CoreVm).
Error vm_core_diagnostic(void* ctx, const VmDiagnostic& d);
// Raises a diagnostic: the request's error, or "FatalExitReturned".
Error vm_core_raise(CoreVm& vm, DiagnosticKind kind, uint64_t value = 0);

}  // namespace kz3
