// fuzz_core_vm_script: runs the input as the start script of a core VM under
// the tests' stand-in owner: every MES name it loads, jumps to or calls is
// served the same bytes, procedures run nested, breakpoints answer a byte of
// the input. The first byte picks the expression map and the breakpoint
// answer, the second the initial flags (the backlog and interrupt bits); the
// run stops after 10,000 statements. Then a file copy into VM memory at an
// offset the input gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/core/core_rig.h"

namespace {

using namespace kz3;

constexpr ExpressionMap kMaps[] = {ExpressionMap::Common, ExpressionMap::Selvarinth,
                                   ExpressionMap::Vexa, ExpressionMap::Rkt,
                                   ExpressionMap::Pallowen};

test::CoreRig& rig() {
  static test::CoreRig* r = new test::CoreRig;
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  test::CoreRig& f = rig();
  f.desc.expression = kMaps[data[0] % 5];
  f.reset();
  if (f.init_error != Error::None) std::abort();
  const std::vector<uint8_t> script(data + 2, data + size);
  f.files.clear();
  f.any_name = &script;
  f.step_budget = 10000;
  // A replacement of 0xFF would ask again for ever.
  const uint8_t replacement = data[0] == 0xFF ? 0 : data[0];
  f.on_breakpoint = [replacement](uint64_t) -> Result<uint8_t> { return replacement; };
  f.set_flags(static_cast<uint16_t>(data[1] << 4));
  vm_core_code_reset(*f.vm);
  if (f.load("START.MES") == Error::None) (void)vm_core_run(*f.vm);
  // The copy at an offset from the script's first bytes.
  uint32_t offset = 0;
  std::memcpy(&offset, script.data(), script.size() < 4 ? script.size() : 4);
  LoadedFile file;
  file.name = "COPY.DAT";
  file.bytes = script.data();
  file.size = script.size();
  file.found = 1;
  (void)vm_core_copy_to_memory(*f.vm, file, offset);
  return 0;
}
