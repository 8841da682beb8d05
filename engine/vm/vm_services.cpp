// vm/vm_services.cpp: the VM services of this module (random numbers, the
// backlog byte, the missing-parameter and diagnostic forwards, script and
// data files, the u32 callback adapter) and the backlog ring with its entry
// operations.
#include <cstring>

#include "assets/asset.h"
#include "core/byte_order.h"
#include "vm/vm_private.h"
#include "assets/arc/archive.h"

namespace kz3 {

// --- Random -------------------------------------------------------------------

void vm_random_seed(VmRandom& r, uint64_t seed) {
  // splitmix64 of the seed: a zero seed still gives a live xorshift state.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // A xorshift step maps zero to zero, so the one seed that mixes to zero gets state 1 instead.
  r.state = z ? z : 1;
}

// Both sources answer 31-bit values, 0 to 0x7FFFFFFF. An override is cut to that range by masking,
// and a negative value from it is an error.
Result<uint32_t> vm_service_rand(void* ctx) {
  VmRandom& r = static_cast<VmServiceContext*>(ctx)->random;
  if (r.override_next != nullptr) {
    Result<int64_t> v = r.override_next(r.override_context);
    if (!v.ok()) return v.error;
    if (v.value < 0) return Error::InvalidNativeRandom;
    return static_cast<uint32_t>(v.value & 0x7FFFFFFF);
  }
  // State 0 means not yet seeded. Seeding with 0 here makes an unseeded generator repeat the same
  // sequence in each run.
  if (r.state == 0) vm_random_seed(r, 0);
  r.state ^= r.state >> 12;
  r.state ^= r.state << 25;
  r.state ^= r.state >> 27;
  // The product is only the output and is not stored back; shifting by 33 keeps its top 31 bits.
  return static_cast<uint32_t>((r.state * 0x2545F4914F6CDD1Dull) >> 33);
}

// --- Backlog ------------------------------------------------------------------

namespace {

Result<bool> ring_flag(const BacklogRing& ring, uint8_t i) {
  return vm_flag_test(*ring.memory, i);
}

bool mask_defined(const BacklogRing& ring, uint8_t i) {
  return ring.memory->masks->masks[i] != kFlagUndefined;
}

}  // namespace

Error backlog_push_byte_ring(BacklogRing& ring, uint8_t byte) {
  BacklogEntry& e = ring.entries[ring.head % kVmBacklogEntries];
  // One byte stays reserved for the terminator, so an entry holds at most kVmBacklogBufferSize - 1
  // bytes. The byte that would exceed this is rejected and the entry stays as it was.
  if (e.length >= kVmBacklogBufferSize - 1) {
    if (ring.diag != nullptr) ring.diag(ring.diag_context, "backlog_push_byte", "Backlog buffer overflow");
    return Error::BacklogOverflow;
  }
  // Each entry owns a fixed stretch of the image: head 2 with length 5 writes at the base plus two
  // buffer sizes plus 5.
  const uint64_t at = kVmBacklogBuffers + uint64_t{kVmBacklogBufferSize} * (ring.head % kVmBacklogEntries) +
                      e.length;
  if (!vm_mem_fits(*ring.memory, at, 2)) return Error::OutOfBounds;
  ring.memory->image[at] = byte;
  // The text is terminated after every byte, and the next push overwrites this zero.
  ring.memory->image[at + 1] = 0;
  ++e.length;
  return Error::None;
}

Error backlog_entry_begin(BacklogRing& ring) {
  KZ3_TRY_READ(enabled, ring_flag(ring, kFlagBacklogEnabled));
  if (!enabled) return Error::None;
  KZ3_TRY_READ(open, ring_flag(ring, kFlagBacklogOpen));
  if (open) return Error::None;
  // Head meeting oldest in a ring that is not empty means it is full, so the oldest entry is given
  // up. In an empty ring the two also meet, but there is nothing to drop.
  if (ring.head == ring.oldest && !ring.empty) ring.oldest = (ring.oldest + 1) % kVmBacklogEntries;
  ring.entries[ring.head] = BacklogEntry{};
  return vm_flag_set(*ring.memory, kFlagBacklogOpen);
}

// Here the head moves when an entry begins, whereas backlog_entry_begin leaves that to
// backlog_entry_end. Nothing happens while an entry is open or recording is on.
Error backlog_entry_begin_next(BacklogRing& ring) {
  KZ3_TRY_READ(enabled, ring_flag(ring, kFlagBacklogEnabled));
  if (!enabled) return Error::None;
  KZ3_TRY_READ(open, ring_flag(ring, kFlagBacklogOpen));
  KZ3_TRY_READ(rec, ring_flag(ring, kFlagBacklogRecording));
  if (open || rec) return Error::None;
  // An unfinished head entry is used again in place. With N entries, head N - 1 and oldest 0, the
  // head wraps to 0 and oldest becomes 1.
  if (ring.entries[ring.head].finished) {
    ring.head = (ring.head + 1) % kVmBacklogEntries;
    if (ring.head == ring.oldest) ring.oldest = (ring.head + 1) % kVmBacklogEntries;
  }
  BacklogEntry& e = ring.entries[ring.head];
  e.length = 0;
  // Marked finished at its start, so the next call moves on to a new entry.
  e.finished = 1;
  e.voice = 0;
  ring.empty = 0;
  return vm_flag_set(*ring.memory, kFlagBacklogOpen);
}

Error backlog_entry_end(BacklogRing& ring) {
  KZ3_TRY_READ(enabled, ring_flag(ring, kFlagBacklogEnabled));
  if (!enabled) return Error::None;
  // The open test applies only where the game defines that flag; elsewhere every end closes the
  // current entry.
  if (mask_defined(ring, kFlagBacklogOpen)) {
    KZ3_TRY_READ(open, ring_flag(ring, kFlagBacklogOpen));
    if (!open) return Error::None;
  }
  ring.entries[ring.head].finished = 1;
  // The head may now stand on the oldest entry; the next backlog_entry_begin is what discards it.
  ring.head = (ring.head + 1) % kVmBacklogEntries;
  ring.empty = 0;
  return vm_flag_clear(*ring.memory, kFlagBacklogOpen);
}

Error backlog_push_byte(void* ctx, uint8_t byte) {
  VmServiceContext* c = static_cast<VmServiceContext*>(ctx);
  if (c->backlog == nullptr) return Error::UnboundOperation;
  return backlog_push_byte_ring(*c->backlog, byte);
}

// --- Forwards -----------------------------------------------------------------

Error vm_service_forward_event(void* ctx, const MissingParamReport& r) {
  VmServiceContext* c = static_cast<VmServiceContext*>(ctx);
  if (c->diag == nullptr) return Error::VmDiagnosticContextUnavailable;
  VmTextDiagnostic d;
  // The diagnostic points into the report's name, which must stay alive until the report call
  // returns.
  d.name = r.name.data();
  d.name_length = r.name.size();
  d.kind = 3;
  return vm_diag_report_text(*c->diag, d);
}

Error vm_service_forward(void* ctx, const VmDiagnostic& d) {
  VmServiceContext* c = static_cast<VmServiceContext*>(ctx);
  if (c->diag == nullptr) return Error::VmDiagnosticContextUnavailable;
  const Error e = vm_diag_report(*c->diag, c->vm, d);
  // A successful report still becomes an error, so the caller cannot carry on after the
  // diagnostic. The event forward above returns its report result unchanged.
  return e == Error::None ? Error::FatalExitReturned : e;
}

// --- Files --------------------------------------------------------------------

Error vm_asset_open(AssetStore& assets, AssetType type, std::string_view name,
                    LoadedFile* out, AssetNameSlot* slot) {
  *out = LoadedFile{};
  Result<ArchiveData*> found = asset_load(assets, type, name, slot);
  if (!found.ok()) return found.error;
  ArchiveData* d = found.value;
  // A missing file is not an error: the call succeeds with found left at 0, so callers must test
  // it.
  if (d == nullptr) return Error::None;
  if (d->entry == nullptr) {
    (void)archive_data_release(d);
    return Error::InvalidFreedData;
  }
  if (d->entry->data == nullptr) {
    (void)archive_data_release(d);
    return Error::UnloadedAssetData;
  }
  const std::span<const uint8_t> bytes = archive_data_bytes(*d);
  // From here the LoadedFile holds the handle, to be given back through vm_service_release_file;
  // its bytes point into that data.
  out->data = d;
  out->name = archive_data_name(*d);
  out->bytes = bytes.data();
  out->size = bytes.size();
  out->found = 1;
  return Error::None;
}

Error vm_service_open_file(void* ctx, uint32_t mode, std::string_view name, LoadedFile* out) {
  VmServiceContext* c = static_cast<VmServiceContext*>(ctx);
  *out = LoadedFile{};
  if (c->assets == nullptr) return Error::UnboundOperation;
  AssetStore& a = *c->assets;
  // Only bit 0 of the mode matters: modes 1 and 3 open a Data asset, 0 and 2 a Mes asset, each
  // with its own name slot.
  if (mode & 1) return vm_asset_open(a, AssetType::Data, name, out, &a.data_name);
  return vm_asset_open(a, AssetType::Mes, name, out, &a.mes_name);
}

Error vm_service_release_file(void*, LoadedFile& f) {
  if (f.data == nullptr) return Error::InvalidAssetHandle;
  ArchiveData* d = f.data;
  // Cleared before the release, so the caller keeps no pointer to released data even if the
  // release fails. A second call then answers InvalidAssetHandle.
  f = LoadedFile{};
  return archive_data_release(d);
}

Result<uint8_t> vm_service_breakpoint_unbuilt(void*, uint64_t) {
  return Error::Unimplemented;
}

Result<uint32_t> callback_u32_adapter(const void* adapter, uint32_t argument) {
  // The untyped pointer must really be a CallbackU32, since nothing here can verify it.
  const CallbackU32* a = static_cast<const CallbackU32*>(adapter);
  if (a == nullptr || a->callback == nullptr) return Error::UnboundOperation;
  return a->callback(a->context, argument);
}

}  // namespace kz3
