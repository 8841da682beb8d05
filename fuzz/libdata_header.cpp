// Fuzzes fenwin's LIBDATA.DLL as the classic launch takes it: the MZ header,
// the new header's offset and signature, and the NE or PE resource table
// kept in the host record, whose entries must lie inside the file.
#include "fuzz_assets.h"
#include "runtimes/classic/classic_special.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Allocator a = fuzz::bounded();
  Result<OwnedBytes> bytes = OwnedBytes::copy_of(a, {data, size});
  if (!bytes.ok()) return 0;
  ClassicHost* h = allocator_new<ClassicHost>(a);
  if (!h) return 0;
  h->allocator = a;
  const Error e = classic_libdata_take(*h, std::move(bytes.value));
  if (e == Error::None) {
    const ExeResourceTable& t = h->libdata_table;
    if (!h->libdata_present || t.data != h->libdata.data()) __builtin_trap();
    for (uint64_t i = 0; i < t.count; ++i) {
      const ExeResource& r = t.resources[i];
      if (r.offset > size || size - r.offset < r.size) __builtin_trap();
    }
  } else if (h->libdata_present) {
    __builtin_trap();
  }
  allocator_delete(a, h);
  return 0;
}
