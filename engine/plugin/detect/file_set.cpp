// plugin/detect/file_set.cpp: the detector's file-set stage. It looks at the top level
// and one level of sub-folders (bounded: 1,024 names a sub-folder), a
// marker inside "disk1.sp"/"disk1.dat" and the encoding of up to four small
// text files, then names the edition and ranks its identity files. Each
// name is lower-cased once and looked up once in one table of the exact
// names the tests ask about; the tests by ending and by part follow on the
// lower-cased name.
#include "plugin/detect/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "plugin/host_path.h"
#include "plugin/host_text.h"

namespace kz3 {

namespace {

// What an exact lower-cased name is to the detector: bits of NameClass,
// and one bit (kHeldFirst + i) for each name kHeldNames[i] the edition
// rules ask the folder for.
enum NameClass : uint32_t {
  kIdentityName = 1u << 0,   // an identity file of the engine
  kStrongDos = 1u << 1,      // only the DOS editions ship it
  kOtherEngine = 1u << 2,    // another engine's file: the folder is not ours
  kSkippedFolder = 1u << 3,  // a sub-folder of saves, music or variants
  kScriptName = 1u << 4,     // a script archive or disk by its whole name
  kKoreanName = 1u << 5,
  kTaiwanName = 1u << 6,
  kEngineIni = 1u << 7,      // an engine INI: a sub-folder holding one is another game
  kDiskImage = 1u << 8,      // may carry the engine's disk marker
  kStartScript = 1u << 9,
};
constexpr unsigned kHeldFirst = 10;

constexpr std::string_view kIdentityNames[] = {
    "kz3.exe",    "kz3x.exe",  "kz3v.exe",    "kz2.exe",        "kz.exe",
    "fen.exe",    "fenv.exe",  "qun4.exe",    "kz3.exp",        "fen.exp",
    "pre.exp",    "kz3.x",     "pre.x",       "qn4.x",          "kz3.ovl",
    "system.mll", "fenr0.dat", "glimt.000",   "libdata.dll",    "vadizi.exe",
    "qelsys.dat", "glimt_inst.xml", "glimt.exe", "wvt5.exe",    "disk.a",
    "brenn_a"};
constexpr std::string_view kStrongDosNames[] = {"kz3v.exe",  "fenv.exe",   "qun4.exe",
                                                "glimt.000", "system.mll", "dos4gw.exe"};
constexpr std::string_view kOtherEngineNames[] = {
    "gameexe.ini", "seen.txt",    "nscript.dat", "0.txt",
    "00.txt",      "arc.nsa",     "arc.sar",     "startup.tjs",
    "data.xp3",    "game.ini",    "game.rgssad", "game.rgss2a",
    "game.rgss3a", "system.json", "package.json", "index.html"};
constexpr std::string_view kSkippedFolderNames[] = {"alts",  "cdda",  "save", "saves",
                                                    "music", "voice", "bgm"};
constexpr std::string_view kScriptNames[] = {"diska",   "disk_a",  "mes.arc",
                                             "mes.dat", "mes.000", "system.dat"};
constexpr std::string_view kKoreanNames[] = {"han.bat", "play_k.bat", "han.com", "han.exe",
                                             "j2b.bin"};
constexpr std::string_view kTaiwanNames[] = {"playc.bat"};
constexpr std::string_view kEngineIniNames[] = {"kzwin.ini", "pallowyn.ini", "kz3win.ini",
                                                "kz3eng.ini", "vadizi.ini"};
constexpr std::string_view kDiskImageNames[] = {"disk1.sp", "disk1.dat"};
constexpr std::string_view kStartScriptNames[] = {"start.mes"};
constexpr std::string_view kHeldNames[] = {
    "glimt_inst.xml", "script.arc", "data.arc", "kz3win.ini", "libdata.dll",
    "vadizi.exe",     "g2han.fnt",  "jishan.fnt", "j2b.bin",  "fenr0.dat",
    "tirun.dat",      "jis.fnt",    "kz3.exe",  "kz3x.exe",   "kz2.exe",
    "kz.exe",         "fen.exe",    "kz3v.exe", "fenv.exe"};
static_assert(kHeldFirst + std::size(kHeldNames) <= 32);

constexpr uint32_t held(std::string_view name) {
  for (size_t i = 0; i < std::size(kHeldNames); ++i)
    if (kHeldNames[i] == name) return 1u << (kHeldFirst + i);
  return 0;
}

// The hash of the name table: FNV-1a, folded into the lower-casing loop.
constexpr uint32_t kHashStart = 2166136261u;
constexpr uint32_t hash_step(uint32_t h, uint8_t c) { return (h ^ c) * 16777619u; }
constexpr uint32_t name_hash(std::string_view s) {
  uint32_t h = kHashStart;
  for (char c : s) h = hash_step(h, static_cast<uint8_t>(c));
  return h;
}

// Every exact name with its classes, open addressing by name_hash.
class NameTable {
  static constexpr uint32_t kSlots = 256;
  static constexpr uint32_t kMask = kSlots - 1;
  struct Slot {
    std::string_view name;
    uint32_t classes = 0;
  };
  Slot slots_[kSlots] = {};

  constexpr void add_one(std::string_view name, uint32_t c) {
    for (uint32_t i = name_hash(name) & kMask;; i = (i + 1) & kMask) {
      Slot& s = slots_[i];
      if (s.name.empty()) s.name = name;
      if (s.name == name) {
        s.classes |= c;
        return;
      }
    }
  }
  template <size_t N>
  constexpr void add(const std::string_view (&names)[N], uint32_t c) {
    for (std::string_view n : names) add_one(n, c);
  }

 public:
  constexpr NameTable() {
    add(kIdentityNames, kIdentityName);
    add(kStrongDosNames, kStrongDos);
    add(kOtherEngineNames, kOtherEngine);
    add(kSkippedFolderNames, kSkippedFolder);
    add(kScriptNames, kScriptName);
    add(kKoreanNames, kKoreanName);
    add(kTaiwanNames, kTaiwanName);
    add(kEngineIniNames, kEngineIni);
    add(kDiskImageNames, kDiskImage);
    add(kStartScriptNames, kStartScript);
    for (std::string_view n : kHeldNames) add_one(n, held(n));
  }
  // The classes of a lower-cased name whose name_hash is `hash`; 0 for a
  // name of none.
  uint32_t find(std::string_view name, uint32_t hash) const {
    for (uint32_t i = hash & kMask;; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.name.empty()) return 0;
      if (s.name == name) return s.classes;
    }
  }
  uint32_t find(std::string_view name) const { return find(name, name_hash(name)); }
};

constexpr NameTable kNames;

constexpr std::string_view kExecutableExtensions[] = {"exe", "dll", "com", "bat", "cmd",
                                                      "scr", "msi", "vbs", "ocx", "sys",
                                                      "drv", "cpl", "pif", "lnk"};

bool executable_extension(std::string_view lower) {
  for (std::string_view e : kExecutableExtensions)
    if (lower == e) return true;
  return false;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool begins_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name lower-cased once, with its hash and the letters it holds (bit
// c - 'a'), which spare the searches for parts it cannot hold.
class LowerName {
 public:
  void set(std::string_view name) {
    text_.resize(name.size());
    uint32_t h = kHashStart, letters = 0;
    for (size_t i = 0; i < name.size(); ++i) {
      uint8_t c = static_cast<uint8_t>(name[i]);
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + ('a' - 'A'));
      text_[i] = static_cast<char>(c);
      h = hash_step(h, c);
      if (c >= 'a' && c <= 'z') letters |= 1u << (c - 'a');
    }
    hash_ = h;
    letters_ = letters;
  }
  std::string_view view() const { return text_; }
  uint32_t classes() const { return kNames.find(text_, hash_); }
  // Whether the name holds `part` (lower-case).
  bool has(std::string_view part) const {
    uint32_t need = 0;
    for (char c : part)
      if (c >= 'a' && c <= 'z') need |= 1u << (c - 'a');
    return (letters_ & need) == need && contains(text_, part);
  }

 private:
  std::string text_;
  uint32_t hash_ = 0;
  uint32_t letters_ = 0;
};

struct Flags {
  bool has_identity = false;
  bool has_strong = false;
  bool has_script = false;
  bool has_data = false;
  bool has_exp = false;
  bool has_x = false;
  bool has_hms = false;
  bool korean_name = false;
  bool taiwan_name = false;
  uint32_t held = 0;  // the kHeldNames bits of the files' base names
};

// The flags of one file's lower-cased base name. A flag already set needs
// no test.
void set_flags(const LowerName& name, uint32_t classes, Flags* f) {
  const std::string_view b = name.view();
  f->held |= classes;
  if (classes & kIdentityName) f->has_identity = true;
  if (classes & kStrongDos) f->has_strong = true;
  if (!f->has_script && ((classes & kScriptName) || ends_with(b, ".mes") || ends_with(b, ".m") ||
                         begins_with(b, "mdata")))
    f->has_script = true;
  if (!f->has_data)
    for (std::string_view ext : {".gp4", ".pd8", ".pr6", ".e", ".g16", ".gp8", ".s4",
                                 ".a6", ".000", ".dat", ".arc", ".rme"})
      if (ends_with(b, ext)) f->has_data = true;
  if (ends_with(b, ".exp")) f->has_exp = true;
  if (ends_with(b, ".x") || ends_with(b, ".rme")) f->has_x = true;
  if (ends_with(b, ".hms")) f->has_hms = true;
  if (!f->korean_name &&
      ((classes & kKoreanName) || name.has("hfont") || name.has("kssm") || name.has("hangul") ||
       name.has("play_han") || name.has("kor.") || (ends_with(b, ".bat") && name.has("han")) ||
       (ends_with(b, ".fnt") && (name.has("han") || begins_with(b, "qnb") ||
                                 begins_with(b, "kor") || begins_with(b, "kr")))))
    f->korean_name = true;
  if (!f->taiwan_name && ((classes & kTaiwanName) || name.has("big5") || name.has("kcfont") ||
                          name.has("stdfont") || begins_with(b, "et3") || begins_with(b, "eten")))
    f->taiwan_name = true;
}

// The rank of a lower-cased base name of the given classes (see
// host_identity_path_rank).
int rank_of(std::string_view b, uint32_t classes) {
  if (classes & kIdentityName) return 0;
  if (classes & kStartScript) return 1;
  if (b.size() >= 4 && (ends_with(b, ".mes") || ends_with(b, ".dat") || ends_with(b, ".arc")))
    return 2;
  return 3;
}

// The best identity files, kept while the candidates pass: at most eight,
// best first, by rank, then lower-cased path in byte order; of paths equal
// once lower-cased the one with the smaller `order`, then the smaller path
// in byte order, stays.
class IdentityPick {
 public:
  void offer(int rank, std::string_view lower, std::string_view path, uint64_t order) {
    if (kept_.size() == kHostIdentityLimit) {
      const Kept& last = kept_.back();
      if (rank > last.rank || (rank == last.rank && lower > last.lower)) return;
    }
    size_t at = 0;
    for (; at < kept_.size(); ++at) {
      Kept& k = kept_[at];
      if (k.lower == lower) {
        if (order < k.order || (order == k.order && path < k.path)) {
          k.path.assign(path);
          k.order = order;
        }
        return;
      }
      if (rank < k.rank || (rank == k.rank && lower < k.lower)) break;
    }
    // A lower-cased path equal to a later one is not possible: they are
    // kept in order and `lower` comes before it.
    if (at == kHostIdentityLimit) return;
    if (kept_.size() == kHostIdentityLimit) kept_.pop_back();
    kept_.insert(kept_.begin() + static_cast<std::ptrdiff_t>(at),
                 Kept{rank, std::string(lower), std::string(path), order});
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    out.reserve(kept_.size());
    for (Kept& k : kept_) out.push_back(std::move(k.path));
    return out;
  }

 private:
  struct Kept {
    int rank;
    std::string lower;
    std::string path;
    uint64_t order;
  };
  std::vector<Kept> kept_;
};

// Offers a file by its relative path (lower-cased path and base-name
// classes given): dot names and executables inside sub-folders are no
// candidates.
void offer_identity(IdentityPick& pick, std::string_view path, std::string_view lower,
                    uint32_t base_classes, uint64_t order) {
  if (path.empty() || path[0] == '.' || contains(path, "/.")) return;
  const size_t first_slash = path.find('/');
  const size_t last_dot = path.rfind('.');
  // Executables inside sub-folders are installers and tools, not the
  // game; at the top level the engine's own executables stay.
  if (first_slash != std::string_view::npos && last_dot != std::string_view::npos &&
      last_dot > first_slash && executable_extension(lower.substr(last_dot + 1)))
    return;
  pick.offer(rank_of(base_name(lower), base_classes), lower, path, order);
}

enum class TextLanguage : uint8_t { Japanese, Korean, Chinese };

// Counts Shift-JIS kana, Big5 and Hangul byte pairs in up to four small
// text files and names the language they are written in.
TextLanguage sample_text_language(int root_fd, const std::vector<std::string>& files) {
  constexpr size_t kMaxFiles = 4;
  constexpr size_t kMaxSize = 8192;
  size_t taken = 0;
  uint32_t kana = 0, big5 = 0, hangul = 0;
  std::string bytes;
  for (const std::string& path : files) {
    if (taken == kMaxFiles) break;
    if (path.size() < 4) continue;
    if (!host_ends_with_ignore_case(path, ".txt") && !host_ends_with_ignore_case(path, ".bat") &&
        !host_ends_with_ignore_case(path, ".doc"))
      continue;
    ++taken;
    if (!host_file_read_small(root_fd, path, kMaxSize, &bytes)) continue;
    if (bytes.find('\0') != std::string::npos) continue;
    for (size_t i = 0; i < bytes.size();) {
      if (i + 1 < bytes.size()) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = static_cast<unsigned char>(bytes[i + 1]);
        if ((a == 0x82 && b >= 0x9F && b <= 0xF1) || (a == 0x83 && b >= 0x40 && b <= 0x96)) {
          ++kana;
          i += 2;
          continue;
        }
        if (a >= 0xA4 && a <= 0xC6 && b >= 0x40 && b <= 0x7E) {
          ++big5;
          i += 2;
          continue;
        }
        if (a >= 0xB0 && a <= 0xC8 && b >= 0xA1 && b <= 0xFE) {
          ++hangul;
          i += 2;
          continue;
        }
      }
      ++i;
    }
  }
  if (kana >= 8) return TextLanguage::Japanese;
  if (hangul >= 12 && hangul >= 2 * big5) return TextLanguage::Korean;
  if (big5 >= 12 && big5 > hangul) return TextLanguage::Chinese;
  if (hangul >= 12) return TextLanguage::Korean;
  return TextLanguage::Japanese;
}

bool disk_marker_in(int root_fd, const std::string& path) {
  std::string bytes;
  if (!host_file_read_small(root_fd, path, 65536, &bytes)) return false;
  return bytes.size() >= 32 && (contains(bytes, "QELSYS") || contains(bytes, "KZ3"));
}

// The regular files of one sub-folder (names as found, sorted), and
// whether it holds an engine INI or an identity file. False when the
// folder cannot be opened.
struct SubFolder {
  std::vector<std::string> names;
  bool has_ini = false;
  bool has_identity = false;
};

bool scan_sub_folder(int root_fd, const std::string& name, SubFolder* out) {
  const int fd = openat(root_fd, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  // Close the stream on every way out, exceptions included.
  struct Closer {
    DIR* d;
    ~Closer() { closedir(d); }
  } closer{dir};
  while (out->names.size() < kHostSubfolderNameLimit) {
    const dirent* e = readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    const std::string entry(e->d_name);
    if (host_entry_kind(fd, e->d_name, e->d_type) != HostEntryKind::Regular) continue;
    const uint32_t classes = kNames.find(host_ascii_lower(entry));
    if (classes & kEngineIni) out->has_ini = true;
    if (classes & kIdentityName) out->has_identity = true;
    out->names.push_back(entry);
  }
  std::sort(out->names.begin(), out->names.end());
  return true;
}

}  // namespace

int host_identity_path_rank(std::string_view path) {
  const std::string b = host_ascii_lower(base_name(path));
  return rank_of(b, kNames.find(b));
}

bool host_identity_path_less(std::string_view a, std::string_view b) {
  const int ra = host_identity_path_rank(a);
  const int rb = host_identity_path_rank(b);
  if (ra != rb) return ra < rb;
  return host_ascii_lower(a) < host_ascii_lower(b);
}

std::vector<std::string> host_select_identity_paths(const std::vector<std::string>& files) {
  IdentityPick pick;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string lower = host_ascii_lower(files[i]);
    offer_identity(pick, files[i], lower, kNames.find(base_name(lower)), i);
  }
  return pick.paths();
}

std::string host_detect_by_file_set(std::string_view root, int root_fd,
                                    const std::vector<std::string>& listing,
                                    const std::vector<uint8_t>& types,
                                    std::string* config,
                                    std::vector<std::string>* identity_paths) {
  if (config) config->clear();
  if (identity_paths) identity_paths->clear();

  // One pass over the listing: each name is lower-cased and looked up
  // once, and everything the edition rules need of the top level is taken
  // from it. What depends on the byte order of the names (the text files
  // sampled, the disk images read, the sub-folders merged) is sorted
  // afterwards among the few names concerned; the identity files are
  // picked without order.
  Flags f;
  IdentityPick pick;
  LowerName lower;
  std::vector<const std::string*> text_files, disk_images, sub_folders;
  size_t file_count = 0;
  bool top_identity = false;
  for (size_t i = 0; i < listing.size(); ++i) {
    const std::string& name = listing[i];
    lower.set(name);
    const uint32_t classes = lower.classes();
    if (classes & kOtherEngine) return {};
    if (name.empty() || name[0] == '.') continue;
    const uint8_t type = i < types.size() ? types[i] : uint8_t{DT_UNKNOWN};
    switch (host_entry_kind(root_fd, name.c_str(), type)) {
      case HostEntryKind::Directory:
        if (!(classes & kSkippedFolder) && !ends_with(lower.view(), ".contents"))
          sub_folders.push_back(&name);
        break;
      case HostEntryKind::Regular:
        ++file_count;
        if (classes & kIdentityName) top_identity = true;
        if (classes & kDiskImage) disk_images.push_back(&name);
        if (name.size() >= 4 && (ends_with(lower.view(), ".txt") ||
                                 ends_with(lower.view(), ".bat") || ends_with(lower.view(), ".doc")))
          text_files.push_back(&name);
        set_flags(lower, classes, &f);
        offer_identity(pick, name, lower.view(), classes, 0);
        break;
      case HostEntryKind::Missing:
      case HostEntryKind::Other:
        break;
    }
  }
  const auto by_name = [](const std::string* a, const std::string* b) { return *a < *b; };
  std::sort(sub_folders.begin(), sub_folders.end(), by_name);
  std::sort(text_files.begin(), text_files.end(), by_name);
  std::sort(disk_images.begin(), disk_images.end(), by_name);

  bool disk_marker = false;
  for (const std::string* name : disk_images)
    if (!disk_marker) disk_marker = disk_marker_in(root_fd, *name);

  // The files of the sub-folders follow the top level's, folder by folder
  // in byte order.
  std::vector<std::string> sampled;
  for (const std::string* name : text_files) sampled.push_back(*name);
  for (const std::string* folder : sub_folders) {
    SubFolder sub;
    if (!scan_sub_folder(root_fd, *folder, &sub)) continue;
    // A sub-folder with an engine INI is another game; one with identity
    // files counts only when the top level has some too.
    if (sub.has_ini || (sub.has_identity && !top_identity)) continue;
    for (const std::string& n : sub.names) {
      const std::string path = *folder + "/" + n;
      lower.set(n);
      const uint32_t classes = lower.classes();
      if (classes & kOtherEngine) return {};
      ++file_count;
      if (!disk_marker && (classes & kDiskImage)) disk_marker = disk_marker_in(root_fd, path);
      set_flags(lower, classes, &f);
      offer_identity(pick, path, host_ascii_lower(path), classes, 0);
      sampled.push_back(path);
    }
  }
  if (file_count == 0) return {};

  if (disk_marker) f.has_identity = true;
  if (!f.has_identity && !(f.has_script && f.has_data)) return {};

  std::string_view trimmed_root = root;
  while (trimmed_root.size() > 1 && trimmed_root.back() == '/') trimmed_root.remove_suffix(1);
  const std::string root_name = host_ascii_lower(base_name(trimmed_root));

  const TextLanguage language = sample_text_language(root_fd, sampled);
  const auto holds = [&](std::string_view n) { return (f.held & held(n)) != 0; };

  const bool root_korean = contains(root_name, "korean") || contains(root_name, "-kr") ||
                           contains(root_name, "_kr") || contains(root_name, "(kr)") ||
                           contains(root_name, "pyolmang");
  const bool korean_font =
      holds("g2han.fnt") || holds("jishan.fnt") || holds("j2b.bin") || f.has_hms;
  const bool not_korean =
      (holds("fenr0.dat") && holds("tirun.dat")) || (holds("jis.fnt") && !korean_font);
  const bool korean_score =
      !not_korean && (f.korean_name || root_korean || language == TextLanguage::Korean);
  const bool taiwan = f.taiwan_name || contains(root_name, "chinese") ||
                      contains(root_name, "taiwan") || contains(root_name, "-tw") ||
                      contains(root_name, "_tw") || contains(root_name, "(tw)");
  const bool windows_exe = holds("kz3.exe") || holds("kz3x.exe") || holds("kz2.exe") ||
                           holds("kz.exe") || holds("fen.exe") || holds("kz3v.exe") ||
                           holds("fenv.exe");
  const bool disk_image_root = contains(root_name, ".hdm") || contains(root_name, ".fdi") ||
                               contains(root_name, ".d88") || contains(root_name, ".nhd") ||
                               contains(root_name, ".hdi") || contains(root_name, ".fdd");

  std::string_view profile;
  if (holds("glimt_inst.xml") ||
      (holds("script.arc") && holds("data.arc") && !holds("kz3win.ini")))
    profile = "selvarinth-2021";
  else if (holds("libdata.dll") || holds("vadizi.exe"))
    profile = "vadizi";
  else if (f.has_exp)
    profile = "classic-fmtowns";
  else if (f.has_x && !windows_exe)
    profile = "classic-x68000";
  else if (taiwan)
    profile = "classic-dos-tc";
  else if (korean_score && !disk_image_root)
    profile = "classic-dos-kr";
  else if (f.korean_name && !not_korean)
    profile = "classic-dos-kr";
  else if (language == TextLanguage::Chinese && !disk_image_root)
    profile = "classic-dos-tc";
  else if (f.has_strong)
    profile = "classic-dos";
  else if (contains(root_name, "dos"))
    profile = "classic-dos";
  else
    profile = "classic-pc98";

  std::vector<std::string> selected = pick.paths();
  if (selected.empty()) return {};
  if (config) *config = selected.front();
  if (identity_paths) *identity_paths = std::move(selected);
  return std::string(profile);
}

}  // namespace kz3
