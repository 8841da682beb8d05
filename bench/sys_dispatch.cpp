// bench_sys_dispatch: sys_dispatch of a util_noop slot beside a plain
// switch on N doing the same handle check and name compare. Goal: at least
// 0.5x.
#include <cstdio>
#include <string_view>

#include "bench_support.h"
#include "support/sys_call_rig.h"

namespace {

using kz3::testing::SysCallRig;

// Slot 17 of the ostrel row is util_noop.
constexpr uint32_t kSlot = 17;

struct Rig : SysCallRig {
  kz3::VmParams params;
  Rig() {
    use_row(*kz3::game_descriptor(kz3::GameId::Ostrel));
    params.count = 1;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_sys_dispatch_noop(benchmark::State& state) {
  Rig& r = rig();
  // The VM hands over the row's own name.
  const kz3::CallRequest req{r.vm->descriptor->system_names[kSlot], &r.params, kSlot};
  for (auto _ : state) {
    const kz3::Error e = kz3::sys_dispatch(r.handle, *r.vm, req);
    benchmark::DoNotOptimize(e);
  }
}

// The same checks written as one switch: the record's link and game, the
// slot bound, the name compare, then the no-op.
__attribute__((noinline)) int plain_switch(const Rig& r, uint32_t n, std::string_view name) {
  const auto* head = static_cast<const kz3::DriverPayloadHead*>(r.handle.driver.payload);
  const auto* t = static_cast<const kz3::EngineServiceTable*>(head->word0);
  if (t->vm != r.vm.get() || r.memory.layout->game != kz3::GameId::Ostrel) return 851;
  switch (n) {
    case 17:
    case 20:
      return name == "util_noop" ? 0 : 855;
    default:
      return n > 255 ? 853 : 854;
  }
}

void BM_plain_switch(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    const int e = plain_switch(r, kSlot, r.vm->descriptor->system_names[kSlot]);
    benchmark::DoNotOptimize(e);
  }
}

BENCHMARK(BM_sys_dispatch_noop);
BENCHMARK(BM_plain_switch);

}  // namespace

int main(int argc, char** argv) {
  Rig& r = rig();
  const kz3::CallRequest req{"util_noop", &r.params, kSlot};
  if (kz3::sys_dispatch(r.handle, *r.vm, req) != kz3::Error::None ||
      plain_switch(r, kSlot, "util_noop") != 0) {
    std::fprintf(stderr, "the dispatch and its peer disagree\n");
    return 1;
  }
  return kz3::bench::run_beside_peer(
      argc, argv,
      {"sys_dispatch of a util_noop slot", "plain switch with the same checks",
       "BM_sys_dispatch_noop", "BM_plain_switch", 0.5});
}
