// assets/asset.cpp: asset lookup by type and name (the type's archive, else a
// loose file found without regard to case), the missing-resource ring, the
// asset diagnostics, and the CG cache in front of the image decoders.
#include "assets/asset.h"

#include <fcntl.h>

#include <cstring>

#include "core/ascii.h"

namespace kz3 {
namespace {

// Indexed by the type's value, so the order must follow AssetType. The text also starts each
// missing-resource record that has room for it.
constexpr std::string_view kTypeNames[kAssetTypeCount] = {
    "bg",       "mes",    "bgm",  "voice", "voice2", "voice3", "voice4",
    "voicesub", "effect", "data", "priv",  "movie",  "sysse"};

// asset_type_path checks a type against kAssetTypeCount and then indexes the folder table with it.
static_assert(kAssetTypeCount == kAssetFolderCount, "one asset folder per type");

// Answers null for the errors that make an archive count as absent.
bool counts_as_absent(Error e) {
  switch (e) {
    case Error::NativeFailure:
    case Error::BufferedSeekFailed:
    case Error::BufferedReadFailed:
    case Error::InvalidMetadata:
    case Error::InsaneFileCount:
    case Error::IncompleteIndex:
    case Error::InvalidEntry:
    case Error::UnterminatedName:
      return true;
    default:
      return false;
  }
}

// For an archive that is already open: one entry cannot be read or unpacked, so lookups treat that
// entry as not found.
bool counts_as_missing(Error e) {
  return e == Error::BufferedSeekFailed || e == Error::BufferedReadFailed ||
         e == Error::DecompressionFailed;
}

Result<OwnedBytes> text_copy(Allocator a, std::string_view s) {
  return OwnedBytes::copy_of(
      a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true);
}

void slashes(OwnedBytes& b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (b.data()[i] == '\\') b.data()[i] = '/';
}

// Empty bytes mean not found; an error is a real failure such as running out of memory.
Result<OwnedBytes> resolve_typed(AssetStore& s, AssetType t, std::string_view name) {
  Result<OwnedBytes> path = asset_type_path(s, t, name);
  if (!path.ok()) return path;
  return asset_resolve_path(s, path.value.text());
}

// The CG cache's name hash over the case-folded name, so that names equal
// without regard to case share a slot.
uint16_t cg_name_hash(std::string_view name) {
  uint32_t h = 0;
  // Bytes above 0x7F are sign-extended alike whether char is signed or not. "ab" gives 97 * 31 +
  // 98 = 3105. The hash is a quick filter, and the lookup still compares the full names.
  for (char c : name) h = h * 31 + static_cast<uint32_t>(static_cast<int8_t>(ascii_lower(c)));
  return static_cast<uint16_t>(h);
}

// pos is where the slot stands now; those before it move down one. With 3, 1, 2 and pos 2, slot 2
// gives 2, 3, 1.
void recency_to_front(CgCache& c, uint64_t pos, uint8_t slot) {
  std::memmove(c.recency + 1, c.recency, pos);
  c.recency[0] = slot;
}

}  // namespace

std::string_view asset_type_name(AssetType t) {
  const size_t i = static_cast<size_t>(t);
  return i < kAssetTypeCount ? kTypeNames[i] : std::string_view();
}

void asset_store_teardown(AssetStore& s) {
  CgCache& c = s.cg_cache;
  for (CgCacheSlot& slot : c.slots) {
    if (slot.name) allocator_free(s.allocator, slot.name, slot.name_len + 1, 1);
    slot = CgCacheSlot{};
  }
  // With count at 0 the recency list holds no live places, so it needs no clearing.
  c.count = c.next_slot = 0;
  // The reference lets the store's own pointers be nulled, so a second teardown finds no archive
  // to close. archive_close is also called for types that have none, so it has to accept null.
  for (ArchiveHandle*& a : s.archives) {
    (void)archive_close(a);  // closing never fails; held archives are deferred
    a = nullptr;
  }
  s.mes_name.name.reset();
  s.image_name.name.reset();
  s.last_voice.name.reset();
  s.data_name.name.reset();
}

Result<OwnedBytes> asset_type_path(const AssetStore& s, AssetType t,
                                   std::string_view name) {
  return asset_type_path(s.allocator, s.game, t, name);
}

Result<OwnedBytes> asset_type_path(Allocator a, GameId game, AssetType t,
                                   std::string_view name) {
  const size_t i = static_cast<size_t>(t);
  const AssetFolderTable* folders = game_data_format(game).asset_folders;
  // No table, a type out of range or an empty folder all fall through to the bare name.
  if (folders && i < kAssetTypeCount && !(*folders)[i].empty()) {
    const std::string_view folder = (*folders)[i];
    Result<OwnedBytes> r = OwnedBytes::make(a, folder.size() + 1 + name.size(), true);
    if (!r.ok()) return r;
    uint8_t* p = r.value.data();
    std::memcpy(p, folder.data(), folder.size());
    p[folder.size()] = '/';
    if (!name.empty()) std::memcpy(p + folder.size() + 1, name.data(), name.size());
    return r;
  }
  return text_copy(a, name);
}

Result<OwnedBytes> asset_resolve_path(AssetStore& s, std::string_view path) {
  path = ascii_before_nul(path);
  if (path.empty() || path.back() == '/') return OwnedBytes();
  // Names come from scripts and INI files: one that would lead out of the
  // game folder is not found here (the callers' fallbacks then go on).
  if (s.io.fac && file_check_path_contained(*s.io.fac, path) != Error::None)
    return OwnedBytes();
  Result<OwnedBytes> r = dir_find_any_case(s.allocator, AT_FDCWD, path);
  // Running out of memory is the one lookup error passed on; the others become an empty answer,
  // not found.
  if (!r.ok() && r.error != Error::OutOfMemory) return OwnedBytes();
  return r;
}

// Answers null when the archive is absent, which covers both a file that is not found and one
// whose opening fails with an error listed in counts_as_absent. On success the handle is the
// caller's to close or to give to the store.
Result<ArchiveHandle*> asset_open_archive(AssetStore& s, AssetType t,
                                          std::string_view name,
                                          uint32_t flags) {
  name = ascii_before_nul(name);
  Result<OwnedBytes> copy = text_copy(s.allocator, name);
  if (!copy.ok()) return copy.error;
  slashes(copy.value);
  std::string_view n = copy.value.text();
  if (n.size() != 1) {
    while (n.size() >= 2 && n[0] == '.' && n[1] == '/') n.remove_prefix(2);
  }
  Result<OwnedBytes> found = resolve_typed(s, t, n);
  if (!found.ok()) return found.error;
  if (found.value.empty()) {
    // Second try with the last part alone: "sub/x.arc" is then looked for as "x.arc" directly in
    // the type's folder.
    const size_t slash = n.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    found = resolve_typed(s, t, n.substr(slash + 1));
    if (!found.ok()) return found.error;
    if (found.value.empty()) return nullptr;
  }
  Result<ArchiveHandle*> a = archive_open(s.io, found.value.text(), s.game, flags);
  if (!a.ok()) {
    if (counts_as_absent(a.error)) return nullptr;
    return a.error;
  }
  return a.value;
}

Error asset_set_archive(AssetStore& s, AssetType t, ArchiveHandle* a) {
  const size_t i = static_cast<size_t>(t);
  if (i >= kAssetTypeCount) return Error::InvalidIndex;
  ArchiveHandle* old = s.archives[i];
  // The new archive is in place before the old one is closed, so an error from the close does not
  // undo the change. Setting the same archive again must not close it.
  s.archives[i] = a;
  if (old && old != a) return archive_close(old);
  return Error::None;
}

Result<ArchiveData*> asset_archive_find(ArchiveHandle& a, std::string_view name) {
  name = ascii_before_nul(name);
  // Cut to the size of up; a longer name is looked up by its first 255 bytes. Upper-casing matches
  // the stored names, which arc_append_name and the XOR decoder upper-case in the same way.
  if (name.size() > 255) name = name.substr(0, 255);
  char up[255];
  for (size_t i = 0; i < name.size(); ++i) up[i] = ascii_upper(name[i]);
  uint64_t index;
  if (!archive_find_index(a, std::string_view(up, name.size()), &index)) return nullptr;
  ArchiveData* d = archive_data_at(a, index);
  // A load that succeeds must be paired with archive_data_release by whoever ends up with the
  // data.
  if (Error e = archive_data_load(d); e != Error::None) return e;
  return d;
}

Result<ArchiveData*> asset_find(AssetStore& s, AssetType t, std::string_view name) {
  name = ascii_before_nul(name);
  const size_t i = static_cast<size_t>(t);
  // Once a type has an archive, its loose files are not tried, even when the name is not in it.
  if (i < kAssetTypeCount && s.archives[i]) {
    Result<ArchiveData*> r = asset_archive_find(*s.archives[i], name);
    if (r.ok() && r.value) return r;
    if (r.ok() || counts_as_missing(r.error)) {
      asset_note_missing(s, t, name);
      return nullptr;
    }
    return r;
  }
  Result<ArchiveData*> r = asset_load_file(s, t, name);
  if (!r.ok() || r.value) return r;
  asset_note_missing(s, t, name);
  return nullptr;
}

Result<ArchiveData*> asset_load(AssetStore& s, AssetType t, std::string_view name,
                                AssetNameSlot* slot) {
  name = ascii_before_nul(name);
  Result<ArchiveData*> r = asset_find(s, t, name);
  // Data marked owned returns here too and leaves the slot with the name it had.
  if (!r.ok() || !r.value || !slot || r.value->owned) return r;
  Result<OwnedBytes> copy = text_copy(s.allocator, name);
  // The caller gets no data to release on this path, so the load is given back here.
  if (!copy.ok()) {
    (void)archive_data_release(r.value);  // just loaded: cannot fail
    return Error::OutOfMemory;
  }
  slot->name = std::move(copy.value);
  return r;
}

Result<ArchiveData*> asset_load_voice(AssetStore& s, std::string_view name) {
  name = ascii_before_nul(name);
  static constexpr AssetType kVoices[] = {AssetType::Voice, AssetType::Voice2,
                                          AssetType::Voice3, AssetType::Voice4};
  // The archives are tried in this order and the first hit wins. An entry that is not found or
  // cannot be read moves the search on, while any other error ends it.
  for (AssetType t : kVoices) {
    ArchiveHandle* a = s.archives[static_cast<size_t>(t)];
    if (!a) continue;
    Result<ArchiveData*> r = asset_archive_find(*a, name);
    if (r.ok() && r.value) {
      Result<OwnedBytes> copy = text_copy(s.allocator, name);
      if (!copy.ok()) {
        (void)archive_data_release(r.value);
        return Error::OutOfMemory;
      }
      s.last_voice.name = std::move(copy.value);
      return r;
    }
    if (!r.ok() && !counts_as_missing(r.error)) return r;
  }
  // A loose voice file does not update last_voice.
  Result<ArchiveData*> r = asset_load_file(s, AssetType::Voice, name);
  if (!r.ok() || r.value) return r;
  asset_note_missing(s, AssetType::Voice, name);
  return nullptr;
}

Result<ArchiveData*> asset_load_file(AssetStore& s, AssetType t,
                                     std::string_view name) {
  name = ascii_before_nul(name);
  Result<OwnedBytes> path = asset_type_path(s, t, name);
  if (!path.ok()) return path.error;
  slashes(path.value);
  // Two texts are kept in step: path for finding the file, and named, without the type's folder,
  // as the name the data will carry.
  Result<OwnedBytes> named = text_copy(s.allocator, name);
  if (!named.ok()) return named.error;
  slashes(named.value);
  Result<OwnedBytes> found = asset_resolve_path(s, path.value.text());
  if (!found.ok()) return found.error;
  if (found.value.empty()) {
    const std::string_view p = path.value.text();
    const size_t dot = p.rfind('.');
    const size_t slash = p.rfind('/');
    // A dot before the last slash belongs to a folder. This test comes after the first lookup, so
    // a file without an extension can still be found; it is an error just when nothing was found.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
      return Error::MissingExtension;
    if (!ascii_equal_any_case(p.substr(dot + 1), "wav")) return nullptr;
    // Both extensions are three letters long, so the text is overwritten in place: "a.wav" becomes
    // "a.ogg".
    std::memcpy(path.value.data() + dot + 1, "ogg", 3);
    const size_t ndot = named.value.text().rfind('.');
    if (ndot != std::string_view::npos && named.value.size() - ndot - 1 == 3)
      std::memcpy(named.value.data() + ndot + 1, "ogg", 3);
    found = asset_resolve_path(s, path.value.text());
    if (!found.ok()) return found.error;
    if (found.value.empty()) return nullptr;
  }
  if (!s.io.fac) return Error::InvalidAssetHandle;
  Result<OwnedBytes> bytes = file_read(*s.io.fac, found.value.text());
  if (!bytes.ok()) {
    // These two are passed on; any other read failure counts as the file not being there.
    if (bytes.error == Error::OutOfMemory ||
        bytes.error == Error::UnsupportedNativePlatform)
      return bytes.error;
    return nullptr;
  }
  // The loose file keeps its name: the image loader takes its type from the
  // extension, and the CG cache its key.
  return archive_data_adopt_named(std::move(bytes.value), named.value.text(), s.io.diag);
}

void asset_note_missing(AssetStore& s, AssetType t, std::string_view name) {
  name = ascii_before_nul(name);
  if (name.empty()) return;
  const bool absolute =
      name[0] == '/' || name[0] == '\\' ||
      (name.size() >= 3 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') &&
       name[1] == ':' && (name[2] == '/' || name[2] == '\\'));
  // An absolute path is cut to its last part, so the record does not depend on where the game
  // lies: "C:\game\a.png" becomes "a.png".
  if (absolute) {
    const size_t sep = name.find_last_of("/\\");
    name = name.substr(sep + 1);
    if (name.empty()) return;
  }
  // Counts repeats too, unlike missing_count, which counts the records held.
  ++s.missing_notes;
  MissingResource rec;
  rec.type = t;
  const std::string_view type_name = asset_type_name(t);
  if (type_name.size() + 1 + name.size() <= sizeof rec.text) {
    std::memcpy(rec.text, type_name.data(), type_name.size());
    rec.text[type_name.size()] = ':';
    std::memcpy(rec.text + type_name.size() + 1, name.data(), name.size());
    rec.len = static_cast<uint8_t>(type_name.size() + 1 + name.size());
  } else {
    std::memcpy(rec.text, name.data(), sizeof rec.text);
    rec.len = sizeof rec.text;
  }
  const std::string_view text(rec.text, rec.len);
  for (uint64_t i = 0; i < s.missing_count; ++i) {
    const MissingResource& m = s.missing[i];
    if (ascii_equal_any_case(std::string_view(m.text, m.len), text)) return;
  }
  s.missing[s.missing_head] = rec;
  s.missing_head = (s.missing_head + 1) % kMissingRing;
  if (s.missing_count < kMissingRing) ++s.missing_count;
}

// ctx is a WarningSink or null. Without one, or without a console, nothing is printed. Tags with
// no case here, such as the decode result's 3, are accepted and ignored.
Error asset_diag_report(void* ctx, const AssetDiagnostic& d) {
  auto* sink = static_cast<WarningSink*>(ctx);
  LogConsole* c = sink ? sink->console : nullptr;
  switch (d.tag) {
    case 0:
      return c ? cg_diag_report(d.cg, *c) : Error::None;
    case 1: {
      // The zeros stand at Voice3 and Voice4, which are turned away below before the table is
      // used.
      static constexpr int kLines[kAssetTypeCount] = {68, 69, 70, 71, 72, 0, 0,
                                                      73, 74, 75, 76, 77, 78};
      const size_t t = static_cast<size_t>(d.type);
      if (d.type == AssetType::Voice3 || d.type == AssetType::Voice4 ||
          t >= kAssetTypeCount) {
        if (sink) warning_sink_set_sticky(*sink, Error::UnexpectedInitialVoiceArchive);
        return Error::None;
      }
      if (c && c->err)
        std::fprintf(c->err, "*%s*(%s:%s:%d): Failed to open archive \"%.*s\"\n",
                     d.fatal ? "ERROR" : "WARNING", "asset", "asset_init", kLines[t],
                     static_cast<int>(d.name_len), d.name ? d.name : "");
      return Error::None;
    }
    case 2:
      if (c && c->out && !c->output_disabled) {
        std::fprintf(c->out, "failed to open %.*s\n", static_cast<int>(d.name_len),
                     d.name ? d.name : "");
        std::fflush(c->out);
      }
      return Error::None;
    default:
      return Error::None;
  }
}

void cg_diag_forward(void* ctx, const CgDiagnostic& d) {
  auto* s = static_cast<AssetStore*>(ctx);
  if (!s->diag.fn) return;
  AssetDiagnostic ad;
  ad.tag = 0;
  ad.cg = d;
  (void)s->diag.fn(s->diag.ctx, ad);  // the hook's answer is not used
}

Result<CgRef> cg_load_from_asset(AssetStore& s, const ArchiveData& asset) {
  const ArchiveEntry& e = *asset.entry;
  const std::string_view name =
      ascii_before_nul(std::string_view(e.name ? e.name : "", e.name ? e.name_len : 0));
  const uint16_t hash = cg_name_hash(name);
  CgCache& c = s.cg_cache;
  // All slots are scanned and not just count of them, since an emptied slot can lie between filled
  // ones.
  for (uint8_t i = 0; i < kCgCacheSlots; ++i) {
    CgCacheSlot& slot = c.slots[i];
    if (!slot.name || slot.hash != hash ||
        !ascii_equal_any_case(std::string_view(slot.name, slot.name_len), name))
      continue;
    Result<CgRef> held = slot.image.share();
    if (!held.ok()) return held.error;
    uint64_t pos = 0;
    while (pos < c.count && c.recency[pos] != i) ++pos;
    if (pos < c.count) recency_to_front(c, pos, i);
    return held;
  }
  // Tested after the cache, so an image already decoded is still found when the asset's data has
  // been freed.
  if (e.read_failed) return Error::InvalidFreedData;
  if (!e.data) return Error::UnloadedData;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return Error::MissingExtension;
  const CgDiagHook hook{&s, cg_diag_forward, true};
  CgType type;
  if (!cg_type_from_extension(name.substr(dot + 1), &type)) {
    CgDiagnostic d;
    d.kind = CgDiagKind::InvalidType;
    d.type = -1;
    cg_diag_forward(&s, d);
    return Error::InvalidCgType;
  }
  Result<CgDecodeResult> r =
      cg_decode(s.allocator, archive_data_bytes(asset), type, s.codecs, hook,
                game_data_format(s.game).g16_top_down);
  if (!r.ok()) return r.error;
  if (s.diag.fn) {
    AssetDiagnostic ad;
    ad.tag = 3;
    ad.decode = &r.value;
    (void)s.diag.fn(s.diag.ctx, ad);  // ignored by the engine's hook
  }
  CgRef img = CgRef::adopt(r.value.image);
  char* copy = static_cast<char*>(allocator_alloc(s.allocator, name.size() + 1, 1));
  if (!copy) return Error::OutOfMemory;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = 0;
  Result<CgRef> cached = img.share();  // a fresh image: cannot fail
  if (!cached.ok()) {
    allocator_free(s.allocator, copy, name.size() + 1, 1);
    return cached.error;
  }
  uint8_t slot_index;
  if (c.count == kCgCacheSlots) {
    slot_index = c.recency[kCgCacheSlots - 1];
    CgCacheSlot& victim = c.slots[slot_index];
    allocator_free(s.allocator, victim.name, victim.name_len + 1, 1);
    const Error fe = victim.image.reset();
    if (fe != Error::None) {
      // A holder gave back more than it took; the slot is emptied.
      victim = CgCacheSlot{};
      --c.count;
      allocator_free(s.allocator, copy, name.size() + 1, 1);
      return Error::UnownedImage;
    }
    // The reused slot's place is taken out of the list, as it is put in again at the front below.
    uint64_t pos = 0;
    while (pos < c.count && c.recency[pos] != slot_index) ++pos;
    std::memmove(c.recency + pos, c.recency + pos + 1, c.count - pos - 1);
  } else {
    if (c.next_slot < kCgCacheSlots) {
      slot_index = static_cast<uint8_t>(c.next_slot++);
    } else {
      // There must be one free: count is below kCgCacheSlots here, though next_slot has handed out
      // all of them once.
      slot_index = 0;  // a slot emptied after an UnownedImage answer
      while (c.slots[slot_index].name) ++slot_index;
    }
    ++c.count;
  }
  // The slot now owns copy, which is freed with name_len + 1 bytes on eviction or teardown.
  c.slots[slot_index] = {copy, name.size(), std::move(cached.value), hash};
  // count already includes the new image, so count - 1 older places move down: with three cached
  // before and room left, three move.
  std::memmove(c.recency + 1, c.recency, c.count - 1);
  c.recency[0] = slot_index;
  return img;
}

}  // namespace kz3
