// Fuzzes selvarinth-2021's archives: the input is an archive file. It is
// parsed (index bounds, scrambled names), every entry it lists is looked up
// by its restored name (stored copies and packed entries with their cuts,
// offsets past the file), a name it does not hold too; and the input is
// also decoded as one packed stream under a cap taken from its first bytes.
#include <cstring>

#include "core/byte_order.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"

using namespace kz3;

namespace {

Selvarinth2021Vm* vm() {
  static Selvarinth2021Vm* v = [] {
    Result<Selvarinth2021Vm*> made = selvarinth2021_vm_new({}, "/nonexistent", "/nonexistent");
    if (!made.ok()) __builtin_trap();
    return made.value;
  }();
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Selvarinth2021Vm& v = *vm();
  Result<OwnedBytes> file = OwnedBytes::copy_of({}, {data, size});
  if (!file.ok()) return 0;
  v.archives[2] = selvarinth_arc_parse({}, std::move(file.value));
  const SelvarinthArc& arc = v.archives[2];
  if (arc.open) {
    const std::string_view names = arc.names.text();
    size_t looked = 0;
    for (const SelvarinthArcEntry& e : arc.entries) {
      if (++looked > 64) break;
      SelvarinthEntry got = selvarinth2021_load_entry(v, names.substr(e.name_at, e.name_length));
      if (got.found && e.packed == e.unpacked && got.bytes.size() != e.packed) __builtin_trap();
      if (got.found && got.bytes.size() > e.unpacked && e.unpacked != 0) __builtin_trap();
    }
    (void)selvarinth2021_load_entry(v, "NOT THERE");
  }
  selvarinth_arc_close(v.archives[2]);
  const uint32_t cap = size >= 2 ? load_le16(data) : 0;
  Result<OwnedBytes> out = selvarinth2021_lzss_unpack({}, {data, size}, cap);
  if (out.ok() && cap != 0 && out.value.size() > cap) __builtin_trap();
  return 0;
}
