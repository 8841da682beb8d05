// vm/mes_helpers.cpp: the native assembly runtime's expression evaluator,
// parameter-list reader and block skipper.
#include "vm/mes_helpers.h"

namespace kz3 {

Result<uint16_t> mes_eval_expr(MesExprState&, MesCodeReader&) { return Error::Unimplemented; }
Error mes_read_params(MesExprState&, MesParamList&) { return Error::Unimplemented; }
Error mes_skip_block(MesCodeReader&) { return Error::Unimplemented; }

}  // namespace kz3
