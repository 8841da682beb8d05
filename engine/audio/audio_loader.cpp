// audio/audio_loader.cpp: finds a sound by loader kind and name: the game's
// archives through the asset layer, CD-DA tracks as loose files under
// "CDDA/" (confined to the game folder, any case), and, for games whose row
// asks for it, MP3 data inside WAVE files turned into a plain WAVE image.
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "audio/audio_interface.h"
#include "core/byte_order.h"
#include "rows/game_descriptor.h"

namespace kz3 {
namespace {

// Takes names such as "track7.wav", "07" or "7", which all become track 7 and the file name
// TRACK07. A name that is not a number from 1 to 99 gives a null result with no error, and so does
// a track with no file, which is also noted as missing.
Result<ArchiveData*> load_cdda(AssetStore& s, std::string_view name) {
  if (name.size() >= 5 && ascii_equal_any_case(name.substr(0, 5), "track")) name.remove_prefix(5);
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  // Two characters at most keep n within 99, so "%02u" always prints two digits and the extension
  // stays at offset 12 of the path.
  if (name.empty() || name.size() > 2) return nullptr;
  uint32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return nullptr;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n < 1 || n > 99) return nullptr;
  char path[32];
  std::snprintf(path, sizeof path, "CDDA/TRACK%02u.WAV", n);
  // The folder is matched in any case too, as the track file is.
  Result<OwnedBytes> folder = asset_resolve_path(s, "CDDA");
  if (!folder.ok()) return folder.error;
  Result<OwnedBytes> found = OwnedBytes();
  for (const char* ext : {".WAV", ".OGG"}) {
    if (folder.value.empty()) break;
    // "CDDA/" takes 5 characters and "TRACK07" 7 more, so offset 12 is the dot. The four bytes
    // replace the extension and leave the terminator in place. WAV is tried first and wins when
    // both exist.
    std::memcpy(path + 12, ext, 4);
    char full[4096];
    std::snprintf(full, sizeof full, "%.*s/%s", static_cast<int>(folder.value.size()),
                  reinterpret_cast<const char*>(folder.value.data()), path + 5);
    found = asset_resolve_path(s, full);
    if (!found.ok()) return found.error;
    if (!found.value.empty()) break;
  }
  if (found.value.empty()) {
    asset_note_missing(s, AssetType::Bgm, path);
    return nullptr;
  }
  if (!s.io.fac) return Error::InvalidAssetHandle;
  Result<OwnedBytes> bytes = file_read(*s.io.fac, found.value.text());
  if (!bytes.ok()) return bytes.error;
  return archive_data_adopt_named(std::move(bytes.value), path, s.io.diag);
}

// Gives up d on a failure path. An error from the release itself takes the place of e.
Result<ArchiveData*> fail_released(ArchiveData* d, Error e) {
  const Error r = archive_data_release(d);
  return r != Error::None ? r : e;
}

}  // namespace

// MP3 data in a WAVE file becomes a WAVE image of its decoded samples.
Result<ArchiveData*> audio_wave_mp3_unwrap(AssetStore& s, ArchiveData* d) {
  const ArchiveEntry& e = *d->entry;
  if (e.read_failed) return fail_released(d, Error::InvalidFreedData);
  if (!e.data) return fail_released(d, Error::UnloadedAudioData);
  const std::span<const uint8_t> b(e.data, e.loaded_size);
  // Data that is no WAVE file passes through as the same d, still held by the caller. Every
  // failure below releases d first.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return d;
  const uint64_t riff = load_le32(b.data() + 4);
  // The RIFF size leaves out its own 8-byte header but counts the 4 bytes of "WAVE", hence the
  // minimum of 4. The sums are 64-bit, so a size near 2^32 cannot wrap past the check. Bytes after
  // the RIFF end are ignored.
  if (riff < 4 || riff + 8 > b.size()) return fail_released(d, Error::InvalidIvraWave);
  const uint64_t end = riff + 8;
  uint64_t at = 12;
  bool have_fmt = false, have_data = false;
  uint16_t tag = 0;
  std::span<const uint8_t> data;
  while (at < end) {
    if (at + 8 > end) return fail_released(d, Error::InvalidIvraWave);
    const uint8_t* h = b.data() + at;
    const uint64_t size = load_le32(h + 4);
    if (at + 8 + size > end) return fail_released(d, Error::InvalidIvraWave);
    if (std::memcmp(h, "fmt ", 4) == 0) {
      // The tag is read from the first two bytes of the chunk's body, so the size must be known to
      // cover them.
      if (have_fmt || size < 16) return fail_released(d, Error::InvalidIvraWave);
      have_fmt = true;
      tag = load_le16(h + 8);
    } else if (std::memcmp(h, "data", 4) == 0) {
      if (have_data) return fail_released(d, Error::InvalidIvraWave);
      have_data = true;
      data = b.subspan(at + 8, size);
    }
    // Chunks are padded to even length: a size of 5 advances 14 bytes. A missing pad after the
    // last chunk is accepted, since it only takes the position one past the end.
    at += 8 + size + (size & 1);
  }
  // Decided after the whole walk, so the chunks may come in either order, and a broken chunk list
  // fails even when the format is not MP3.
  if (!have_fmt || tag != kAudioFormatMp3) return d;
  if (!have_data) return fail_released(d, Error::MissingIvraWaveData);
  if (data.empty()) return fail_released(d, Error::EmptyIvraWaveData);
  Result<OwnedBytes> wav = mp3_to_wav_memory(s.allocator, data);
  if (!wav.ok()) return fail_released(d, wav.error);
  // d must live until here: the MP3 span points into its bytes, and the new image takes its name.
  Result<ArchiveData*> made = archive_data_adopt_named(std::move(wav.value), archive_data_name(*d), s.io.diag);
  if (!made.ok()) return fail_released(d, made.error);
  // If the source cannot be released, the new image is given up too, so the caller gets either one
  // object or an error.
  if (Error r = archive_data_release(d); r != Error::None) {
    (void)archive_data_release(made.value);
    return r;
  }
  return made.value;
}

Result<ArchiveData*> audio_load_source(AssetStore& s, uint8_t kind, std::string_view name) {
  name = ascii_before_nul(name);
  Result<ArchiveData*> r = nullptr;
  // Only the low three bits choose the loader. A value with no case leaves the result null, which
  // reads as not found.
  switch (static_cast<AudioChannelKind>(kind & 7)) {
    case AudioChannelKind::Bgm:
      r = asset_load(s, AssetType::Bgm, name, &s.bgm_name);
      break;
    case AudioChannelKind::Se:
      r = s.se_in_bgm ? asset_load(s, AssetType::Bgm, name, &s.bgm_name)
                      : asset_load(s, AssetType::Effect, name, &s.se_name);
      break;
    case AudioChannelKind::SysSe:
      r = asset_find(s, AssetType::SysSe, name);
      break;
    case AudioChannelKind::Voice:
      r = asset_load_voice(s, name);
      break;
    case AudioChannelKind::VoiceSub:
      r = asset_load(s, AssetType::VoiceSub, name, &s.voicesub_name);
      break;
    case AudioChannelKind::Cdda:
      r = load_cdda(s, name);
      break;
  }
  // The unwrap dereferences its argument, so errors and null results leave before it.
  if (!r.ok() || !r.value) return r;
  const GameDescriptor* g = game_descriptor(s.game);
  if (g && g->audio_wave_mp3_unwrap) return audio_wave_mp3_unwrap(s, r.value);
  return r;
}

Result<ArchiveData*> audio_load_source_hook(void* store, uint8_t kind, std::string_view name) {
  return audio_load_source(*static_cast<AssetStore*>(store), kind, name);
}

Result<bool> audio_voice_archive_select(AssetStore& s, std::string_view name, uint8_t kind) {
  if (kind < 3 || kind > 6) return Error::InvalidIndex;
  name = ascii_before_nul(name);
  // Kinds 3 to 6 use slots 0 to 3, so kind 5 is slot 2. The same number is also the asset type
  // below.
  AssetStore::VoiceSelection& sel = s.voice_select[kind - 3];
  // Choosing the current archive again, in any letter case, succeeds without reopening it.
  if (sel.selected && ascii_equal_any_case(sel.name.text(), name)) return true;
  const auto type = static_cast<AssetType>(kind);
  Result<ArchiveHandle*> a = asset_open_archive(s, type, name, kArchiveReleaseCache);
  if (!a.ok()) return a.error;
  // A missing archive leaves the earlier selection in force and answers false, unless the
  // diagnostic callback returns an error.
  if (!a.value) {
    asset_note_missing(s, type, name);
    if (s.diag.fn) {
      AssetDiagnostic d;
      d.tag = 2;
      d.name = name.data();
      d.name_len = name.size();
      d.type = type;
      if (Error e = s.diag.fn(s.diag.ctx, d); e != Error::None) return e;
    }
    return false;
  }
  // The name is copied before the archive is installed, so running out of memory closes the new
  // archive and leaves the old selection as it was.
  Result<OwnedBytes> copy = OwnedBytes::copy_of(
      s.allocator, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
      true);
  if (!copy.ok()) {
    (void)archive_close(a.value);
    return Error::OutOfMemory;
  }
  // An error here is held back until the selection is recorded, then returned.
  const Error closed = asset_set_archive(s, type, a.value);
  sel.selected = 1;
  sel.name = std::move(copy.value);
  if (closed != Error::None) return closed;
  return true;
}

}  // namespace kz3
