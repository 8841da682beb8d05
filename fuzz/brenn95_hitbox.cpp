// fuzz_brenn95_hitbox: hitbox tables of the brenn95 runtime: the first four
// bytes are the point, the rest the table. A hit names a record that holds
// the point; the lookup never reads past the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/byte_order.h"
#include "runtimes/brenn95/brenn95_interp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 4) return 0;
  const uint16_t x = load_le16(data), y = load_le16(data + 2);
  // A copy of exactly the table's bytes, so that a read past it is seen.
  const std::vector<uint8_t> table(data + 4, data + size);
  const Result<uint16_t> id = brenn95_hitbox_lookup(table, x, y);
  if (!id.ok() || id.value == 0xFFFF) return 0;
  for (size_t at = 0; at + 10 <= table.size(); at += 10) {
    const uint8_t* rec = table.data() + at;
    if (load_le16(rec) == id.value && load_le16(rec + 2) <= x && x <= load_le16(rec + 6) &&
        load_le16(rec + 4) <= y && y <= load_le16(rec + 8))
      return 0;
  }
  std::abort();
}
