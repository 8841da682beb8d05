// plugin/detect/file_set.cpp: the detector's file-set stage. It looks at the top level
// and one level of sub-folders (bounded: 1,024 names a sub-folder), a
// marker inside "disk1.sp"/"disk1.dat" and the encoding of up to four small
// text files, then names the edition and ranks its identity files. All
// name tests run on lower-cased base names against fixed hash sets.
#include "plugin/detect/file_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "plugin/host_path.h"
#include "plugin/host_text.h"

namespace kz3 {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// Function-local statics: built on first use, guarded by the language for
// concurrent first calls, kept until the library is unloaded.
const NameSet& identity_file_names() {
  static const NameSet set = {
      "kz3.exe",    "kz3x.exe",  "kz3v.exe",    "kz2.exe",        "kz.exe",
      "fen.exe",    "fenv.exe",  "qun4.exe",    "kz3.exp",        "fen.exp",
      "pre.exp",    "kz3.x",     "pre.x",       "qn4.x",          "kz3.ovl",
      "system.mll", "fenr0.dat", "glimt.000",   "libdata.dll",    "vadizi.exe",
      "qelsys.dat", "glimt_inst.xml", "glimt.exe", "wvt5.exe",    "disk.a",
      "brenn_a"};
  return set;
}

const NameSet& executable_extensions() {
  static const NameSet set = {"exe", "dll", "com", "bat", "cmd", "scr", "msi",
                              "vbs", "ocx", "sys", "drv", "cpl", "pif", "lnk"};
  return set;
}

const NameSet& other_engine_markers() {
  static const NameSet set = {
      "gameexe.ini", "seen.txt",    "nscript.dat", "0.txt",
      "00.txt",      "arc.nsa",     "arc.sar",     "startup.tjs",
      "data.xp3",    "game.ini",    "game.rgssad", "game.rgss2a",
      "game.rgss3a", "system.json", "package.json", "index.html"};
  return set;
}

const NameSet& strong_dos_markers() {
  static const NameSet set = {"kz3v.exe",  "fenv.exe",   "qun4.exe",
                              "glimt.000", "system.mll", "dos4gw.exe"};
  return set;
}

const NameSet& skipped_folder_names() {
  static const NameSet set = {"alts", "cdda", "save", "saves", "music", "voice", "bgm"};
  return set;
}

bool has(const NameSet& set, std::string_view name) { return set.count(name) != 0; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool begins_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The first eight bytes of a text as a big-endian number, zeros past its
// end. Two texts whose keys differ are in the order of their keys; equal
// keys leave it to the texts themselves.
uint64_t order_key(std::string_view s) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = k << 8 | (i < s.size() ? static_cast<uint8_t>(s[i]) : 0u);
  return k;
}

bool keyed_less(uint64_t ka, std::string_view a, uint64_t kb, std::string_view b) {
  return ka != kb ? ka < kb : a < b;
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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
};

void set_flags(std::string_view b, Flags* f) {
  if (has(identity_file_names(), b)) f->has_identity = true;
  if (has(strong_dos_markers(), b)) f->has_strong = true;
  if (ends_with(b, ".mes") || ends_with(b, ".m") || b == "diska" || b == "disk_a" ||
      b == "mes.arc" || b == "mes.dat" || b == "mes.000" || begins_with(b, "mdata") ||
      b == "system.dat")
    f->has_script = true;
  for (std::string_view ext : {".gp4", ".pd8", ".pr6", ".e", ".g16", ".gp8", ".s4",
                               ".a6", ".000", ".dat", ".arc", ".rme"})
    if (ends_with(b, ext)) f->has_data = true;
  if (ends_with(b, ".exp")) f->has_exp = true;
  if (ends_with(b, ".x") || ends_with(b, ".rme")) f->has_x = true;
  if (ends_with(b, ".hms")) f->has_hms = true;
  if (contains(b, "hfont") || contains(b, "kssm") || contains(b, "hangul") ||
      contains(b, "play_han") || contains(b, "kor.") || b == "han.bat" ||
      b == "play_k.bat" || b == "han.com" || b == "han.exe" || b == "j2b.bin" ||
      (ends_with(b, ".bat") && contains(b, "han")) ||
      (ends_with(b, ".fnt") && (contains(b, "han") || begins_with(b, "qnb") ||
                                begins_with(b, "kor") || begins_with(b, "kr"))))
    f->korean_name = true;
  if (contains(b, "big5") || contains(b, "kcfont") || contains(b, "stdfont") ||
      b == "playc.bat" || begins_with(b, "et3") || begins_with(b, "eten"))
    f->taiwan_name = true;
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
    const std::string lower = host_ascii_lower(entry);
    if (lower == "kzwin.ini" || lower == "pallowyn.ini" || lower == "kz3win.ini" ||
        lower == "kz3eng.ini" || lower == "vadizi.ini")
      out->has_ini = true;
    if (has(identity_file_names(), lower)) out->has_identity = true;
    out->names.push_back(entry);
  }
  std::sort(out->names.begin(), out->names.end());
  return true;
}

// host_identity_path_rank of a base name already lower-cased.
int rank_of_lower_base(std::string_view b) {
  if (has(identity_file_names(), b)) return 0;
  if (b == "start.mes") return 1;
  if (b.size() >= 4 && (ends_with(b, ".mes") || ends_with(b, ".dat") || ends_with(b, ".arc")))
    return 2;
  return 3;
}

}  // namespace

int host_identity_path_rank(std::string_view path) {
  return rank_of_lower_base(host_ascii_lower(base_name(path)));
}

bool host_identity_path_less(std::string_view a, std::string_view b) {
  const int ra = host_identity_path_rank(a);
  const int rb = host_identity_path_rank(b);
  if (ra != rb) return ra < rb;
  return host_ascii_lower(a) < host_ascii_lower(b);
}

std::vector<std::string> host_select_identity_paths(const std::vector<std::string>& files) {
  // Small records sort; the lower-cased paths stay where they are.
  struct Candidate {
    int rank;
    uint32_t index;  // into `lowers` and `paths`
    uint64_t key;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> lowers;
  std::vector<const std::string*> paths;
  for (const std::string& p : files) {
    if (p.empty() || p[0] == '.' || p.find("/.") != std::string::npos) continue;
    const size_t first_slash = p.find('/');
    const size_t last_dot = p.rfind('.');
    if (first_slash != std::string::npos && last_dot != std::string::npos &&
        last_dot > first_slash) {
      // Executables inside sub-folders are installers and tools, not the
      // game; at the top level the engine's own executables stay.
      if (has(executable_extensions(), host_ascii_lower(std::string_view(p).substr(last_dot + 1))))
        continue;
    }
    std::string lower = host_ascii_lower(p);
    const int rank = rank_of_lower_base(base_name(lower));
    candidates.push_back({rank, static_cast<uint32_t>(lowers.size()), order_key(lower)});
    lowers.push_back(std::move(lower));
    paths.push_back(&p);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     if (a.rank != b.rank) return a.rank < b.rank;
                     return keyed_less(a.key, lowers[a.index], b.key, lowers[b.index]);
                   });
  std::vector<std::string> selected;
  std::unordered_set<std::string_view> taken;
  for (const Candidate& c : candidates) {
    if (selected.size() == kHostIdentityLimit) break;
    if (!taken.insert(lowers[c.index]).second) continue;
    selected.push_back(*paths[c.index]);
  }
  return selected;
}

std::string host_detect_by_file_set(std::string_view root, int root_fd,
                                    const std::vector<std::string>& listing,
                                    const std::vector<uint8_t>& types,
                                    std::string* config,
                                    std::vector<std::string>* identity_paths) {
  if (config) config->clear();
  if (identity_paths) identity_paths->clear();

  // Each listed name lower-cased once, for every test below.
  std::vector<std::string> lowers;
  lowers.reserve(listing.size());
  for (const std::string& name : listing) {
    lowers.push_back(host_ascii_lower(name));
    if (has(other_engine_markers(), lowers.back())) return {};
  }

  // Names in byte order; the listed type spares most entries an lstat.
  std::vector<uint32_t> order(listing.size());
  std::vector<uint64_t> keys(listing.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    keys[i] = order_key(listing[i]);
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return keyed_less(keys[a], listing[a], keys[b], listing[b]);
  });
  std::vector<std::string> top_files;
  std::vector<uint32_t> top_listed;  // each top file's place in the listing
  std::vector<std::string> sub_folders;
  for (const uint32_t i : order) {
    const std::string& name = listing[i];
    if (name.empty() || name[0] == '.') continue;
    const uint8_t type = i < types.size() ? types[i] : uint8_t{DT_UNKNOWN};
    switch (host_entry_kind(root_fd, name.c_str(), type)) {
      case HostEntryKind::Directory: {
        const std::string& lower = lowers[i];
        if (!has(skipped_folder_names(), lower) && !ends_with(lower, ".contents"))
          sub_folders.push_back(name);
        break;
      }
      case HostEntryKind::Regular:
        top_files.push_back(name);
        top_listed.push_back(i);
        break;
      case HostEntryKind::Missing:
      case HostEntryKind::Other:
        break;
    }
  }

  bool top_identity = false;
  for (const uint32_t i : top_listed)
    if (has(identity_file_names(), lowers[i])) top_identity = true;

  std::vector<std::string> files = top_files;
  for (const std::string& folder : sub_folders) {
    SubFolder sub;
    if (!scan_sub_folder(root_fd, folder, &sub)) continue;
    // A sub-folder with an engine INI is another game; one with identity
    // files counts only when the top level has some too.
    if (sub.has_ini || (sub.has_identity && !top_identity)) continue;
    for (const std::string& n : sub.names) files.push_back(folder + "/" + n);
  }
  if (files.empty()) return {};

  std::unordered_set<std::string> bases;
  std::vector<std::string> base_list;
  bool disk_marker = false;
  for (size_t at = 0; at < files.size(); ++at) {
    const std::string& path = files[at];
    // A top file's name was lower-cased and checked with the listing.
    std::string b;
    if (at < top_listed.size()) {
      b = std::move(lowers[top_listed[at]]);
    } else {
      b = host_ascii_lower(base_name(path));
      if (has(other_engine_markers(), b)) return {};
    }
    if (!disk_marker && (b == "disk1.sp" || b == "disk1.dat"))
      disk_marker = disk_marker_in(root_fd, path);
    bases.insert(b);
    base_list.push_back(std::move(b));
  }

  Flags f;
  for (const std::string& b : base_list) set_flags(b, &f);
  if (disk_marker) f.has_identity = true;
  if (!f.has_identity && !(f.has_script && f.has_data)) return {};

  std::string_view trimmed_root = root;
  while (trimmed_root.size() > 1 && trimmed_root.back() == '/') trimmed_root.remove_suffix(1);
  const std::string root_name = host_ascii_lower(base_name(trimmed_root));

  const TextLanguage language = sample_text_language(root_fd, files);
  const auto holds = [&](std::string_view n) { return bases.count(std::string(n)) != 0; };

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

  std::vector<std::string> selected = host_select_identity_paths(files);
  if (selected.empty()) return {};
  if (config) *config = selected.front();
  if (identity_paths) *identity_paths = std::move(selected);
  return std::string(profile);
}

}  // namespace kz3
