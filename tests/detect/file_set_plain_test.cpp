// The file-set stage against a plain form of it, written the straightforward
// way: every name lower-cased into its own string, the names sorted in byte
// order first, the tests by hash sets, the identity files sorted whole. Both
// run on random folders whose listing comes in a random order; they must
// name the same edition, configuration file and identity files.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

#include "detect/temp_dir.h"
#include "plugin/detect/file_set.h"
#include "plugin/host_path.h"
#include "plugin/host_text.h"

namespace kz3 {
namespace {

using testing::TempDir;
using Names = std::unordered_set<std::string_view>;

// --- The plain form ---------------------------------------------------------

const Names kIdentity = {"kz3.exe", "kz3x.exe", "kz3v.exe", "kz2.exe", "kz.exe", "fen.exe",
                         "fenv.exe", "qun4.exe", "kz3.exp", "fen.exp", "pre.exp", "kz3.x",
                         "pre.x", "qn4.x", "kz3.ovl", "system.mll", "fenr0.dat", "glimt.000",
                         "libdata.dll", "vadizi.exe", "qelsys.dat", "glimt_inst.xml",
                         "glimt.exe", "wvt5.exe", "disk.a", "brenn_a"};
// One of these at the top level, as a file or a folder, or as a file in a sub-folder that is read,
// makes plain_file_set() answer no edition at all. The names are lower case because each lookup is
// made with a lowered name.
const Names kOtherEngine = {"gameexe.ini", "seen.txt", "nscript.dat", "0.txt", "00.txt",
                            "arc.nsa", "arc.sar", "startup.tjs", "data.xp3", "game.ini",
                            "game.rgssad", "game.rgss2a", "game.rgss3a", "system.json",
                            "package.json", "index.html"};
// These settle just the last choice, classic-dos against classic-pc98. dos4gw.exe is absent from
// kIdentity, so by itself it does not get a folder past the refusal test.
const Names kStrong = {"kz3v.exe", "fenv.exe", "qun4.exe", "glimt.000", "system.mll",
                       "dos4gw.exe"};
const Names kSkipped = {"alts", "cdda", "save", "saves", "music", "voice", "bgm"};
// Extensions that keep a sub-folder file out of the identity files. The same file at the top level
// stays a candidate.
const Names kExecutable = {"exe", "dll", "com", "bat", "cmd", "scr", "msi",
                           "vbs", "ocx", "sys", "drv", "cpl", "pif", "lnk"};

// The size test has to come first: for a shorter s the unsigned subtraction would wrap and
// substr() would throw.
bool ends(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }
bool begins(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool holds_part(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
// Returns a view into p, so p must outlive it. A path ending in a slash gives an empty name, which
// is why trailing slashes are cut from the root before it is passed here.
std::string_view base_of(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Lower ranks are preferred as identity files. The exact names are tested before the endings, so
// fenr0.dat ranks 0 and start.mes ranks 1, though both endings alone would give 2.
int plain_rank(std::string_view path) {
  const std::string b = host_ascii_lower(base_of(path));
  if (kIdentity.count(b)) return 0;
  if (b == "start.mes") return 1;
  if (b.size() >= 4 && (ends(b, ".mes") || ends(b, ".dat") || ends(b, ".arc"))) return 2;
  return 3;
}

// Expects files in the order plain_file_set() builds. Drops hidden names and sub-folder
// executables, sorts by rank and then by lowered path, and keeps the first spelling of each path
// up to kHostIdentityLimit.
std::vector<std::string> plain_select(const std::vector<std::string>& files) {
  std::vector<std::string> candidates;
  for (const std::string& p : files) {
    if (p.empty() || p[0] == '.' || p.find("/.") != std::string::npos) continue;
    // The dot must come after the slash to belong to the file name: in "v1.2/readme" the dot is at
    // 2 and the slash at 4, so the file has no extension and is kept.
    const size_t slash = p.find('/'), dot = p.rfind('.');
    if (slash != std::string::npos && dot != std::string::npos && dot > slash &&
        kExecutable.count(host_ascii_lower(p.substr(dot + 1))))
      continue;
    candidates.push_back(p);
  }
  // Paths that differ only in case compare equal here, so the stable sort leaves them in byte
  // order. KZ3.EXE then stays ahead of kz3.exe, and the duplicate test below keeps KZ3.EXE.
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    const int ra = plain_rank(a), rb = plain_rank(b);
    return ra != rb ? ra < rb : host_ascii_lower(a) < host_ascii_lower(b);
  });
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const std::string& c : candidates)
    if (out.size() < kHostIdentityLimit && taken.insert(host_ascii_lower(c)).second) out.push_back(c);
  return out;
}

// Guesses the language by counting two-byte characters in the first four text files of the list,
// so the order of files can change the answer.
int language(int fd, const std::vector<std::string>& files) {  // 0 ja, 1 ko, 2 zh
  uint32_t taken = 0, kana = 0, big5 = 0, hangul = 0;
  for (const std::string& p : files) {
    if (taken == 4) break;
    if (p.size() < 4 || !(host_ends_with_ignore_case(p, ".txt") || host_ends_with_ignore_case(p, ".bat") ||
                          host_ends_with_ignore_case(p, ".doc")))
      continue;
    // Counted before the read, so a text file that is too large, unreadable or holds a NUL still
    // uses up one of the four places.
    ++taken;
    std::string bytes;
    if (!host_file_read_small(fd, p, 8192, &bytes) || bytes.find('\0') != std::string::npos) continue;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
      const unsigned a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
      // A match also steps over its second byte, so that byte is not taken as the start of another
      // pair. The Big5 and Hangul lead ranges overlap, but their second bytes do not: B0 40 counts
      // as Big5 and B0 A1 as Hangul.
      if ((a == 0x82 && b >= 0x9F && b <= 0xF1) || (a == 0x83 && b >= 0x40 && b <= 0x96)) ++kana, ++i;
      else if (a >= 0xA4 && a <= 0xC6 && b >= 0x40 && b <= 0x7E) ++big5, ++i;
      else if (a >= 0xB0 && a <= 0xC8 && b >= 0xA1 && b <= 0xFE) ++hangul, ++i;
    }
  }
  // Eight kana pairs outweigh any amount of the others. Below that, 12 Hangul against 20 Big5
  // gives Chinese, since 12 is less than 40 and 20 is more than 12.
  if (kana >= 8) return 0;
  if (hangul >= 12 && hangul >= 2 * big5) return 1;
  if (big5 >= 12 && big5 > hangul) return 2;
  // Reached with enough Hangul when neither test above holds: 12 Hangul and 12 Big5 fail both and
  // give Korean. Texts with few pairs of any kind give Japanese.
  return hangul >= 12 ? 1 : 0;
}

// Gathers the files of the top level and one level of folders, turns their names into flags,
// refuses a folder with too little evidence, then takes the first profile that fits. An empty
// result means no edition. types runs parallel to listing, and fd stays open for the caller.
std::string plain_file_set(std::string_view root, int fd, std::vector<std::string> listing,
                           const std::vector<uint8_t>& types, std::vector<std::string>* identity) {
  // Cleared before the first refusal, so an empty profile comes with an empty identity list.
  identity->clear();
  for (const std::string& n : listing)
    if (kOtherEngine.count(host_ascii_lower(n))) return {};
  // Indices are sorted instead of the names, because types[i] has to stay paired with listing[i].
  std::vector<size_t> order(listing.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return listing[a] < listing[b]; });
  std::vector<std::string> files, folders;
  bool top_identity = false;
  for (size_t i : order) {
    const std::string& n = listing[i];
    if (n.empty() || n[0] == '.') continue;
    // Links are neither Directory nor Regular, so they enter neither list.
    const HostEntryKind kind = host_entry_kind(fd, n.c_str(), types[i]);
    const std::string lower = host_ascii_lower(n);
    if (kind == HostEntryKind::Directory && !kSkipped.count(lower) && !ends(lower, ".contents"))
      folders.push_back(n);
    if (kind == HostEntryKind::Regular) {
      files.push_back(n);
      // Must be complete before the folder loop below, which consults it to decide whether a
      // folder with its own identity file is left out.
      top_identity |= kIdentity.count(lower) != 0;
    }
  }
  for (const std::string& folder : folders) {
    const int sub_fd = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // On success the stream owns sub_fd and closedir() closes it. The descriptor is closed by hand
    // just when fdopendir() fails.
    DIR* d = sub_fd < 0 ? nullptr : fdopendir(sub_fd);
    if (!d) {
      if (sub_fd >= 0) close(sub_fd);
      continue;
    }
    std::vector<std::string> names;
    bool ini = false, ident = false;
    // The limit counts the names kept, not the entries read, and it is tested first so that no
    // further entry is read once it is reached.
    while (const dirent* e = names.size() < kHostSubfolderNameLimit ? readdir(d) : nullptr) {
      if (e->d_name[0] == '.' || host_entry_kind(sub_fd, e->d_name, e->d_type) != HostEntryKind::Regular) continue;
      const std::string lower = host_ascii_lower(e->d_name);
      ini |= lower == "kzwin.ini" || lower == "pallowyn.ini" || lower == "kz3win.ini" ||
             lower == "kz3eng.ini" || lower == "vadizi.ini";
      ident |= kIdentity.count(lower) != 0;
      names.push_back(e->d_name);
    }
    closedir(d);
    // readdir() promises no order, yet the text sampling and the choice between spellings depend
    // on byte order.
    std::sort(names.begin(), names.end());
    // A folder with one of these ini files is left out whole, and so is one with an identity file
    // when the top level has none. Its names then set no flag, not even a refusal for another
    // engine.
    if (ini || (ident && !top_identity)) continue;
    for (const std::string& n : names) files.push_back(folder + "/" + n);
  }
  if (files.empty()) return {};
  std::set<std::string> bases;
  bool identity_file = false, strong = false, script = false, data = false, exp = false, x = false,
       hms = false, korean = false, taiwan = false, marker = false;
  for (const std::string& p : files) {
    const std::string b = host_ascii_lower(base_of(p));
    // The top level was already tested, so a match here comes from a sub-folder.
    if (kOtherEngine.count(b)) return {};
    // One marked disk file is enough, so no more are read after it. The text must be at least 32
    // bytes long: 29 spaces and "KZ3" just pass, 28 do not.
    if (!marker && (b == "disk1.sp" || b == "disk1.dat")) {
      std::string bytes;
      marker = host_file_read_small(fd, p, 65536, &bytes) && bytes.size() >= 32 &&
               (holds_part(bytes, "QELSYS") || holds_part(bytes, "KZ3"));
    }
    // Base names without their folder, so held() below finds a file at either level.
    bases.insert(b);
    identity_file |= kIdentity.count(b) != 0;
    strong |= kStrong.count(b) != 0;
    script |= ends(b, ".mes") || ends(b, ".m") || b == "diska" || b == "disk_a" || b == "mes.arc" ||
              b == "mes.dat" || b == "mes.000" || begins(b, "mdata") || b == "system.dat";
    // A name may count as both script and data: mes.arc sets both flags and passes the refusal
    // test alone.
    for (std::string_view e : {".gp4", ".pd8", ".pr6", ".e", ".g16", ".gp8", ".s4", ".a6", ".000",
                               ".dat", ".arc", ".rme"})
      data |= ends(b, e);
    exp |= ends(b, ".exp");
    x |= ends(b, ".x") || ends(b, ".rme");
    hms |= ends(b, ".hms");
    const auto has = [&](std::string_view part) { return holds_part(b, part); };
    // The short parts count only along with a fitting ending: "han" needs .bat or .fnt, and "kor"
    // at the start needs .fnt unless a dot follows it.
    korean |= has("hfont") || has("kssm") || has("hangul") || has("play_han") || has("kor.") ||
              b == "han.bat" || b == "play_k.bat" || b == "han.com" || b == "han.exe" ||
              b == "j2b.bin" || (ends(b, ".bat") && has("han")) ||
              (ends(b, ".fnt") && (has("han") || begins(b, "qnb") || begins(b, "kor") || begins(b, "kr")));
    taiwan |= has("big5") || has("kcfont") || has("stdfont") || b == "playc.bat" ||
              begins(b, "et3") || begins(b, "eten");
  }
  // An identity file or a disk marker is enough alone. Without either, a script such as b.m needs
  // a data file such as x.gp4 beside it.
  if (!(identity_file || marker) && !(script && data)) return {};
  // At least one character is kept, so "/" stays as it is. Its base name is then empty and matches
  // no part in in_root().
  std::string_view trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string r = host_ascii_lower(base_of(trimmed));
  const auto in_root = [&](std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
      if (holds_part(r, p)) return true;
    return false;
  };
  const auto held = [&](std::string_view n) { return bases.count(std::string(n)) != 0; };
  const int lang = language(fd, files);
  const bool korean_font = held("g2han.fnt") || held("jishan.fnt") || held("j2b.bin") || hms;
  // Vetoes the Korean signs below, whether they come from file names, the root's name or the
  // texts. jis.fnt has this effect only when no Korean font is held.
  const bool not_korean = (held("fenr0.dat") && held("tirun.dat")) || (held("jis.fnt") && !korean_font);
  const bool korean_score = !not_korean && (korean || in_root({"korean", "-kr", "_kr", "(kr)", "pyolmang"}) || lang == 1);
  const bool tw = taiwan || in_root({"chinese", "taiwan", "-tw", "_tw", "(tw)"});
  const bool windows_exe = held("kz3.exe") || held("kz3x.exe") || held("kz2.exe") || held("kz.exe") ||
                           held("fen.exe") || held("kz3v.exe") || held("fenv.exe");
  // In such a root, neither the sampled texts nor a Korean root name can choose the edition.
  // Korean file names still can, through the second Korean branch below.
  const bool image_root = in_root({".hdm", ".fdi", ".d88", ".nhd", ".hdi", ".fdd"});
  std::string profile;
  // The first match wins, so the order matters: a folder with both kz3.exp and kz3.x is
  // classic-fmtowns, and Taiwanese signs go before Korean ones.
  if (held("glimt_inst.xml") || (held("script.arc") && held("data.arc") && !held("kz3win.ini")))
    profile = "selvarinth-2021";
  else if (held("libdata.dll") || held("vadizi.exe")) profile = "vadizi";
  else if (exp) profile = "classic-fmtowns";
  else if (x && !windows_exe) profile = "classic-x68000";
  else if (tw) profile = "classic-dos-tc";
  else if (korean_score && !image_root) profile = "classic-dos-kr";
  else if (korean && !not_korean) profile = "classic-dos-kr";
  else if (lang == 2 && !image_root) profile = "classic-dos-tc";
  else if (strong || in_root({"dos"})) profile = "classic-dos";
  else profile = "classic-pc98";
  *identity = plain_select(files);
  // The first identity file is also the expected configuration file, so a profile is not returned
  // without one.
  if (identity->empty()) return {};
  return profile;
}

// --- Random folders -----------------------------------------------------------

std::string text_of(std::mt19937& rng) {
  // Two kana pairs, one Big5 pair, one Hangul pair and plain ASCII, which language() does not
  // count.
  const char* pairs[] = {"\x82\xa0", "\x83\x40", "\xa4\x40", "\xb0\xa1", "ab"};
  std::string t;
  const std::string pair = pairs[rng() % 5];
  // Gives 6 to 25 pairs, on both sides of the limits of 8 and 12 in language(), so one file may or
  // may not decide.
  for (uint32_t n = 6 + rng() % 20; n > 0; --n) t += pair;
  return t;
}

// Any case, at random.
std::string spelled(std::mt19937& rng, std::string name) {
  // Each lower-case letter has one chance in three of being raised. Other characters stay, so the
  // name still matches once lowered.
  for (char& c : name)
    if (c >= 'a' && c <= 'z' && rng() % 3 == 0) c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Builds 150 folders, runs both forms on each and compares all three answers. The generator has a
// fixed seed, so it yields the same sequence of numbers on each run.
TEST(DetectFileSet, AgreesWithThePlainFormOnRandomFolders) {
  const std::vector<std::string> names = {
      "kz3.exe", "kz3v.exe", "fenv.exe", "qun4.exe", "glimt.000", "system.mll", "dos4gw.exe",
      "kz3.exp", "kz3.x", "brenn_a", "disk.a", "libdata.dll", "vadizi.exe", "glimt_inst.xml",
      "script.arc", "data.arc", "kz3win.ini", "start.mes", "a.mes", "b.m", "mes.arc", "mdata1",
      "system.dat", "diska", "x.gp4", "y.pd8", "z.e", "w.rme", "q.000", "pic.g16", "hfont.fnt",
      "g2han.fnt", "han.bat", "j2b.bin", "kor.txt", "qnb1.fnt", "krx.fnt", "jishan.fnt",
      "jis.fnt", "tirun.dat", "fenr0.dat", "voice.hms", "big5.fnt", "stdfont.bin", "et3x.dat",
      "eten.dat", "kcfont.f", "playc.bat", "readme.txt", "setup.bat", "notes.doc", "a.txt",
      "disk1.sp", "disk1.dat", "setup.exe", "tool.dll", ".hidden", "data.xp3", "mes", "e.dat2"};
  // music and app.contents are folders to be skipped, while v1.2 puts a dot before the slash for
  // the extension test.
  const std::vector<std::string> folders = {"sub", "data", "music", "app.contents", "cfg", "v1.2"};
  // Names for the root itself: game-kr, chinese, dos and x.hdm each meet one of the in_root()
  // tests, game and pc98 meet none.
  const std::vector<std::string> leaves = {"game", "game-kr", "chinese", "dos", "x.hdm", "pc98"};
  std::mt19937 rng(47);
  int detected = 0;
  for (int round = 0; round < 150; ++round) {
    TempDir t(leaves[rng() % leaves.size()]);
    const auto add_file = [&](const std::string& rel) {
      if (t.exists(rel)) return;
      const std::string base(base_of(rel));
      const std::string lower = host_ascii_lower(base);
      std::string content = "x";
      if (lower.find(".txt") != std::string::npos || lower.find(".bat") != std::string::npos ||
          lower.find(".doc") != std::string::npos)
        content = text_of(rng);
      // 0 to 39 spaces before the mark give 3 to 45 bytes, so some marked files fall short of the
      // 32 bytes required.
      if (begins(lower, "disk1")) content = std::string(rng() % 40, ' ') + (rng() % 2 ? "KZ3" : "QELSYS");
      t.write(rel, content);
    };
    for (uint32_t n = rng() % 14; n > 0; --n) {
      std::string name = names[rng() % names.size()];
      if (name == "data.xp3" && rng() % 4) continue;  // rarely another engine
      add_file(spelled(rng, name));
    }
    for (uint32_t n = rng() % 3; n > 0; --n) {
      const std::string folder = spelled(rng, folders[rng() % folders.size()]);
      if (!t.exists(folder)) t.mkdir_p(folder);
      for (uint32_t k = 1 + rng() % 4; k > 0; --k) add_file(folder + "/" + spelled(rng, names[rng() % names.size()]));
      for (uint32_t k = rng() % 4; k > 0; --k) add_file(folder + "/t" + std::to_string(rng() % 10) + ".txt");
    }
    // More text files than are sampled, in several languages: which four
    // are read decides.
    if (rng() % 3 == 0)
      for (uint32_t n = 3 + rng() % 5; n > 0; --n) add_file(spelled(rng, "t" + std::to_string(rng() % 10) + ".txt"));
    // A link is not a regular file, so neither form may count it, whether or not its target
    // exists.
    if (rng() % 4 == 0) t.symlink_to("kz3.exe", spelled(rng, "link.exe"));

    // The listing in a random order, with its types.
    std::vector<std::pair<std::string, uint8_t>> entries;
    DIR* d = opendir(t.root().c_str());
    ASSERT_NE(d, nullptr);
    // Hidden entries stay in the listing, so both forms have to drop them by themselves.
    while (const dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        entries.emplace_back(e->d_name, e->d_type);
    closedir(d);
    std::shuffle(entries.begin(), entries.end(), rng);
    std::vector<std::string> listing;
    std::vector<uint8_t> types;
    for (const auto& [name, type] : entries) {
      listing.push_back(name);
      // About one type in five is withheld, which forces a look at the entry itself. The answers
      // must not change.
      types.push_back(rng() % 5 == 0 ? uint8_t{DT_UNKNOWN} : type);
    }
    // Both forms share this descriptor, so the first must leave it open and usable for the second.
    const int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string config;
    std::vector<std::string> identity, plain_identity;
    const std::string profile = host_detect_by_file_set(t.root(), fd, listing, types, &config, &identity);
    const std::string plain = plain_file_set(t.root(), fd, listing, types, &plain_identity);
    close(fd);
    SCOPED_TRACE(::testing::PrintToString(listing));
    EXPECT_EQ(profile, plain);
    EXPECT_EQ(identity, plain_identity);
    EXPECT_EQ(config, plain_identity.empty() ? "" : plain_identity.front());
    detected += !plain.empty();
  }
  // The folders reach most editions, not only refusals.
  EXPECT_GT(detected, 50);
}

// The four text files sampled are the first in byte order, top level first,
// then folder by folder, whatever the order of the listing: here the first
// four are Korean enough, the first four listed would be Japanese.
TEST(DetectFileSet, TextsAreSampledInByteOrderWhateverTheListing) {
  const auto pairs = [](const char* pair, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += pair;
    return s;
  };
  // Twelve pairs, just enough for one file to count as Korean when fewer than eight kana pairs are
  // sampled.
  const std::string hangul = pairs("\xb0\xa1", 12);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // a folder: empty content
    std::vector<std::string> listing;
  };
  // By the counts in language(), the first case samples k1, k2, z1 and z2: 24 Hangul and 6 kana,
  // so Korean. In listed order, z3, z2 and z1 would give 9 kana, so Japanese. The second samples
  // z.txt and the three files in a: 36 Hangul and 4 kana, while the two files in b would add 16
  // kana.
  const Case cases[] = {
      {"top level",
       {{"KZ3.EXE", "x"}, {"k1.txt", hangul}, {"k2.txt", hangul}, {"z1.txt", pairs("\x82\xa0", 3)},
        {"z2.txt", pairs("\x82\xa0", 3)}, {"z3.txt", pairs("\x82\xa0", 3)}},
       {"z3.txt", "z2.txt", "z1.txt", "k2.txt", "k1.txt", "KZ3.EXE"}},
      {"sub-folders after the top level",
       {{"KZ3.EXE", "x"}, {"z.txt", pairs("\x82\xa0", 4)}, {"a", ""}, {"b", ""},
        {"a/1.txt", hangul}, {"a/2.txt", hangul}, {"a/3.txt", hangul},
        {"b/1.txt", pairs("\x82\xa0", 8)}, {"b/2.txt", pairs("\x82\xa0", 8)}},
       {"b", "z.txt", "a", "KZ3.EXE"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    for (const auto& [path, content] : c.files) {
      if (content.empty()) t.mkdir_p(path);
      else t.write(path, content);
    }
    const int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With each type unknown, the stage has to find out for itself which names are folders.
    const std::vector<uint8_t> unknown(c.listing.size(), DT_UNKNOWN);
    std::string config;
    std::vector<std::string> identity;
    EXPECT_EQ(host_detect_by_file_set(t.root(), fd, c.listing, unknown, &config, &identity),
              "classic-dos-kr")
        << c.what;
    close(fd);
  }
}

}  // namespace
}  // namespace kz3
