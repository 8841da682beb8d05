// assets/arc/data.cpp: archive entry data: loading an entry's stored bytes on
// demand, decoding them (WAV header for raw PCM, the bit-stream LZ, LZSS),
// reference counting, the release cache, standalone data around loose
// files, and closing an archive once nobody holds its entries.
#include <cstring>

#include "assets/arc/archive.h"
#include "core/lzss.h"
#include "core/buffer.h"

namespace kz3 {

// Entry bytes come from the archive file, a read callback or resident memory. archive_data_load()
// has read_stored() fetch them, archive_data_decode() replace them with their decoded form, and
// archive_cache_touch() move the entry to the front of a list that keeps recent entries alive. An
// entry's refs include the cache's own reference, while the archive's held counts only those of
// callers. archive_data_release() undoes one load and frees the data once refs is zero, and a
// closed archive stays until held is zero. Loose bytes use the same handle type, marked by owned,
// and involve no archive.
void archive_free_now(ArchiveHandle* a);  // open.cpp

namespace {

// One allocation behind a standalone handle. data must stay the first member, because block_of()
// casts the ArchiveData pointer straight back to the block.
struct StandaloneBlock {
  ArchiveData data;
  ArchiveEntry entry;
  Allocator allocator{};
  uint8_t* buffer = nullptr;
  uint64_t buffer_size = 0;
  ArchiveDiagHook diag{};
  char* name_copy = nullptr;
  uint64_t name_len = 0;
};

StandaloneBlock& block_of(ArchiveData* d) { return *reinterpret_cast<StandaloneBlock*>(d); }

constexpr char kNoName[] = "<none>";

void report(const ArchiveDiagHook& hook, uint8_t sub_kind, uint32_t value) {
  if (!hook.fn) return;
  ArchiveDiagnostic d;
  d.tag = 2;
  d.sub_kind = sub_kind;
  d.value = value;
  (void)hook.fn(hook.ctx, d);  // a message never changes the answer
}

void report(ArchiveHandle& a, uint8_t sub_kind, uint32_t value) {
  report(a.io->diag, sub_kind, value);
}

// Borrowed bytes are only forgotten, not freed. The fields are reset either way, so a second call
// does nothing and the entry counts as unloaded.
void free_entry_data(Allocator al, ArchiveEntry& e) {
  if (e.data && !e.borrowed && e.data_cap) allocator_free(al, e.data, e.data_cap, 1);
  e.data = nullptr;
  e.data_cap = 0;
  e.loaded_size = 0;
  e.borrowed = 0;
}

void set_data(ArchiveHandle& a, ArchiveEntry& e, OwnedBytes&& bytes) {
  a.entries_own_data = 1;
  // Capacity and size are read before release() gives the pointer away. The capacity is kept
  // because free_entry_data() must hand it back to the allocator.
  e.data_cap = bytes.capacity();
  e.loaded_size = static_cast<uint32_t>(bytes.size());
  e.data = bytes.release();
  e.borrowed = 0;
}

// Takes entry i out of the doubly linked list, whose links are entry indices. Index 0 is a real
// entry, so the has_ flags, not the index values, tell whether a neighbour exists. The caller
// still has to adjust cached, the count and the cache's reference.
void cache_unlink(ArchiveHandle& a, uint32_t i) {
  ArchiveEntry& e = a.entries[i];
  ArchiveReleaseCache& c = a.cache;
  if (e.has_newer) {
    a.entries[e.newer].older = e.older;
    a.entries[e.newer].has_older = e.has_older;
  } else {
    c.newest = e.older;
    c.has_newest = e.has_older;
  }
  if (e.has_older) {
    a.entries[e.older].newer = e.newer;
    a.entries[e.older].has_newer = e.has_newer;
  } else {
    c.oldest = e.newer;
    c.has_oldest = e.has_newer;
  }
  e.newer = e.older = 0;
  e.has_newer = e.has_older = 0;
}

// The entry must not be in the list already, since its old links are overwritten. In an empty list
// it becomes the oldest as well as the newest.
void cache_link_newest(ArchiveHandle& a, uint32_t i) {
  ArchiveEntry& e = a.entries[i];
  ArchiveReleaseCache& c = a.cache;
  e.older = c.newest;
  e.has_older = c.has_newest;
  e.newer = 0;
  e.has_newer = 0;
  if (c.has_newest) {
    a.entries[c.newest].newer = i;
    a.entries[c.newest].has_newer = 1;
  } else {
    c.oldest = i;
    c.has_oldest = 1;
  }
  c.newest = i;
  c.has_newest = 1;
}

// Drops the cache's reference of an entry that has just left the list.
Error drop_cache_ref(ArchiveHandle& a, ArchiveEntry& e) {
  if (e.refs == 0) {
    report(a, 8, 0);
    return Error::DoubleRelease;
  }
  if (--e.refs == 0) {
    if (e.read_failed) return Error::InvalidFreedData;
    free_entry_data(a.allocator, e);
  }
  return Error::None;
}

// Writing byte by byte, low byte first, gives the little-endian order WAV needs on any host.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Puts a 44-byte header for 16-bit PCM at 44100 Hz before the samples. For 1000 stereo bytes the
// result has 1044 bytes, the RIFF size is 1036, the byte rate is 44100 * 2 * 2 = 176400 and a
// sample frame takes 4 bytes.
Result<OwnedBytes> wav_wrap(Allocator al, std::span<const uint8_t> pcm, bool stereo) {
  Result<OwnedBytes> out = OwnedBytes::make(al, pcm.size() + 44);
  if (!out.ok()) return out;
  uint8_t* h = out.value.data();
  const uint32_t n = static_cast<uint32_t>(pcm.size());
  const uint16_t channels = stereo ? 2 : 1;
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, n + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, channels);
  put_u32(h + 24, 44100);
  put_u32(h + 28, 44100u * 2 * channels);
  put_u16(h + 32, static_cast<uint16_t>(2 * channels));
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, n);
  if (n) std::memcpy(h + 44, pcm.data(), n);
  return out;
}

// Reads an entry's stored bytes into its data. Memory-resident archives
// lend their bytes: *decode is cleared for them.
Error read_stored(ArchiveHandle& a, ArchiveEntry& e, bool* decode) {
  *decode = true;
  if (a.memory_resident) {
    // The sum is formed in 64 bits, so offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is
    // refused instead of wrapping to 0x10.
    if (uint64_t{e.offset} + e.size > a.memory_size) {
      e.read_failed = 1;
      return Error::InvalidDataRange;
    }
    e.data = const_cast<uint8_t*>(a.memory + e.offset);
    // Zero capacity and the borrowed mark both keep free_entry_data() from freeing memory that
    // belongs to the archive.
    e.data_cap = 0;
    e.borrowed = 1;
    e.loaded_size = e.size;
    e.read_failed = 0;
    *decode = false;
    return Error::None;
  }
  Result<OwnedBytes> r = Error::None;
  // A read callback takes precedence over the file, and its own answer decides the outcome. The
  // test for an empty or overlong entry applies to file reads.
  if (a.has_read_cb) {
    r = a.read_cb.read(a.read_cb.ctx, e.offset, e.size);
  } else if (e.size == 0 || uint64_t{e.offset} + e.size > a.meta.file_size) {
    r = Error::BufferedReadFailed;
  } else {
    r = archive_read_at(a, e.offset, e.size);
  }
  if (!r.ok()) {
    // A failed file read always marks the entry. A callback's error marks it only when it is
    // BufferedReadFailed; other errors are passed on and leave the mark as it was.
    if (!a.has_read_cb || r.error == Error::BufferedReadFailed) e.read_failed = 1;
    return r.error;
  }
  if (r.value.size() > UINT32_MAX) return Error::AssetTooLarge;
  set_data(a, e, std::move(r.value));
  e.read_failed = 0;
  return Error::None;
}

// Builds a handle that starts with one reference, owned by the caller. A name is cut at its first
// NUL and copied, so the caller's string need not outlive the call.
Result<ArchiveData*> make_standalone(OwnedBytes bytes, std::string_view name,
                                     bool named, ArchiveDiagHook diag) {
  const Allocator al = bytes.allocator();
  if (bytes.size() > UINT32_MAX) return Error::AssetTooLarge;
  if (const size_t z = name.find('\0'); z != std::string_view::npos)
    name = name.substr(0, z);
  StandaloneBlock* b = allocator_new<StandaloneBlock>(al);
  if (!b) return Error::OutOfMemory;
  ArchiveData& d = b->data;
  ArchiveEntry& e = b->entry;
  if (named) {
    char* copy = static_cast<char*>(allocator_alloc(al, name.size() + 1, 1));
    if (!copy) {
      allocator_delete(al, b);
      return Error::OutOfMemory;
    }
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = 0;
    b->name_copy = copy;
    b->name_len = name.size();
    e.name = copy;
    e.name_len = static_cast<uint32_t>(name.size());
  } else {
    e.name = kNoName;
    e.name_len = sizeof kNoName - 1;
  }
  d.entry = &e;
  d.owned = 1;
  b->allocator = al;
  b->diag = diag;
  e.refs = 1;
  e.loaded_size = static_cast<uint32_t>(bytes.size());
  b->buffer_size = bytes.capacity();
  // Ownership moves only here, after the last failure return; until then the bytes parameter still
  // owns the buffer.
  b->buffer = bytes.release();
  e.data = b->buffer;
  return &d;
}

void free_standalone(ArchiveData* d) {
  StandaloneBlock& b = block_of(d);
  // The allocator is copied out first because the block that stores it is deleted with it.
  const Allocator al = b.allocator;
  if (b.buffer && !b.entry.borrowed) allocator_free(al, b.buffer, b.buffer_size, 1);
  if (b.name_copy) allocator_free(al, b.name_copy, b.name_len + 1, 1);
  allocator_delete(al, &b);
}

}  // namespace

// Marks an entry as most recently used, evicting the oldest when the list is full. With capacity
// 1, loading A gives it refs 2 and held 1; releasing A leaves refs 1 and its data in place;
// loading B then evicts A, whose refs reach 0 and whose data is freed.
Error archive_cache_touch(ArchiveHandle& a, uint64_t index) {
  ArchiveReleaseCache& c = a.cache;
  const uint32_t i = static_cast<uint32_t>(index);
  if (c.capacity == 0) return Error::None;
  ArchiveEntry& e = a.entries[i];
  if (e.cached) {
    // A cached entry always carries the cache's reference, so zero here means the counts are
    // broken.
    if (e.refs == 0) return Error::CachedWithoutReference;
    if (c.has_newest && c.newest == i) return Error::None;
    // Moving an entry to the front changes neither its refs nor the list's count.
    cache_unlink(a, i);
    cache_link_newest(a, i);
    return Error::None;
  }
  if (c.count >= c.capacity) {
    if (!c.has_oldest) return Error::CachedWithoutReference;
    // The index is copied because cache_unlink() changes c.oldest.
    const uint32_t v = c.oldest;
    ArchiveEntry& old = a.entries[v];
    cache_unlink(a, v);
    old.cached = 0;
    --c.count;
    if (Error err = drop_cache_ref(a, old); err != Error::None) return err;
  }
  if (e.refs == UINT16_MAX) return Error::ReferenceOverflow;
  cache_link_newest(a, i);
  ++c.count;
  e.cached = 1;
  // This is the cache's own reference. It is not added to held, so cached entries alone do not
  // delay closing.
  ++e.refs;
  return Error::None;
}

// Replaces the stored bytes with decoded ones, or leaves them when they need no decoding. When a
// decoder fails the entry ends up without data.
Error archive_data_decode(ArchiveHandle& a, ArchiveEntry& e) {
  if (!e.data || e.loaded_size == 0) return Error::InvalidDataRange;
  const std::span<const uint8_t> in(e.data, e.loaded_size);
  Result<OwnedBytes> out = Error::None;
  // Audio archives are tested first, so the raw-storage flag has no effect on them.
  if (a.meta.kind == ArchiveKind::Awd || a.meta.kind == ArchiveKind::Awf) {
    if (e.type == kAudioFormatPcm) {
      out = wav_wrap(a.allocator, in, (a.flags & kArchiveStereo) != 0);
    } else {
      // An unknown audio type is reported, yet the load succeeds with the bytes as stored.
      if (e.type != kAudioFormatMp3) report(a, 1, e.type);
      return Error::None;
    }
  } else if (a.flags & kArchiveStoredRaw) {
    return Error::None;
  } else if (game_data_format(a.game).arc_codec == ArcEntryCodec::BitStream) {
    out = archive_bitstream_decode(a.allocator, in, (a.flags & kArchiveLenientEnd) != 0);
  } else {
    out = lzss_decompress(a.allocator, in, 0);
    // Empty LZSS output counts as a failure even if the decoder reported none.
    if (out.ok() && out.value.size() == 0) {
      report(a, 2, 0);
      out = Error::DecompressionFailed;
    }
  }
  if (!out.ok()) {
    free_entry_data(a.allocator, e);
    return out.error;
  }
  if (out.value.size() > UINT32_MAX) {
    free_entry_data(a.allocator, e);
    return Error::AssetTooLarge;
  }
  // The input span views this buffer, so it can go only after decoding, and it must go before
  // set_data() overwrites the pointer.
  free_entry_data(a.allocator, e);
  set_data(a, e, std::move(out.value));
  return Error::None;
}

Error archive_data_load(ArchiveData* d) {
  if (!d || !d->entry) return Error::InvalidAssetHandle;
  // Standalone data is already in memory, so a load only adds a reference.
  if (d->owned) {
    ArchiveEntry& e = *d->entry;
    if (e.refs == 0) return Error::DoubleRelease;
    if (e.refs == UINT16_MAX) return Error::ReferenceOverflow;
    ++e.refs;
    return Error::None;
  }
  ArchiveHandle& a = *d->archive;
  const uint64_t i = d->index;
  if (i >= a.count) return Error::InvalidIndex;
  ArchiveEntry& e = a.entries[i];
  // An entry with references is already loaded. It is moved up in the cache and counted once more,
  // without a read.
  if (e.refs > 0) {
    if (e.refs == UINT16_MAX) return Error::ReferenceOverflow;
    if (Error err = archive_cache_touch(a, i); err != Error::None) return err;
    ++e.refs;
    ++a.held;
    return Error::None;
  }
  // With no references the entry must be neither cached nor loaded; reading now would overwrite a
  // pointer still in use.
  if (e.cached) return Error::CachedWithoutReference;
  if (e.data) return Error::LoadedWithoutReference;
  // After archive_close() an unloaded entry can no longer be read, though one that is still loaded
  // can gain references above.
  if (a.close_pending) return Error::InvalidAssetHandle;
  // A failed read or decode leaves the entry unloaded and out of the cache,
  // so that every later load reads again and answers its own result.
  bool decode = true;
  if (Error err = read_stored(a, e, &decode); err != Error::None) return err;
  if (decode) {
    if (Error err = archive_data_decode(a, e); err != Error::None) return err;
  }
  if (Error err = archive_cache_touch(a, i); err != Error::None) {
    // The entry has no reference yet, so nothing else would free the data just loaded.
    free_entry_data(a.allocator, e);
    return err;
  }
  ++e.refs;
  ++a.held;
  return Error::None;
}

Error archive_data_release(ArchiveData* d) {
  if (!d || !d->entry) return Error::InvalidAssetHandle;
  if (d->owned) {
    ArchiveEntry& e = *d->entry;
    if (e.refs == 0) {
      report(block_of(d).diag, 8, 0);
      return Error::DoubleRelease;
    }
    if (--e.refs == 0) free_standalone(d);
    return Error::None;
  }
  ArchiveHandle& a = *d->archive;
  const uint64_t i = d->index;
  if (i >= a.count) return Error::InvalidIndex;
  ArchiveEntry& e = a.entries[i];
  if (e.refs == 0) {
    report(a, 8, 0);
    return Error::DoubleRelease;
  }
  --e.refs;
  if (a.held) --a.held;
  Error out = Error::None;
  if (e.refs == 0) {
    if (e.read_failed)
      out = Error::InvalidFreedData;
    else
      free_entry_data(a.allocator, e);
  }
  // This comes last because the archive and its entries may be gone afterwards; the result is
  // already in a local.
  if (a.close_pending && a.held == 0) archive_free_now(&a);
  return out;
}

Error archive_close(ArchiveHandle* a) {
  if (!a) return Error::None;
  if (a->held == 0) {
    archive_free_now(a);
    return Error::None;
  }
  // Entries are still held (a playing voice): let go of the cache now and
  // free the archive with the last release.
  ArchiveReleaseCache& c = a->cache;
  // Each unlink moves c.oldest to the next newer entry, so the loop empties the list. Entries that
  // callers still hold keep their data.
  while (c.has_oldest) {
    const uint32_t v = c.oldest;
    ArchiveEntry& e = a->entries[v];
    cache_unlink(*a, v);
    e.cached = 0;
    --c.count;
    if (e.refs && --e.refs == 0 && !e.read_failed) free_entry_data(a->allocator, e);
  }
  // Zero capacity makes archive_cache_touch() return at once, so later loads cannot refill the
  // list.
  c.capacity = 0;
  a->close_pending = 1;
  return Error::None;
}

// Works on a copy, unlike audio_stream_create(), which takes over the buffer it is given.
Result<ArchiveData*> archive_data_from_memory(Allocator a,
                                              std::span<const uint8_t> bytes,
                                              ArchiveDiagHook diag) {
  Result<OwnedBytes> copy = OwnedBytes::copy_of(a, bytes, true);
  if (!copy.ok()) return copy.error;
  return make_standalone(std::move(copy.value), {}, false, diag);
}

Result<ArchiveData*> archive_data_from_memory_named(
    Allocator a, std::span<const uint8_t> bytes, std::string_view name,
    ArchiveDiagHook diag) {
  Result<OwnedBytes> copy = OwnedBytes::copy_of(a, bytes, true);
  if (!copy.ok()) return copy.error;
  return make_standalone(std::move(copy.value), name, true, diag);
}

Result<ArchiveData*> audio_stream_create(OwnedBytes bytes, ArchiveDiagHook diag) {
  return make_standalone(std::move(bytes), {}, false, diag);
}

Result<ArchiveData*> archive_data_adopt_named(OwnedBytes bytes,
                                              std::string_view name,
                                              ArchiveDiagHook diag) {
  return make_standalone(std::move(bytes), name, true, diag);
}

// A 1 bit precedes an 8-bit literal; a 0 bit precedes a 12-bit ring position and a 4-bit length
// less 2. After literal A is stored in ring[1], position 1 with length bits 0001 copies 3 bytes
// and yields AAA, since each copied byte goes back into the ring before the next is read.
Result<OwnedBytes> archive_bitstream_decode(Allocator al,
                                            std::span<const uint8_t> in,
                                            bool lenient_end) {
  uint8_t ring[4096] = {};
  // Writing starts at 1 because position 0 in a copy means the end of the stream.
  uint32_t wp = 1;
  ByteBuffer out(al);
  const uint8_t* p = in.data();
  const uint64_t total = uint64_t{in.size()} * 8;
  uint64_t pos = 0;
  // Takes bits from the highest of each byte downwards and does no bounds check, so each caller
  // first compares total - pos with the width it wants.
  auto bits = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
  };
  // Decides what running out of input means. In lenient mode fewer than 8 remaining bits, all
  // zero, pass as padding and the output so far is returned.
  auto ran_out = [&]() -> Error {
    const uint64_t left = total - pos;
    if (lenient_end && left < 8) {
      bool zero = true;
      for (uint64_t q = pos; q < total; ++q) zero &= ((p[q >> 3] >> (7 - (q & 7))) & 1) == 0;
      if (zero) return Error::None;
    }
    return Error::TruncatedBitstream;
  };
  for (;;) {
    if (total - pos < 1) {
      if (Error e = ran_out(); e != Error::None) return e;
      break;
    }
    if (bits(1)) {
      if (total - pos < 8) {
        if (Error e = ran_out(); e != Error::None) return e;
        break;
      }
      const uint8_t b = static_cast<uint8_t>(bits(8));
      if (Error e = out.push_back(b); e != Error::None) return e;
      ring[wp] = b;
      wp = (wp + 1) & 4095;
      continue;
    }
    if (total - pos < 12) {
      if (Error e = ran_out(); e != Error::None) return e;
      break;
    }
    uint32_t ring_pos = bits(12);
    // The end mark has no length field, and whatever follows it is ignored.
    if (ring_pos == 0) break;
    if (total - pos < 4) {
      if (Error e = ran_out(); e != Error::None) return e;
      break;
    }
    const uint32_t n = bits(4) + 2;
    // Room for the whole copy, 2 to 17 bytes, is reserved here so that the loop can push
    // unchecked.
    if (Error e = out.reserve_more(n); e != Error::None) return e;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t b = ring[ring_pos];
      ring_pos = (ring_pos + 1) & 4095;
      out.push_unchecked(b);
      ring[wp] = b;
      wp = (wp + 1) & 4095;
    }
  }
  return out.release();
}

}  // namespace kz3
