// games/rkt/rkt_files.cpp: the rkt editions' save files, the message-skip
// bitmap and its file, data-file loads and nested MES runs with the
// four-entry MES-file cache. Reads into VM memory are staged and applied
// whole.
#include <algorithm>

#include "games/rkt/rkt_private.h"
#include "saves/savedata.h"

namespace kz3 {
namespace {

constexpr uint32_t kFlagBuffer = 32768;
constexpr std::string_view kSkipFile = "MesSkip.dat";

Result<SaveBackend*> backend(RktCall& c) {
  if (!c.d.saves)
    return sys_missing_route(c.t, "the rkt save backend is not wired", Error::UnboundOperation);
  return c.d.saves;
}

Result<OwnedBytes> zeroed(Allocator a, size_t n) {
  auto r = OwnedBytes::make(a, n);
  if (r.ok() && n) std::memset(r.value.data(), 0, n);
  return r;
}

struct Regions {
  uint32_t length = 0;  // L: the save image, VM bytes 0 .. L-1
  uint32_t flags = 0;   // F
  uint32_t count = 0;   // N
  uint32_t data = 0;    // D
};

Regions regions(const VmMemory& m) {
  return {m.layout->save_length, m.layout->flag_area_offset, m.layout->flag_area_size,
          m.layout->heap_initial};
}

// The first min(L, 32768) bytes of the file in a zeroed buffer.
struct FlagRead {
  OwnedBytes bytes;
  uint32_t size = 0;
  SaveIo io;
};
Result<FlagRead> read_flags(RktCall& c, SaveBackend& b, std::string_view name,
                            const Regions& r) {
  FlagRead f;
  f.size = std::min(r.length, kFlagBuffer);
  auto staged = zeroed(c.d.allocator, f.size);
  if (!staged.ok()) return staged.error;
  f.bytes = std::move(staged.value);
  f.io = savedata_read(b, name, f.bytes.bytes(), 0, f.size);
  return f;
}

Error load_flags(RktCall& c, SaveBackend& b, std::string_view name, const Regions& r) {
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, r.flags, r.count)) return Error::OutOfBounds;
  auto f = read_flags(c, b, name, r);
  if (!f.ok()) return f.error;
  const FlagRead& got = f.value;
  // A read error or a missing file changes nothing.
  if (got.io.error != Error::None || !got.io.found || got.io.failed) return Error::None;
  if (got.io.count < uint64_t{r.flags} + r.count || uint64_t{r.flags} + r.count > got.size)
    return Error::None;
  std::memcpy(m.image + r.flags, got.bytes.data() + r.flags, r.count);
  return Error::None;
}

// Merges the VM's flags into the file: each flag byte keeps the larger of
// the two. The file is written back only when its bytes were read (a short
// file included) or there was no file; one that exists but cannot be read
// is left as it is.
Error merge_flags(RktCall& c, SaveBackend& b, std::string_view name, const Regions& r) {
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, r.flags, r.count)) return Error::OutOfBounds;
  auto f = read_flags(c, b, name, r);
  if (!f.ok()) return f.error;
  FlagRead& got = f.value;
  if (got.io.found && got.io.failed) return Error::None;
  uint8_t* buf = got.bytes.data();
  const uint64_t end = std::min<uint64_t>(uint64_t{r.flags} + r.count, got.size);
  for (uint64_t i = r.flags; i < end; ++i) buf[i] = std::max(buf[i], m.image[i]);
  return savedata_write(b, name, {buf, got.size}, 0, got.size).error;
}

// Sub-functions 7 and 8: file bytes D + o .. D + o + k - 1 and the same VM
// range. A read applies whole or not at all.
Error data_range(RktCall& c, SaveBackend& b, std::string_view name, const Regions& r,
                 bool save) {
  KZ3_TRY_READ(o, c.num(2));
  KZ3_TRY_READ(k, c.num(3));
  const uint64_t begin = uint64_t{r.data} + o, end = begin + k;
  if (end > r.length) return Error::None;
  VmMemory& m = c.mem();
  if (!vm_mem_fits(m, begin, k)) return Error::OutOfBounds;
  const auto at = static_cast<uint32_t>(begin);
  if (save) return savedata_write(b, name, {m.image, static_cast<size_t>(m.size)}, at, k).error;
  auto staged = zeroed(c.d.allocator, static_cast<size_t>(end));
  if (!staged.ok()) return staged.error;
  OwnedBytes& bytes = staged.value;
  const SaveIo io = savedata_read(b, name, bytes.bytes(), at, k);
  if (io.error != Error::None) return io.error;
  if (!io.found) return Error::None;
  if (io.failed || io.count != k) return Error::IndeterminateSaveData;
  std::memcpy(m.image + at, bytes.data() + at, k);
  return Error::None;
}

// The file replaced by exactly `bytes` (not padded to a save image); a
// failure leaves the old file and is not reported.
void write_whole(SaveBackend& b, std::string_view name, std::span<const uint8_t> bytes) {
  if (!b.state || !b.open || !b.write || !b.close) return;
  SaveFolderScope folder(*b.state);
  SaveFile* f = b.open(*b.state, name, SaveOpenMode::Write);
  if (!f) return;
  (void)b.write(*b.state, *f, bytes);
  (void)b.close(*b.state, f);
}

}  // namespace

Error rkt_savedata(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub > 8 || sub == 4 || sub == 5) return Error::None;
  KZ3_TRY_READ(b, backend(c));
  KZ3_TRY_READ(number, c.num_as(1, "sys_save_name"));
  KZ3_TRY_READ(name, _sys_save_name_fmt(c.t, "FLAG%02u", number));
  VmMemory& m = c.mem();
  const Regions r = regions(m);
  switch (sub) {
    case 0: return savedata_load_slot(*b, name);
    case 1:
      if (!vm_mem_fits(m, 0, r.length)) return Error::OutOfBounds;
      return savedata_write(*b, name, {m.image, static_cast<size_t>(m.size)}, 0, r.length).error;
    case 2: return load_flags(c, *b, name, r);
    case 3: return merge_flags(c, *b, name, r);
    case 6:
      if (!vm_mem_fits(m, r.flags, r.count)) return Error::OutOfBounds;
      std::memset(m.image + r.flags, 0, r.count);
      return Error::None;
    default: return data_range(c, *b, name, r, sub == 8);
  }
}

Error rkt_messkip(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  uint8_t* bits = c.d.skip;
  switch (sub) {
    case 0: {
      // Staged: a missing or failing file leaves the bitmap as it was.
      KZ3_TRY_READ(b, backend(c));
      auto staged = zeroed(c.d.allocator, kRktSkipBytes);
      if (!staged.ok()) return staged.error;
      const SaveIo io = savedata_read(*b, kSkipFile, staged.value.bytes(), 0, kRktSkipBytes);
      if (io.error == Error::None && io.found && !io.failed)
        std::memcpy(bits, staged.value.data(), static_cast<size_t>(io.count));
      return Error::None;
    }
    case 1: {
      KZ3_TRY_READ(b, backend(c));
      write_whole(*b, kSkipFile, {bits, kRktSkipBytes});
      return Error::None;
    }
    case 2: std::memset(bits, 0, kRktSkipBytes); return Error::None;
    case 3: {
      KZ3_TRY_READ(k, c.num(1));
      if (k < kRktSkipBits) bits[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
      return Error::None;
    }
    case 4: {
      KZ3_TRY_READ(k, c.num(1));
      const uint32_t v = k < kRktSkipBits ? (bits[k / 8] >> (7 - k % 8)) & 1u : 0u;
      return c.result16(v);
    }
    default: return Error::None;
  }
}

// --- Nested MES runs ------------------------------------------------------------------

namespace {

// Frees a buffer the cache lets go, unless a run executes it: that run
// then owns it and frees it when it ends.
void let_go(RktDriver& d, RktMesEntry e) {
  if (!e.data) return;
  for (RktRun* r = d.runs; r; r = r->outer) {
    if (r->buffer.data == e.data) {
      r->owned = true;
      return;
    }
  }
  allocator_free(d.allocator, e.data, e.length, 1);
}

void cache_put(RktDriver& d, RktMesEntry e) {
  for (RktMesEntry& slot : d.cache) {
    if (!slot.data) {
      slot = e;
      return;
    }
  }
  let_go(d, d.cache[0]);
  d.cache[0] = e;
}

// The failed run's buffer leaves the cache and is freed.
void cache_drop(RktDriver& d, const RktMesEntry& e) {
  for (RktMesEntry& slot : d.cache)
    if (slot.data == e.data) slot = RktMesEntry{};
  allocator_free(d.allocator, e.data, e.length, 1);
}

// The code after the header: a u32 count below 4097 and 4 x count bytes
// after it, when the file holds them; otherwise the whole file.
uint64_t code_start(const uint8_t* p, uint64_t n) {
  if (n < 4) return 0;
  uint32_t count = 0;
  std::memcpy(&count, p, 4);
  if (count >= 4097) return 0;
  const uint64_t header = uint64_t{count} * 4 + 4;
  return n >= header ? header : 0;
}

Error nested_run(RktCall& c, std::string_view name) {
  GameVmState& vm = *c.t.vm;
  if (!vm.services.open_file || !vm.services.release_file)
    return sys_missing_route(c.t, "the named-file lookup is not wired", Error::UnboundOperation);
  LoadedFile f;
  KZ3_TRY(vm.services.open_file(vm.service_context, 0, name, &f));
  if (!f.found) return Error::None;
  RktMesEntry e;
  if (f.size) {
    e.data = static_cast<uint8_t*>(allocator_alloc(c.d.allocator, f.size, 1));
    if (!e.data) {
      (void)vm.services.release_file(vm.service_context, f);
      return Error::OutOfMemory;
    }
    std::memcpy(e.data, f.bytes, f.size);
    e.length = f.size;
    cache_put(c.d, e);
  }
  const uint64_t start = code_start(e.data, e.length);
  // The VM's code slice, program counter and pending position, put back
  // after the run whether it succeeds or not, so that no code of a
  // released buffer stays installed.
  VmReader& rd = vm.reader;
  const uint8_t* saved_code = rd.code;
  const uint64_t saved_length = rd.code_length;
  const uint32_t saved_ip = rd.ip;
  const uint32_t saved_base = vm.code_base;
  const uint8_t saved_known = vm.code_base_known;
  rd.code = e.data ? e.data + start : nullptr;
  rd.code_length = e.length - start;
  rd.ip = 0;
  vm.code_base_known = 0;
  RktRun run{e, false, c.d.runs};
  c.d.runs = &run;
  const Error err = c.d.frame_step ? c.d.frame_step(vm) : Error::UnboundOperation;
  c.d.runs = run.outer;
  rd.code = saved_code;
  rd.code_length = saved_length;
  rd.ip = saved_ip;
  vm.code_base = saved_base;
  vm.code_base_known = saved_known;
  (void)vm.services.release_file(vm.service_context, f);
  if (run.owned) {
    allocator_free(c.d.allocator, e.data, e.length, 1);
  } else if (err != Error::None && e.data) {
    cache_drop(c.d, e);
  }
  return err;
}

}  // namespace

Error rkt_file(RktCall& c) {
  KZ3_TRY_READ(sub, c.num(0));
  if (sub != 0 && sub != 2) return Error::None;
  if (!c.has(1)) {
    // Reported as missing; the call fails even when the report answers none.
    auto missing = c.num(1);
    return missing.ok() ? Error::FatalExitReturned : missing.error;
  }
  auto name = c.str(1);
  if (!name.ok()) return name.error == Error::None ? Error::FatalExitReturned : name.error;
  if (sub == 2) return nested_run(c, name.value);
  KZ3_TRY_READ(offset, c.num(2));
  return vm_load_data_file(*c.t.vm, name.value, offset);
}

}  // namespace kz3
