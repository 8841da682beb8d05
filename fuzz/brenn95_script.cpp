// fuzz_brenn95_script: a brenn95 script from the input, loaded into code bank
// 0 by the script loader and walked by the block interpreter, its native
// calls served by the statement executor on the process's runtime (fake
// clock, no events), chained as engine main chains them. The interpreter's
// poll ends the run after 10,000 statements, the launcher's after 2,000
// frame steps, so that loops and waits end.
#include <cstddef>
#include <cstdint>

#include "fuzz_brenn95.h"

namespace {

using namespace kz3;

constexpr uint64_t kStatements = 10000;

struct Counter {
  uint64_t statements = 0;
};
Counter& counter() {
  static Counter c;
  return c;
}

Error counted_poll(void* runtime, Brenn95Interpreter& in) {
  if (++counter().statements > kStatements) return Error::HostStopRequested;
  return brenn95_yield_counted(runtime, in);
}

struct Input {
  const uint8_t* data;
  size_t size;
};

Brenn95AssetResult load_input(void* ctx, std::string_view) {
  const Input& in = *static_cast<Input*>(ctx);
  Brenn95AssetResult a;
  a.contents = {in.data, in.size};
  a.base_name = "START.MES";
  a.relative_path = "MES/START.MES";
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  kz3::fuzz_b95::state().step_limit = 2000;
  counter().statements = 0;
  r.interp.hooks.poll = counted_poll;
  Input input{data, size};
  const Brenn95LoaderHooks hooks{&input, load_input, nullptr};
  if (brenn95_load_script(r.loader, r.interp, hooks, "START.MES") != Error::None) return 0;
  const Brenn95LoaderHooks chained{r.host.loader_owner, r.host.load_asset, r.host.trace_asset_load};
  store_le32(r.guest + 8324, 0x10000000);
  for (int runs = 0; runs < 64; ++runs) {
    const Brenn95BlockResult b = brenn95_run_script(r.interp);
    if (b.error != Error::None) break;
    if (b.flow == Brenn95Flow::Jump) continue;
    if (b.flow != Brenn95Flow::Load) break;
    const void* nul = std::memchr(r.guest, 0, 32);
    if (!nul) break;
    const std::string_view name(reinterpret_cast<const char*>(r.guest),
                                static_cast<const uint8_t*>(nul) - r.guest);
    if (brenn95_load_script(r.loader, r.interp, chained, name) != Error::None) break;
  }
  return 0;
}
