// detect.cpp: game detection on a folder of 10,000 entries, beside a plain
// detector doing the same work on the same folder. The goal rows time the
// two in pairs (bench::run_in_pairs), one detection of each in turn. Prints
// the summary rows.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "plugin/detect/detect.h"
#include "plugin/detect/file_set.h"
#include "plugin/detect/title.h"

namespace {

constexpr int kEntries = 10000;

int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
  remove(p);
  return 0;
}

// Two folders of 10,000 entries: an old edition recognised from its files,
// and a game with an INI whose start script must be found among them.
struct Folders {
  std::string base, file_set, ini;
  Folders() {
    std::string tmpl = "/tmp/kz3-bench-detect-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    base = tmpl;
    file_set = base + "/fileset";
    ini = base + "/ini";
    mkdir(file_set.c_str(), 0755);
    mkdir(ini.c_str(), 0755);
    touch(file_set + "/KZ3.EXE", "MZ");
    touch(ini + "/KZ3WIN.INI", "[CONFIG]\nTITLE=NELVISTA\nSTARTMES=START.MES\n");
    touch(ini + "/START.MES", "s");
    // Scripts and pictures alternate, so that the names the detector reads
    // (the first 4,096 listed) hold the evidence whatever the listing order.
    for (int i = 0; i < kEntries - 2; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, i % 2 ? "/p%05d.gp4" : "/s%05d.mes", i);
      touch(file_set + name, "");
      touch(ini + name, "");
    }
    touch(file_set + "/MES.ARC", "");
    place_ini();
  }
  // Folders list in an order of their own (ext4: by a hash of the name),
  // and the detector looks for the INI among the first 4,096 names only.
  // The INI takes the first spelling of its name (any case will do) that
  // lists within the first 2,048 names.
  void place_ini() {
    std::string current = "KZ3WIN.INI";
    for (unsigned variant = 0; variant < 256; ++variant) {
      std::string name = "kz3win.ini";
      for (size_t i = 0, bit = 0; i < name.size(); ++i)
        if (std::isalpha(uint8_t(name[i])) && (variant >> bit++ & 1))
          name[i] = char(std::toupper(uint8_t(name[i])));
      if (std::rename((ini + "/" + current).c_str(), (ini + "/" + name).c_str()) != 0)
        std::abort();
      current = name;
      if (listed_at(ini, name) < 2048) {
        ini_name = name;
        return;
      }
    }
    std::fprintf(stderr, "no spelling of the INI lists early in %s\n", ini.c_str());
    std::abort();
  }
  static size_t listed_at(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) std::abort();
    size_t at = 0;
    for (const dirent* e; (e = readdir(d)) != nullptr;) {
      if (name == e->d_name) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++at;
    }
    closedir(d);
    return at;
  }
  std::string ini_name;
  ~Folders() { nftw(base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
  static void touch(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fputs(text, f);
    std::fclose(f);
  }
};

Folders& folders() {
  static Folders f;
  return f;
}

// The strong peer: a plain detector doing the detector's work on the same
// folders with the C library's readdir and no name copies. The INI folder:
// the first 4,096 names listed are searched for a game INI, which is then
// resolved (a walk of the whole folder for the one name that matches it
// in any case, and an lstat), read and parsed for its title and start
// script, and the start script is resolved the same way. The file-set
// folder: the first 4,096 names, each lower-cased once and matched against
// the same names, endings and parts, then the identity files ranked.
bool equal_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

template <class Each>
void list(DIR* d, size_t limit, Each each) {
  rewinddir(d);
  for (size_t n = 0; n < limit;) {
    const dirent* e = readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ++n;
    each(*e);
  }
}

// The one entry named `name` in any case, a regular file and no link.
bool resolve(DIR* d, std::string_view name, std::string* found) {
  int matches = 0;
  list(d, SIZE_MAX, [&](const dirent& e) {
    if (equal_any_case(e.d_name, name) && ++matches == 1) *found = e.d_name;
  });
  struct stat st;
  return matches == 1 && fstatat(dirfd(d), found->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool read_small(int dir, const std::string& name, std::string* out) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1048576;
  if (ok) {
    out->resize(size_t(st.st_size));
    ok = read(fd, out->data(), out->size()) == ssize_t(out->size());
  }
  close(fd);
  return ok;
}

// "[SECTION]" and "KEY=VALUE" lines: the value of SECTION.KEY, or empty.
std::string_view ini_value(std::string_view text, std::string_view section, std::string_view key) {
  std::string_view current;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
    } else if (const size_t eq = line.find('='); eq != std::string_view::npos) {
      if (equal_any_case(current, section) && equal_any_case(line.substr(0, eq), key))
        return line.substr(eq + 1);
    }
  }
  return {};
}

constexpr std::string_view kIniNames[] = {"KZ3ENG.INI", "KZ3WIN_CHS.INI", "KZ3CHS.INI",
                                          "KZ3WIN.INI", "KZ3.INI",        "pallowyn.ini",
                                          "kzwin.ini",  "VADIZI.INI"};

bool plain_detect_ini(const std::string& root) {
  DIR* d = opendir(root.c_str());
  if (!d) return false;
  std::string listed, ini, text, script;
  size_t best = std::size(kIniNames);
  list(d, kz3::kHostListingLimit, [&](const dirent& e) {
    for (size_t i = 0; i < best; ++i)
      if (equal_any_case(e.d_name, kIniNames[i])) {
        best = i;
        listed = e.d_name;
      }
  });
  bool ok = best < std::size(kIniNames) && resolve(d, listed, &ini) &&
            read_small(dirfd(d), ini, &text);
  if (ok) {
    std::string_view start = ini_value(text, "CONFIG", "STARTMES");
    ok = !kz3::host_detect_profile_from_title(ini_value(text, "CONFIG", "TITLE"), nullptr)
              .empty() &&
         resolve(d, start.empty() ? "START.MES" : start, &script);
  }
  closedir(d);
  return ok;
}

int identity_rank(std::string_view lower) {
  for (std::string_view n : {"kz3.exe", "kz3x.exe", "kz3v.exe", "kz2.exe", "kz.exe", "fen.exe",
                             "fenv.exe", "qun4.exe", "kz3.exp", "fen.exp", "pre.exp", "kz3.x",
                             "pre.x", "qn4.x", "kz3.ovl", "system.mll", "fenr0.dat", "glimt.000",
                             "libdata.dll", "vadizi.exe", "qelsys.dat", "glimt_inst.xml",
                             "glimt.exe", "wvt5.exe", "disk.a", "brenn_a"})
    if (lower == n) return 0;
  if (lower == "start.mes") return 1;
  if (ends_with(lower, ".mes") || ends_with(lower, ".dat") || ends_with(lower, ".arc")) return 2;
  return 3;
}

bool plain_detect_file_set(const std::string& root) {
  DIR* d = opendir(root.c_str());
  if (!d) return false;
  struct Name {
    int rank;
    char lower[24];
    uint8_t size;
    std::string_view view() const { return {lower, size}; }
  };
  std::vector<Name> names;
  bool other_engine = false, script = false, data = false, identity = false, strong = false,
       exp = false, x = false, hms = false, korean = false, taiwan = false;
  list(d, kz3::kHostListingLimit, [&](const dirent& e) {
    if (e.d_name[0] == '.' || e.d_type != DT_REG) return;
    Name n{};
    const size_t size = std::strlen(e.d_name);
    if (size >= sizeof n.lower) return;
    for (size_t i = 0; i < size; ++i) n.lower[i] = char(std::tolower(uint8_t(e.d_name[i])));
    n.size = uint8_t(size);
    const std::string_view b = n.view();
    for (std::string_view m : {"gameexe.ini", "seen.txt", "nscript.dat", "0.txt", "00.txt",
                               "arc.nsa", "arc.sar", "startup.tjs", "data.xp3", "game.ini",
                               "game.rgssad", "game.rgss2a", "game.rgss3a", "system.json",
                               "package.json", "index.html"})
      other_engine |= b == m;
    script |= ends_with(b, ".mes") || ends_with(b, ".m") || b == "diska" || b == "disk_a" ||
              b == "mes.arc" || b == "mes.dat" || b == "mes.000" || b.starts_with("mdata") ||
              b == "system.dat";
    for (std::string_view ext : {".gp4", ".pd8", ".pr6", ".e", ".g16", ".gp8", ".s4", ".a6",
                                 ".000", ".dat", ".arc", ".rme"})
      data |= ends_with(b, ext);
    for (std::string_view m : {"kz3v.exe", "fenv.exe", "qun4.exe", "glimt.000", "system.mll",
                               "dos4gw.exe"})
      strong |= b == m;
    exp |= ends_with(b, ".exp");
    x |= ends_with(b, ".x") || ends_with(b, ".rme");
    hms |= ends_with(b, ".hms");
    const auto has = [&](std::string_view part) { return b.find(part) != std::string_view::npos; };
    korean |= has("hfont") || has("kssm") || has("hangul") || has("play_han") || has("kor.") ||
              b == "han.bat" || b == "play_k.bat" || b == "han.com" || b == "han.exe" ||
              b == "j2b.bin" || (ends_with(b, ".bat") && has("han")) ||
              (ends_with(b, ".fnt") && (has("han") || b.starts_with("qnb") ||
                                        b.starts_with("kor") || b.starts_with("kr")));
    taiwan |= has("big5") || has("kcfont") || has("stdfont") || b == "playc.bat" ||
              b.starts_with("et3") || b.starts_with("eten");
    n.rank = identity_rank(b);
    identity |= n.rank == 0;
    names.push_back(n);
  });
  closedir(d);
  if (other_engine || !(identity || (script && data))) return false;
  benchmark::DoNotOptimize(strong + exp + x + hms + korean + taiwan);
  const size_t keep = std::min<size_t>(names.size(), kz3::kHostIdentityLimit);
  std::partial_sort(names.begin(), names.begin() + keep, names.end(),
                    [](const Name& a, const Name& b) {
                      return a.rank != b.rank ? a.rank < b.rank : a.view() < b.view();
                    });
  return keep > 0;
}

// One detection by each side, from the INI folder or the file-set folder.
bool plain_once(bool ini) {
  return ini ? plain_detect_ini(folders().ini) : plain_detect_file_set(folders().file_set);
}
bool ours_once(bool ini, kz3::DetectionResult& r) {
  const bool ok = kz3::host_detect_game(ini ? folders().ini : folders().file_set, &r) ==
                      kz3::Error::None &&
                  r.detected && (!ini || r.config == folders().ini_name);
  benchmark::DoNotOptimize(r);
  return ok;
}

void BM_PlainDetector(benchmark::State& state, bool ini) {
  for (auto _ : state)
    if (!plain_once(ini)) state.SkipWithError("the plain detector found nothing");
}
BENCHMARK_CAPTURE(BM_PlainDetector, file_set, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainDetector, ini, true)->Unit(benchmark::kMillisecond);

void BM_DetectFileSet(benchmark::State& state) {
  kz3::DetectionResult r;
  for (auto _ : state)
    if (!ours_once(false, r)) state.SkipWithError("not detected");
}
BENCHMARK(BM_DetectFileSet)->Unit(benchmark::kMillisecond);

void BM_DetectIni(benchmark::State& state) {
  kz3::DetectionResult r;
  for (auto _ : state)
    if (!ours_once(true, r)) state.SkipWithError("not detected from the INI");
}
BENCHMARK(BM_DetectIni)->Unit(benchmark::kMillisecond);

// One detection of ours and one of the plain detector in turn.
void BM_Pairs(benchmark::State& state, bool ini) {
  kz3::DetectionResult r;
  kz3::bench::run_in_pairs(
      state, 1, [&] { return ours_once(ini, r); }, [ini] { return plain_once(ini); });
}
BENCHMARK_CAPTURE(BM_Pairs, file_set, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pairs, ini, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  folders();
  kz3::bench::PeerReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const char* way : {"file set", "INI"}) {
    const bool ini = way[0] == 'I';
    const std::string row = std::string("Detection, 10,000 entries, ") + way;
    const std::string pairs = ini ? "BM_Pairs/ini" : "BM_Pairs/file_set";
    kz3::bench::print_pair_rows(rep, row, "plain detector", pairs,
                                ini ? "BM_DetectIni" : "BM_DetectFileSet",
                                ini ? "BM_PlainDetector/ini" : "BM_PlainDetector/file_set", 1.3);
  }
  benchmark::Shutdown();
  return rep.exit_code();
}
