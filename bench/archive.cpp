// bench_archive: opening a 100,000-entry archive and 10^6 name lookups in
// it, beside two plain readers of the same index: one flat open-addressing
// table over one block of upper-cased names (the strong peer), and a
// std::unordered_map of std::string names. Every reader upper-cases with the
// same plain ASCII rule, and the lookup names are upper-cased once before
// the timed loops, so that each loop measures the lookup alone. The goal
// rows time ours and the flat table in pairs (bench::run_in_pairs), one open
// or one round of lookups of each in turn. Prints the summary rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "assets/arc/archive.h"
#include "core/ascii.h"

namespace {

using kz3::bench::Bytes;
using kz3::bench::put32;
constexpr uint32_t kEntries = 100000;
constexpr int kLookups = 1000000;
constexpr uint32_t kKey = 0x5A5A1234;
constexpr uint8_t kNameKey = 0x3C;

std::string entry_name(uint32_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "cg%06u.g24", i);
  return buf;
}

// A DAT archive: 28-byte entries, offsets and sizes XOR the key, names XOR
// one byte; one byte of data per entry.
Bytes make_dat() {
  Bytes f(8 + size_t{28} * kEntries + kEntries, 0);
  put32(f, 0, kEntries ^ kKey);
  put32(f, 4, kKey);
  for (uint32_t i = 0; i < kEntries; ++i) {
    const size_t at = 8 + size_t{28} * i;
    put32(f, at, 1 ^ kKey);
    put32(f, at + 4, uint32_t(8 + 28 * kEntries + i) ^ kKey);
    const std::string n = entry_name(i);
    for (size_t j = 0; j < 20; ++j) f[at + 8 + j] = uint8_t((j < n.size() ? n[j] : 0) ^ kNameKey);
  }
  return f;
}

Bytes& archive_bytes() {
  static Bytes b = make_dat();
  return b;
}

kz3::FileHookTable memory_hooks() {
  kz3::FileHookTable t;
  t.open_rb = [](void*, kz3::FileAccessContext&, std::string_view) -> kz3::Result<FILE*> {
    Bytes& b = archive_bytes();
    return fmemopen(b.data(), b.size(), "rb");
  };
  t.seek = [](void*, FILE* f, int64_t off, kz3::SeekOrigin o) { return fseeko(f, off, int(o)); };
  t.tell = [](void*, FILE* f) -> int64_t { return ftello(f); };
  t.read = [](void*, FILE* f, void* buf, size_t n) { return std::fread(buf, 1, n, f) == n ? 1 : 0; };
  t.close = [](void*, FILE* f) { return std::fclose(f); };
  return t;
}

struct Env {
  kz3::FileHookTable hooks = memory_hooks();
  kz3::FileAccessContext fac;
  kz3::ArchiveIo io;
  Env() {
    io.fac = &fac;
    io.hooks = &hooks;
  }
};

// The peer: fread the index, decode it, and key a hash map by name.
std::unordered_map<std::string, uint32_t> plain_open() {
  Bytes& b = archive_bytes();
  FILE* f = fmemopen(b.data(), b.size(), "rb");
  uint8_t head[8];
  std::fread(head, 1, 8, f);
  uint32_t a, k;
  std::memcpy(&a, head, 4);
  std::memcpy(&k, head + 4, 4);
  const uint32_t count = a ^ k;
  std::vector<uint8_t> index(size_t{count} * 28);
  std::fread(index.data(), 1, index.size(), f);
  std::fclose(f);
  std::unordered_map<std::string, uint32_t> map;
  map.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &index[size_t{i} * 28];
    std::string name;
    for (int j = 0; j < 20 && e[8 + j] != index[19 + 8]; ++j)
      name.push_back(kz3::ascii_upper(char(e[8 + j] ^ index[19 + 8])));
    map.emplace(std::move(name), i);
  }
  return map;
}

// The strong peer: each entry's offset and size decoded and checked against
// the file's size, the names upper-cased into one block of 20-byte slots
// and a power-of-two table of entry numbers, probed linearly.
struct FlatIndex {
  struct Entry {
    uint32_t offset, size;
  };
  std::vector<Entry> entries;    // where each entry's data lies
  std::vector<char> names;       // 20 bytes an entry, NUL padded
  std::vector<uint8_t> lengths;  // name length of each entry
  std::vector<uint32_t> slots;   // entry + 1; 0 is empty
  uint32_t mask = 0;

  static uint32_t hash(std::string_view n) {
    uint32_t h = 2166136261u;
    for (char c : n) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
  }
  bool find(std::string_view n, uint32_t* index) const {
    for (uint32_t at = hash(n) & mask;; at = (at + 1) & mask) {
      const uint32_t e = slots[at];
      if (e == 0) return false;
      if (lengths[e - 1] == n.size() && std::memcmp(&names[size_t{e - 1} * 20], n.data(), n.size()) == 0) {
        *index = e - 1;
        return true;
      }
    }
  }
};

FlatIndex flat_open() {
  Bytes& b = archive_bytes();
  FILE* f = fmemopen(b.data(), b.size(), "rb");
  uint8_t head[8];
  std::fread(head, 1, 8, f);
  uint32_t a, k;
  std::memcpy(&a, head, 4);
  std::memcpy(&k, head + 4, 4);
  const uint32_t count = a ^ k;
  std::vector<uint8_t> index(size_t{count} * 28);
  std::fread(index.data(), 1, index.size(), f);
  std::fclose(f);
  FlatIndex t;
  t.entries.resize(count);
  t.names.resize(size_t{count} * 20);
  t.lengths.resize(count);
  uint32_t size = 16;
  while (size < count * 2) size *= 2;
  t.slots.assign(size, 0);
  t.mask = size - 1;
  const uint8_t key = index[19 + 8];
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size, offset;
    std::memcpy(&size, &index[size_t{i} * 28], 4);
    std::memcpy(&offset, &index[size_t{i} * 28 + 4], 4);
    t.entries[i] = {offset ^ k, size ^ k};
    if (uint64_t{offset ^ k} + (size ^ k) > b.size()) std::abort();  // an entry past the end
    const uint8_t* e = &index[size_t{i} * 28 + 8];
    char* n = &t.names[size_t{i} * 20];
    int len = 0;
    for (; len < 20 && e[len] != key; ++len) n[len] = kz3::ascii_upper(char(e[len] ^ key));
    t.lengths[i] = uint8_t(len);
    uint32_t at = FlatIndex::hash({n, size_t(len)}) & t.mask;
    while (t.slots[at]) at = (at + 1) & t.mask;
    t.slots[at] = i + 1;
  }
  return t;
}

// The names looked up, upper-cased as the archive stores them.
std::vector<std::string> lookup_names() {
  std::vector<std::string> names;
  std::mt19937 rng(3);
  for (int i = 0; i < kLookups; ++i) {
    std::string n = entry_name(rng() % kEntries);
    for (char& c : n) c = kz3::ascii_upper(c);
    names.push_back(std::move(n));
  }
  return names;
}

// One open and close of our archive.
bool open_once(Env& env) {
  kz3::Result<kz3::ArchiveHandle*> r = kz3::archive_open(env.io, "cg.dat", kz3::GameId::Tavernoki, 0);
  if (!r.ok()) return false;
  (void)kz3::archive_close(r.value);
  return true;
}

void BM_open(benchmark::State& state) {
  Env env;
  archive_bytes();
  for (auto _ : state)
    if (!open_once(env)) state.SkipWithError("open");
}

void BM_open_plain(benchmark::State& state) {
  archive_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(plain_open());
}

void BM_open_flat(benchmark::State& state) {
  archive_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(flat_open());
}

// One round of the lookups in our archive and in the flat table.
void lookups_in(const kz3::ArchiveHandle& a, const std::vector<std::string>& names) {
  uint64_t sum = 0;
  for (const std::string& n : names) {
    uint64_t idx = 0;
    kz3::archive_find_index(a, n, &idx);
    sum += idx;
  }
  benchmark::DoNotOptimize(sum);
}
void lookups_in(const FlatIndex& t, const std::vector<std::string>& names) {
  uint64_t sum = 0;
  for (const std::string& n : names) {
    uint32_t idx = 0;
    t.find(n, &idx);
    sum += idx;
  }
  benchmark::DoNotOptimize(sum);
}

void BM_lookup(benchmark::State& state) {
  Env env;
  kz3::ArchiveHandle* a = kz3::archive_open(env.io, "cg.dat", kz3::GameId::Tavernoki, 0).value;
  const std::vector<std::string> names = lookup_names();
  for (auto _ : state) lookups_in(*a, names);
  (void)kz3::archive_close(a);
}

void BM_lookup_plain(benchmark::State& state) {
  const auto map = plain_open();
  const std::vector<std::string> names = lookup_names();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string& n : names) sum += map.find(n)->second;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_lookup_flat(benchmark::State& state) {
  const FlatIndex t = flat_open();
  const std::vector<std::string> names = lookup_names();
  for (auto _ : state) lookups_in(t, names);
}

// One open of each in turn.
void BM_open_pairs(benchmark::State& state) {
  Env env;
  archive_bytes();
  kz3::bench::run_in_pairs(
      state, 1, [&] { return open_once(env); }, [] { benchmark::DoNotOptimize(flat_open()); });
}

// 10^6 lookups in each in turn.
void BM_lookup_pairs(benchmark::State& state) {
  Env env;
  kz3::ArchiveHandle* a = kz3::archive_open(env.io, "cg.dat", kz3::GameId::Tavernoki, 0).value;
  const FlatIndex t = flat_open();
  const std::vector<std::string> names = lookup_names();
  kz3::bench::run_in_pairs(
      state, 1, [&] { lookups_in(*a, names); }, [&] { lookups_in(t, names); });
  (void)kz3::archive_close(a);
}

BENCHMARK(BM_open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_pairs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Freed blocks stay in the heap for both readers, so that repeated opens
  // measure the work and not the kernel's first touch of fresh pages (which
  // both readers pay alike in a new process).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The second comparisons, with no goal.
  const auto row = [&](const char* what, const char* ours, const char* peer, const char* peer_name) {
    kz3::bench::print_summary({what, peer_name, rep.seconds_of(ours), rep.seconds_of(peer), 0, 0});
  };
  kz3::bench::print_pair_rows(rep, "Archive open, 100,000 entries", "flat table", "BM_open_pairs",
                              "BM_open", "BM_open_flat", 1.2);
  row("Archive open, 100,000 entries", "BM_open", "BM_open_plain", "unordered_map");
  kz3::bench::print_pair_rows(rep, "Archive lookups, 10^6", "flat table", "BM_lookup_pairs",
                              "BM_lookup", "BM_lookup_flat", 1.2);
  row("Archive lookups, 10^6", "BM_lookup", "BM_lookup_plain", "unordered_map");
  benchmark::Shutdown();
  return rep.exit_code();
}
