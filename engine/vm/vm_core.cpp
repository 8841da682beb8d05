// vm/vm_core.cpp: the core VM's record set-up, statement fetch, statements,
// parameters, menus, run loop and file copy.
#include "vm/vm_core.h"

namespace kz3 {

Error vm_core_init(CoreVm&, const GameDescriptor&, VmMemory&, const CoreVmOwner&) {
  return Error::Unimplemented;
}
void vm_core_code_reset(CoreVm&) {}
StatementStep vm_core_step(CoreVm&) { return {Error::Unimplemented, 0}; }
Error vm_core_exec(CoreVm&, uint8_t) { return Error::Unimplemented; }
Error vm_core_read_params(CoreVm&, VmParams&) { return Error::Unimplemented; }
Error vm_core_menu_define(CoreVm&, uint32_t) { return Error::Unimplemented; }
Error vm_core_sysvar_flags_test(CoreVm&, uint8_t) { return Error::Unimplemented; }
void vm_core_set_mes_name(CoreVm&, std::string_view) {}
Result<uint32_t> vm_core_eval_kzw(CoreVm&) { return Error::Unimplemented; }
Error vm_expr_op_core(VmReader&, uint8_t) { return Error::Unimplemented; }
Error vm_core_run(CoreVm&) { return Error::Unimplemented; }
Error vm_core_copy_to_memory(CoreVm&, const LoadedFile&, uint32_t) { return Error::Unimplemented; }

}  // namespace kz3
