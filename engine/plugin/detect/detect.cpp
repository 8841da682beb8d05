// plugin/detect/detect.cpp: the detection entry, the INI stage and the detection JSON.
// The root is opened once as a directory handle; every later look inside it
// (listing, resolution, reads) goes through that handle without following
// links. Every refusal is quiet: the host only sees detected false.
#include "plugin/detect/detect.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "plugin/detect/file_set.h"
#include "plugin/detect/ini.h"
#include "plugin/detect/title.h"
#include "plugin/host_path.h"
#include "files/file.h"
#include "plugin/host_text.h"
#include "rows/profile_table.h"

namespace kz3 {

namespace {

constexpr std::string_view kGameIniNames[] = {
    "KZ3ENG.INI", "KZ3WIN_CHS.INI", "KZ3CHS.INI", "KZ3WIN.INI",
    "KZ3.INI",    "pallowyn.ini",   "kzwin.ini",  "VADIZI.INI"};

constexpr std::string_view kRecognisedKeys[] = {
    "CONFIG.STARTMES", "CONFIG.STARTUP", "FILE.ARCMESNAME", "FILE.BARCMES",
    "FILE.ARCBGNAME",  "FILE.BARCBG",    "FILE.MES",        "COMMON.STARTMES",
    "ARC.ISARCMES",    "ARC.ARCMESNAME", "ARC.ARCBGNAME"};

constexpr std::string_view kExcludedFallbackInis[] = {"hook.ini", "kz3sdl2.ini",
                                                      "desktop.ini"};

constexpr size_t kFallbackIniLimit = 65536;
constexpr size_t kGameIniLimit = 1048576;
constexpr std::string_view kOverlayName = "KZ3SDL2.INI";

// "灰燈", the title of the games whose INI carries none.
constexpr std::string_view kDefaultTitle = "\xe7\x81\xb0\xe7\x87\x88";

enum class IniSearch : uint8_t { Found, NotFound, Refused };

// The game INI names, then the overlay: the names whose entries the
// root listing counts across the whole folder.
constexpr size_t kCountedNames = std::size(kGameIniNames) + 1;

std::string_view counted_name(size_t i) {
  return i < std::size(kGameIniNames) ? kGameIniNames[i] : kOverlayName;
}

// The root's first names in directory order with their listed types and,
// for each counted name, how many entries of the whole folder match it in
// any case. The rest of the folder is read only when one of them is among
// the first names, since only a listed INI is ever looked up; its names are
// then kept too, so that a name of the root is looked up without listing
// the folder again.
struct RootListing {
  std::vector<std::string> names;
  std::vector<uint8_t> types;
  std::vector<uint32_t> inis;  // the first names ending in ".ini", any case
  uint32_t matches[kCountedNames] = {};
  std::string rest;    // the names after the first ones, each followed by NUL
  bool whole = false;  // names and rest are the whole folder
};

// The most bytes of names kept past the first ones; a larger folder is
// listed again for each lookup.
constexpr size_t kKeptRestBytes = 4u << 20;

// Counts the name; whether it ends in ".ini".
bool count_matches(std::string_view name, RootListing* out) {
  if (!host_ends_with_ignore_case(name, ".ini")) return false;
  for (size_t i = 0; i < kCountedNames; ++i)
    if (host_equals_ignore_case(name, counted_name(i))) ++out->matches[i];
  return true;
}

bool list_root(int root_fd, RootListing* out) {
  DirReader reader(root_fd, ".");
  if (!reader.ok()) return false;
  DirReader::Entry e;
  bool counted_listed = false;
  bool kept = true;
  while (reader.next(&e)) {
    if (e.name == "." || e.name == "..") continue;
    if (out->names.size() == kHostListingLimit) {
      if (!counted_listed) return true;
      count_matches(e.name, out);
      kept = kept && out->rest.size() + e.name.size() < kKeptRestBytes;
      if (kept) {
        out->rest += e.name;
        out->rest += '\0';
      }
      continue;
    }
    if (count_matches(e.name, out)) out->inis.push_back(static_cast<uint32_t>(out->names.size()));
    out->names.emplace_back(e.name);
    out->types.push_back(e.type);
    for (uint32_t m : out->matches) counted_listed |= m != 0;
  }
  out->whole = kept;
  return true;
}

const std::string* first_listed(const std::vector<std::string>& listing,
                                std::string_view name) {
  for (const std::string& entry : listing)
    if (host_equals_ignore_case(entry, name)) return &entry;
  return nullptr;
}

// The last step of a resolution: the entry found must be a regular file,
// and a link fails it with `link` set.
bool regular_entry(int root_fd, std::string_view entry, std::string* resolved, bool* link) {
  const std::string name(entry);
  struct stat st;
  if (fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    *link = true;
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  *resolved = name;
  return true;
}

// host_path_resolve of a listed counted name, from the counts: it
// resolves when it is the one entry of its name and a regular file.
bool resolve_counted(int root_fd, const RootListing& listing, size_t counted,
                     const std::string& entry, std::string* resolved, bool* link) {
  *link = false;
  resolved->clear();
  if (listing.matches[counted] != 1) return false;
  return regular_entry(root_fd, entry, resolved, link);
}

// The path as one name of the root, or empty when it is more (or nothing).
std::string_view root_name_of(std::string_view path) {
  while (path.size() > 1 && path[0] == '.' && (path[1] == '/' || path[1] == '\\'))
    path.remove_prefix(2);
  if (path == "." || path == ".." || path.find_first_of("/\\") != std::string_view::npos)
    return {};
  return path;
}

// host_path_resolve, with a name of the root looked up in the listing when
// it holds the whole folder: the name must match exactly one entry in any
// case.
bool resolve(int root_fd, const RootListing& root, std::string_view relative,
             std::string* resolved, bool* link) {
  const std::string_view name = root.whole ? root_name_of(relative) : std::string_view();
  if (name.empty()) return host_path_resolve(root_fd, relative, resolved, link);
  *link = false;
  resolved->clear();
  std::string_view match;
  size_t count = 0;
  auto consider = [&](std::string_view entry) {
    if (host_equals_ignore_case(entry, name) && ++count == 1) match = entry;
  };
  for (const std::string& entry : root.names) consider(entry);
  for (size_t at = 0; at < root.rest.size();) {
    const size_t end = root.rest.find('\0', at);
    consider(std::string_view(root.rest).substr(at, end - at));
    at = end + 1;
  }
  return count == 1 && regular_entry(root_fd, match, resolved, link);
}

// resolve, retried with the base name alone on a plain miss.
bool resolve_or_base_name(int root_fd, const RootListing& root, std::string_view relative,
                          std::string* resolved, bool* link) {
  if (resolve(root_fd, root, relative, resolved, link)) return true;
  const size_t slash = relative.find_last_of("/\\");
  if (*link || slash == std::string_view::npos || slash + 1 >= relative.size()) return false;
  return resolve(root_fd, root, relative.substr(slash + 1), resolved, link);
}

bool holds_recognised_key(const IniKeyMap& map) {
  for (std::string_view key : kRecognisedKeys)
    if (map.count(std::string(key))) return true;
  return false;
}

// Picks the game INI: the first name of the fixed list that resolves, else
// the first other ".ini" (byte order) that holds a recognised key.
IniSearch find_game_ini(int root_fd, const RootListing& root, std::string* ini) {
  const std::vector<std::string>& listing = root.names;
  for (size_t i = 0; i < std::size(kGameIniNames); ++i) {
    if (root.matches[i] == 0) continue;
    const std::string* entry = first_listed(listing, kGameIniNames[i]);
    if (!entry) continue;
    bool link = false;
    if (resolve_counted(root_fd, root, i, *entry, ini, &link)) return IniSearch::Found;
    if (link) return IniSearch::Refused;
  }
  std::vector<std::string> candidates;
  for (const uint32_t i : root.inis) {
    const std::string& entry = listing[i];
    const std::string lower = host_ascii_lower(entry);
    bool excluded = false;
    for (std::string_view ex : kExcludedFallbackInis) excluded |= lower == ex;
    if (!excluded) candidates.push_back(entry);
  }
  std::sort(candidates.begin(), candidates.end());
  std::string text;
  for (const std::string& c : candidates) {
    std::string resolved;
    bool link = false;
    if (!resolve(root_fd, root, c, &resolved, &link)) continue;
    if (!host_file_read_small(root_fd, resolved, kFallbackIniLimit, &text)) continue;
    IniEntryList entries;
    IniKeyMap map;
    if (!host_ini_parse(text, &entries, &map)) continue;
    if (holds_recognised_key(map)) {
      *ini = std::move(resolved);
      return IniSearch::Found;
    }
  }
  return IniSearch::NotFound;
}

const std::string* find_key(const IniKeyMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

std::string first_present(const IniKeyMap& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const std::string* v = find_key(map, k)) return *v;
  return {};
}

// Whether the value's leading integer ("+"/"-" and decimal digits) is not 0.
bool leading_integer_nonzero(std::string_view v) {
  size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
    if (v[i] != '0') return true;
  return false;
}

std::string base_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The INI stage once a game INI is chosen. Fills `out`; a refusal leaves
// the profile empty and detected false (config stays set).
void run_ini_stage(int root_fd, const RootListing& root, const std::string& ini,
                   const std::string& overlay, DetectionResult* out) {
  out->config = ini;

  if (host_equals_ignore_case(base_name_of(ini), "VADIZI.INI")) {
    out->detected = true;
    out->identity_paths.push_back(ini);
    std::string dll;
    bool link = false;
    if (resolve(root_fd, root, "LIBDATA.DLL", &dll, &link))
      out->identity_paths.push_back(dll);
    out->profile = "vadizi";
    return;
  }

  std::string text;
  IniEntryList entries;
  IniKeyMap main_map;
  if (!host_file_read_small(root_fd, ini, kGameIniLimit, &text) ||
      !host_ini_parse(text, &entries, &main_map))
    return;
  IniKeyMap merged = main_map;
  if (!overlay.empty()) {
    IniEntryList overlay_entries;
    if (!host_file_read_small(root_fd, overlay, kGameIniLimit, &text) ||
        !host_ini_parse(text, &overlay_entries, &merged))
      return;
    entries.insert(entries.end(), overlay_entries.begin(), overlay_entries.end());
  }

  std::string title1;
  if (const std::string* t = find_key(main_map, "CONFIG.TITLE"))
    title1 = *t;
  else if (host_equals_ignore_case(base_name_of(ini), "pallowyn.ini") ||
           host_equals_ignore_case(base_name_of(ini), "kzwin.ini"))
    title1 = kDefaultTitle;
  const std::string* merged_title = find_key(merged, "CONFIG.TITLE");
  const std::string title2 = merged_title ? *merged_title : title1;

  bool unsupported1 = false, unsupported2 = false;
  const std::string_view p1 = host_detect_profile_from_title(title1, &unsupported1);
  const std::string_view p2 = host_detect_profile_from_title(title2, &unsupported2);
  if (unsupported1 || unsupported2) return;
  if (!p1.empty() && !p2.empty() && p1 != p2) return;

  const bool startup_layout =
      find_key(main_map, "CONFIG.STARTUP") && find_key(main_map, "CONFIG.TREE");
  // A startup-layout INI belongs to the startup-layout profile alone.
  auto startup_profile = [](std::string_view p) {
    const ProfileRow* row = profile_find(p);
    return row && row->startup_layout;
  };
  if (startup_layout && ((!p1.empty() && !startup_profile(p1)) ||
                         (!p2.empty() && !startup_profile(p2))))
    return;

  const std::string bg = first_present(merged, {"ARC.ARCBGNAME", "FILE.ARCBGNAME", "FILE.BG"});
  const std::string mes = first_present(merged, {"ARC.ARCMESNAME", "FILE.ARCMESNAME", "FILE.MES"});

  std::string profile;
  if (startup_layout)
    profile = "brenn95";
  else if (host_ends_with_ignore_case(bg, "mmo.arc"))
    profile = "selvarinth-rkt";
  else if (host_ends_with_ignore_case(bg, "gcc.arc"))
    profile = (find_key(merged, "ARC.ARCMAMNAME") || find_key(merged, "3DCONFIG.TEXTYPE") ||
               find_key(merged, "OPTION.DIC"))
                  ? "sudrevik-sp"
                  : "morivanta2-sp";
  else if (!p1.empty())
    profile = p1;
  else if (!p2.empty())
    profile = p2;
  else if (host_ends_with_ignore_case(mes, "zmes.arc"))
    profile = "vexa-eng";
  else if (host_equals_ignore_case(base_name_of(ini), "KZ3ENG.INI") && title2.empty())
    profile = "vexa-eng";

  std::vector<std::string> identity{ini};
  if (!profile.empty()) {
    const ProfileRow* row = profile_find(profile);
    std::string start;
    if (row && row->startup_layout) {
      const std::string* s = find_key(merged, "CONFIG.STARTUP");
      start = s ? *s : "main.mes";
    } else {
      const std::string* s = find_key(merged, "CONFIG.STARTMES");
      if (!s) s = find_key(merged, "COMMON.STARTMES");
      start = s ? *s : "START.MES";
    }
    bool archived = row && row->mes_archived;
    std::string archive;
    for (const auto& [key, value] : entries) {
      if (key == "FILE.BARCMES" || key == "ARC.ISARCMES") {
        archived = leading_integer_nonzero(value);
      } else if (key == "FILE.ARCMESNAME" || key == "ARC.ARCMESNAME") {
        archive = value;
      } else if (key == "FILE.MES") {
        archive = value;
        archived = true;
      }
    }
    const std::string script =
        archived ? (archive.empty() ? std::string("MES.ARC") : archive) : start;
    // The startup layout looks its start script up even in an archived game.
    const std::string lookup =
        std::string(row ? row->script_folder : std::string_view()) +
        (row && row->startup_layout ? start : script);
    std::string found;
    bool link = false;
    if (resolve_or_base_name(root_fd, root, lookup, &found, &link))
      identity.push_back(found);
    else if (link)
      return;
    if (row && row->chs_extras && archived && host_equals_ignore_case(script, "MES.CHS")) {
      for (std::string_view extra : {"HOOK.INI", "MISC/data2.bin"}) {
        if (resolve(root_fd, root, extra, &found, &link))
          identity.push_back(found);
        else if (link)
          return;
      }
    }
  }
  if (!overlay.empty()) identity.push_back(overlay);
  out->detected = true;
  out->profile = std::move(profile);
  out->identity_paths = std::move(identity);
}

void detect(std::string_view root, DetectionResult* out) {
  if (!host_path_check(root, true, true)) return;
  const HostFd root_fd = host_open_directory(root);
  if (!root_fd.valid()) return;
  RootListing root_listing;
  if (!list_root(root_fd.get(), &root_listing)) return;
  const std::vector<std::string>& listing = root_listing.names;
  const std::vector<uint8_t>& types = root_listing.types;

  std::string ini;
  const IniSearch search = find_game_ini(root_fd.get(), root_listing, &ini);
  if (search == IniSearch::Refused) return;

  std::string overlay;
  if (root_listing.matches[kCountedNames - 1] != 0) {
    if (const std::string* entry = first_listed(listing, kOverlayName)) {
      bool link = false;
      if (!resolve_counted(root_fd.get(), root_listing, kCountedNames - 1, *entry, &overlay,
                           &link))
        return;
    }
  }

  if (search == IniSearch::Found) {
    run_ini_stage(root_fd.get(), root_listing, ini, overlay, out);
    return;
  }
  std::string profile = host_detect_by_file_set(root, root_fd.get(), listing, types, &out->config,
                                                &out->identity_paths);
  if (profile.empty()) return;
  out->detected = true;
  out->profile = std::move(profile);
}

void clear(DetectionResult* out) {
  out->profile.clear();
  out->detected = false;
  out->config.clear();
  out->identity_paths.clear();
}

}  // namespace

Error host_detect_game(std::string_view root, DetectionResult* out) noexcept {
  if (!out) return Error::InvalidArgument;
  clear(out);
  try {
    detect(root, out);
    return Error::None;
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  clear(out);
  return Error::OutOfMemory;
}

std::string host_detection_json(const DetectionResult& r) {
  std::string json = "{\"engine\":\"kz3\",\"detected\":";
  json += r.detected ? "true" : "false";
  json += ",\"profile\":\"";
  json += host_json_escape(r.profile);
  json += "\",\"config\":\"";
  json += host_json_escape(r.config);
  json += "\",\"identityPaths\":[";
  for (size_t i = 0; i < r.identity_paths.size(); ++i) {
    if (i) json += ',';
    json += '"';
    json += host_json_escape(r.identity_paths[i]);
    json += '"';
  }
  json += "]}";
  return json;
}

int32_t host_plugin_detect(const char* path, const void* unused, char* buffer,
                           size_t capacity) noexcept {
  (void)unused;
  if (!path || !buffer || capacity == 0) return -1;
  try {
    DetectionResult result;
    if (host_detect_game(path, &result) != Error::None) return -1;
    const std::string json = host_detection_json(result);
    if (json.size() >= capacity) {
      json.copy(buffer, capacity - 1);
      buffer[capacity - 1] = 0;
      return 1;
    }
    json.copy(buffer, json.size());
    buffer[json.size()] = 0;
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // namespace kz3
