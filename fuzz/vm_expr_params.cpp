// fuzz_vm_expr_params: feeds the expression evaluator and the parameter
// reader in both encodings (kz3 and kzw) from arbitrary code bytes over a
// zeroed image; after a successful read the accessors are asked for every
// entry. Expressions alone are also evaluated a second time through the
// readers, which must agree with the evaluator's fast loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rows/game_descriptor.h"
#include "vm/vm.h"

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
    // Each expression a second time through the readers alone (a decided
    // "logging" sends every byte through them): the same answer, position,
    // stack and diagnostics.
    static VmReader* twin = new VmReader;
    static std::vector<uint8_t> diags[2];
    r.forward = [](void* ctx, const VmDiagnostic& d) {
      static_cast<std::vector<uint8_t>*>(ctx)->push_back(d.kind);
      return Error::FatalExitRequested;
    };
    while (r.ip < r.code_length) {
      r.stack_count = static_cast<uint16_t>(data[1] & 8 ? 1022 : 0);
      *twin = r;
      twin->log_cached = 2;
      diags[0].clear();
      diags[1].clear();
      r.service_context = &diags[0];
      twin->service_context = &diags[1];
      const Result<uint32_t> v = vm_eval_kzw(r);
      const Result<uint32_t> w = vm_eval_kzw(*twin);
      if (v.error != w.error || (v.ok() && v.value != w.value) || r.ip != twin->ip ||
          r.stack_count != twin->stack_count || diags[0] != diags[1] ||
          std::memcmp(r.stack, twin->stack, sizeof(uint32_t) * std::min<uint32_t>(r.stack_count, 1024)) != 0)
        __builtin_trap();
      if (!v.ok()) break;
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
