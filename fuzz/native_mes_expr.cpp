// fuzz_native_mes_expr: the native runtime's MES readers on arbitrary code:
// the expression evaluator (checked against the tests' plain stack machine:
// the same answer, and after a success the same reader, stack and seed),
// the parameter-list reader and the block skipper. The first byte picks the
// script memory's size and the starting stack depth, the second the seed;
// the memory holds the input again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vm/core/mes_plain.h"
#include "vm/mes_helpers.h"

namespace {

using namespace kz3;

// Sizes around the areas the evaluator reads.
constexpr uint64_t kSizes[] = {0, 40, 2100, 2136, 2336, 4096, 70000, 140000};

struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(140000);
};

void fill(MesExprState& s, const Memory& m, uint64_t size, uint64_t depth, uint16_t seed,
          const uint8_t* code, size_t length) {
  s = MesExprState{};
  s.memory = m.bytes.data();
  s.memory_size = size;
  s.stack_count = depth;
  for (uint64_t i = 0; i < depth && i < kMesStackSize; ++i) s.stack[i] = static_cast<uint16_t>(i * 37);
  s.random_seed = seed;
  s.reader = MesCodeReader{code, length, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Memory* memory = new Memory;
  static MesExprState* a = new MesExprState;
  static MesExprState* b = new MesExprState;
  const uint64_t msize = kSizes[data[0] & 7];
  const uint64_t depth = (data[0] >> 3) == 31 ? kMesStackSize : (data[0] >> 3) % 8;
  const uint16_t seed = data[1];
  const uint8_t* code = data + 2;
  const size_t length = size - 2;
  for (size_t i = 0; i < msize; ++i) memory->bytes[i] = length ? code[i % length] : 0;

  // Expressions one after another, the stack kept between them.
  fill(*a, *memory, msize, depth, seed, code, length);
  fill(*b, *memory, msize, depth, seed, code, length);
  for (int i = 0; i < 64; ++i) {
    const Result<uint16_t> fast = mes_eval_expr(*a, a->reader);
    const Result<uint16_t> plain = test::mes_plain_eval(*b, b->reader);
    if (fast.error != plain.error || fast.value != plain.value ||
        a->random_seed != b->random_seed)
      std::abort();
    if (!fast.ok()) break;
    if (a->reader.position != b->reader.position || a->stack_count != b->stack_count ||
        std::memcmp(a->stack, b->stack, a->stack_count * sizeof a->stack[0]) != 0)
      std::abort();
  }

  // Parameter lists one after another.
  fill(*a, *memory, msize, depth, seed, code, length);
  for (int i = 0; i < 64; ++i) {
    MesParamList list;
    const uint64_t before = a->reader.position;
    const Error e = mes_read_params(*a, list);
    if (list.count > kMesParamCount || a->last_params.count != list.count) std::abort();
    if (e != Error::None || a->reader.position == before) break;
  }

  // Blocks one after another.
  MesCodeReader r{code, length, 0};
  for (int i = 0; i < 64 && mes_skip_block(r) == Error::None; ++i)
    if (r.position > length) std::abort();
  return 0;
}
