// fuzz_vm_expr_params: feeds the expression evaluator and the parameter
// reader in both encodings (kz3 and kzw) from arbitrary code bytes over a
// zeroed image; after a successful read the accessors are asked for every
// entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "game_descriptor.h"
#include "vm.h"

namespace {

using namespace kz3;

struct State {
  std::vector<uint8_t> image = std::vector<uint8_t>(kVmMemorySize);
  VmMemory mem{};
  std::unique_ptr<VmReader> reader = std::make_unique<VmReader>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static State* s = new State;
  const GameDescriptor& d =
      *game_descriptor(data[0] & 1 ? GameId::Pallowen : (data[0] & 2 ? GameId::Vexa : GameId::Vorimel));
  s->mem = VmMemory{s->image.data(), s->image.size(), d.layout, d.profile, d.flag_masks};
  // A few values so that the memory operators reach past the image.
  std::memset(s->image.data() + d.layout->var16_base, data[1], 8);
  std::memset(s->image.data() + d.layout->var32_base, data[1], 8);
  VmReader& r = *s->reader;
  r = VmReader{};
  r.memory = &s->mem;
  r.code = data + 2;
  r.code_length = size - 2;
  r.expr = &vm_expression_table(d.expression);
  r.rand = [](void*) -> Result<uint32_t> { return 3u; };
  r.backlog_push_byte = [](void*, uint8_t) { return Error::None; };
  r.forward_event = [](void*, const MissingParamReport&) { return Error::None; };
  r.forward = [](void*, const VmDiagnostic&) { return Error::FatalExitRequested; };
  if (data[0] & 4) {
    while (r.ip < r.code_length) {
      r.stack_count = 0;
      if (!vm_eval_kzw(r).ok()) break;
    }
    return 0;
  }
  VmParams p;
  if (vm_read_params(r, p) != Error::None) return 0;
  for (uint32_t i = 0; i <= p.count; ++i) {
    (void)vm_string_param(p, i);
    (void)vm_stmt_expr_param(r, p, i, "fuzz");
  }
  return 0;
}
