// Fuzzes the bit-stream LZ of archive entries (strict and lenient end) and
// memory-resident archives with their borrowed entries.
#include "fuzz_assets.h"

using namespace kz3;

// The first byte steers the run and the rest is the payload for both decoders. Bit 0 sets the
// decoder's flag and bits 1 and 2 pick the name: 0x05 sets the flag and opens "m.awd".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  Result<OwnedBytes> r = archive_bitstream_decode(fuzz::bounded(), in, data[0] & 1);
  (void)r;
  FileAccessContext fac;
  fac.allocator = fuzz::bounded();
  ArchiveIo io;
  io.fac = &fac;
  static const char* const kNames[] = {"m.arc", "m.dat", "m.awd", "m.awf"};
  Result<ArchiveHandle*> a = archive_open_memory(io, kNames[data[0] >> 1 & 3], in, GameId::Tavernoki,
                                                 kArchiveReleaseCache);
  if (a.ok()) {
    // At most 32 entries are tried, so a large count in the input cannot stall a run.
    for (uint64_t i = 0; i < a.value->count && i < 32; ++i) {
      ArchiveData* d = archive_data_at(*a.value, i);
      if (archive_data_load(d) == Error::None) (void)archive_data_release(d);
    }
    (void)archive_close(a.value);
  }
  return 0;
}
