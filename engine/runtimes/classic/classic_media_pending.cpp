// runtimes/classic/classic_media_pending.cpp: the graphics, file and sound
// statements and the map statement are not built yet: they answer
// Unimplemented rather than doing nothing.
#include "runtimes/classic/classic_statement.h"

namespace kz3 {

ExecResult classic_mes_statement_media(StatementDialectState&, uint8_t, uint16_t&, uint32_t) {
  return classic_exec_error(Error::Unimplemented);
}

ExecResult classic_map_statement(StatementDialectState&, uint16_t&, uint32_t) {
  return classic_exec_error(Error::Unimplemented);
}

}  // namespace kz3
