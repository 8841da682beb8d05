// Fuzzes selvarinth-2021's archives: the input is an archive file. It is
// parsed (index bounds, scrambled names), every entry it lists is looked up
// by its restored name (stored copies and packed entries with their cuts,
// offsets past the file), a name it does not hold too; and the input is
// also decoded as one packed stream under a cap taken from its first bytes.
#include <cstring>

#include "core/ascii.h"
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
    auto name_of = [&](const SelvarinthArcEntry& e) { return names.substr(e.name_at, e.name_length); };
    const size_t count = arc.entries.size() < 64 ? arc.entries.size() : 64;
    for (size_t i = 0; i < count; ++i) {
      // A name found is the first entry of that name.
      const SelvarinthArcEntry* e = &arc.entries[i];
      for (size_t j = 0; j < i; ++j)
        if (ascii_equal_any_case(name_of(arc.entries[j]), name_of(*e))) {
          e = &arc.entries[j];
          break;
        }
      SelvarinthEntry got = selvarinth2021_load_entry(v, name_of(*e));
      if (!got.found && got.error == Error::None) __builtin_trap();
      if (got.found && e->packed == e->unpacked && got.bytes.size() != e->packed) __builtin_trap();
      if (got.found && e->unpacked != 0 && got.bytes.size() > e->unpacked) __builtin_trap();
    }
    (void)selvarinth2021_load_entry(v, "NOT THERE");
  }
  selvarinth_arc_close(v.archives[2]);
  const uint32_t cap = size >= 2 ? load_le16(data) : 0;
  Result<OwnedBytes> out = selvarinth2021_lzss_unpack({}, {data, size}, cap);
  if (out.ok() && cap != 0 && out.value.size() > cap) __builtin_trap();
  return 0;
}
