// Fuzzes opening an archive of every kind and layout from one file, then
// loading and releasing each entry (decoding included) through the cache.
#include <string>

#include "fuzz_assets.h"

using namespace kz3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kNames[] = {"f.arc", "f.dat", "f.awd", "f.awf"};
  static const GameId kGames[] = {GameId::QueltoAnim, GameId::Selvarinth2Dl,
                                  GameId::Tamsolverine, GameId::Tavernoki,
                                  GameId::Morivanta,  GameId::Pallowen,
                                  GameId::Vorimel,    GameId::Quelto};
  static uint8_t sub[256], perm[20];
  for (int i = 0; i < 256; ++i) sub[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int i = 0; i < 20; ++i) perm[i] = static_cast<uint8_t>((i * 3) % 20);
  const char* name = kNames[data[0] & 3];
  const GameId game = kGames[(data[0] >> 2) & 7];
  const uint32_t flags = data[1] & (kArchiveStoredRaw | kArchiveReleaseCache | kArchiveStereo |
                                    kArchiveLenientEnd);
  fuzz::MemFile file{data + 2, size - 2};
  FileHookTable hooks = fuzz::mem_hooks(&file);
  FileAccessContext fac;
  fac.allocator = fuzz::bounded();
  ArchiveGameTables tables;
  tables.selvarinth2_dl_substitution = sub;
  tables.morivanta_permutation = perm;
  tables.morivanta_key_mul = 5;
  tables.morivanta_key_add = 3;
  ArchiveIo io;
  io.fac = &fac;
  io.hooks = &hooks;
  io.game_tables = &tables;
  Result<ArchiveHandle*> r = archive_open(io, name, game, flags);
  if (!r.ok()) return 0;
  ArchiveHandle* a = r.value;
  ArchiveData* held = nullptr;
  auto name_at = [&](uint64_t i) {
    return std::string_view(a->entries[i].name, a->entries[i].name_len);
  };
  // The name table answers as a plain scan does: the first entry of an
  // equal name, or none (here: the name with one more byte, or one less).
  auto scan = [&](std::string_view n, uint64_t* at) {
    for (uint64_t j = 0; j < a->count; ++j)
      if (name_at(j) == n) {
        *at = j;
        return true;
      }
    return false;
  };
  std::string probe;
  for (uint64_t i = 0; i < a->count && i < 64; ++i) {
    uint64_t found = 0, want = 0;
    if (!archive_find_index(*a, name_at(i), &found) || !scan(name_at(i), &want) || found != want)
      __builtin_trap();
    probe.assign(name_at(i));
    probe.push_back(static_cast<char>(data[i % size]));
    for (int cut = 0; cut < 2; ++cut) {
      const bool got = archive_find_index(*a, probe, &found);
      if (got != scan(probe, &want) || (got && found != want)) __builtin_trap();
      if (probe.size() < 2) break;
      probe.resize(probe.size() - 2);
    }
    ArchiveData* d = archive_data_at(*a, i);
    if (archive_data_load(d) != Error::None) continue;
    if (!held) {
      held = d;
      continue;
    }
    (void)archive_data_release(d);
  }
  (void)archive_close(a);  // deferred while `held` is held
  if (held) (void)archive_data_release(held);
  return 0;
}
