// plugin/detect/ini.cpp: the detector's INI reader. Only two conditions fail a file (a
// NUL byte, a line over 199 bytes); malformed lines are skipped, since the
// games' own files are hand-edited and the detector must still see the keys
// that matter.
#include "plugin/detect/ini.h"

#include "plugin/host_text.h"

namespace kz3 {

namespace {

void store(std::string_view section, std::string_view key, std::string value,
           IniEntryList* entries, IniKeyMap* map) {
  std::string full;
  full.reserve(section.size() + 1 + key.size());
  full += section;
  full += '.';
  full += key;
  entries->emplace_back(full, value);
  (*map)[std::move(full)] = std::move(value);
}

}  // namespace

bool host_ini_parse(std::string_view text, IniEntryList* entries, IniKeyMap* map) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::string section;
  std::string key;
  size_t start = 0;
  bool first = true;
  while (true) {
    const size_t lf = text.find('\n', start);
    std::string_view line = text.substr(
        start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first && line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF")
      line.remove_prefix(3);
    first = false;
    if (line.size() > kHostIniMaxLine) return false;

    std::string content = host_trim(line);
    if (!content.empty() && content[0] != '#' && content[0] != ';') {
      for (size_t i = 1; i < content.size(); ++i) {
        if (content[i] == ';' && host_is_space(static_cast<unsigned char>(content[i - 1]))) {
          content = host_trim(std::string_view(content).substr(0, i));
          break;
        }
      }
      if (!line.empty() && host_is_space(static_cast<unsigned char>(line[0])) &&
          !key.empty()) {
        // An indented line continues the last key: its whole content
        // becomes that key's value.
        store(section, key, content, entries, map);
      } else if (content[0] == '[') {
        const size_t close = content.find(']');
        if (close != std::string::npos) {
          section = host_ascii_upper(std::string_view(content).substr(1, close - 1));
          key.clear();
        }
      } else {
        const size_t sep = content.find_first_of(":=");
        if (sep != std::string::npos) {
          key = host_ascii_upper(host_trim(std::string_view(content).substr(0, sep)));
          store(section, key, host_trim(std::string_view(content).substr(sep + 1)),
                entries, map);
        }
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return true;
}

}  // namespace kz3
