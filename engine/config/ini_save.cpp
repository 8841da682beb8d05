// config/ini_save.cpp: writes ivra's six settings back into the game's settings
// INI file. The old text is kept line for line with the six values
// rewritten; the result always lands in the save folder, replaced
// atomically, and the game folder's own file is never touched.
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "config/config.h"
#include "config/ini_save.h"
#include "core/buffer.h"
#include "files/file.h"

namespace kz3 {
namespace {

struct SettingKey {
  std::string_view section;
  std::string_view key;
};

constexpr SettingKey kKeys[6] = {
    {"VOLUME", "MUSIC"},  {"VOLUME", "VOICE"},     {"VOLUME", "EFFECT"},
    {"VOLUME", "SYSTEM"}, {"CONFIG", "bVOICEMES"}, {"CONFIG", "bMAPMOVIE"},
};

std::string_view strip(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kTempWriter = "kz3ini";

size_t settings_temp_name(void*, char* buf, size_t cap) {
  return atomic_temp_name(kTempWriter, buf, cap);
}

Error append_number(ByteBuffer& b, uint8_t v) {
  char digits[4];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(v));
  return b.append(std::string_view(digits, static_cast<size_t>(n)));
}

// The old text with the six keys rewritten in place and the missing ones
// appended, each under its own section header.
Error build_text(ByteBuffer& out, std::string_view old, const IvraSettings& values) {
  bool written[6] = {};
  std::string_view section;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t lf = old.find('\n', start);
    const std::string_view piece =
        old.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!first && out.push_back('\n') != Error::None) return Error::OutOfMemory;
    first = false;

    const std::string_view stripped = strip(piece, " \t\r");
    if (stripped.size() >= 2 && stripped.front() == '[' && stripped.back() == ']')
      section = stripped.substr(1, stripped.size() - 2);

    int row = -1;
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = strip(piece.substr(0, eq), " \t");
      for (int i = 0; i < 6; ++i) {
        if (ascii_equal_any_case(section, kKeys[i].section) &&
            ascii_equal_any_case(key, kKeys[i].key)) {
          row = i;
          break;
        }
      }
    }
    if (row < 0) {
      if (out.append(piece) != Error::None) return Error::OutOfMemory;
    } else {
      if (out.append(piece.substr(0, eq + 1)) != Error::None ||
          append_number(out, values[static_cast<size_t>(row)]) != Error::None)
        return Error::OutOfMemory;
      if (!piece.empty() && piece.back() == '\r' && out.push_back('\r') != Error::None)
        return Error::OutOfMemory;
      written[row] = true;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (size_t i = 0; i < 6; ++i) {
    if (written[i]) continue;
    if (out.append("\r\n[") != Error::None || out.append(kKeys[i].section) != Error::None ||
        out.append("]\r\n") != Error::None || out.append(kKeys[i].key) != Error::None ||
        out.push_back('=') != Error::None || append_number(out, values[i]) != Error::None ||
        out.append("\r\n") != Error::None)
      return Error::OutOfMemory;
  }
  return Error::None;
}

bool single_component(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == ':' || c == '\\' || c == 0) return false;
  return true;
}

}  // namespace

Error ini_save_rename_error(int err) { return error_from_errno(err, ErrnoUse::Rename); }

Error ini_save_settings(IniSaveContext& ctx, const IvraSettings& settings) {
  if (!ctx.options || !ctx.fac) return Error::AppPolicyNotBound;
  EngineOptions& o = *ctx.options;
  FileAccessContext& fac = *ctx.fac;

  const std::string_view name =
      ascii_equal_any_case(o.slot(ArchiveSlot::Mes).name.text(), "mes.chs") ? "KZ3WIN_CHS.INI"
                                                                             : "KZ3WIN.INI";
  Result<OwnedText> found = dir_find_any_case(ctx.allocator, AT_FDCWD, name);
  if (!found.ok()) return found.error;
  if (found.value.empty()) return Error::MissingIvraSettingsIni;

  Result<OwnedBytes> old = file_read(fac, found.value.text(), kIniFileMaxBytes);
  if (!old.ok()) return old.error;

  ByteBuffer text(ctx.allocator);
  if (Error e = build_text(text, old.value.text(), settings); e != Error::None) return e;

  // Only the save folder is ever written.
  if (!fac.confined) return Error::InvalidPath;
  std::string_view target = found.value.text();
  if (target.size() >= 2 && target.substr(0, 2) == "./") target.remove_prefix(2);
  if (!single_component(target)) return Error::InvalidPath;

  // A copy already in the save folder keeps its spelling, so that the
  // folder never holds two spellings of the file.
  Result<OwnedText> existing = dir_find_any_case(ctx.allocator, fac.root_dir, target);
  if (!existing.ok()) return existing.error;
  if (!existing.value.empty()) {
    const std::string_view t = existing.value.text();
    const size_t slash = t.rfind('/');
    target = slash == std::string_view::npos ? t : t.substr(slash + 1);
  }
  if (target.size() >= 4096) return Error::NameTooLong;

  ReplaceFailure why;
  atomic_remove_stale_temps(fac.root_dir, kTempWriter);
  Result<AtomicFile> tmp = AtomicFile::create(fac.root_dir, 0666, &why, settings_temp_name,
                                                nullptr, ctx.replace_ops);
  if (!tmp.ok()) return tmp.error;
  if (Error e = tmp.value.write_all(text.bytes(), &why); e != Error::None) {
    tmp.value.abort();
    return e;
  }
  const Error committed = tmp.value.commit(target, ReplacePolicy::Replace, &why);
  if (committed != Error::None && why.step != ReplaceStep::SyncDir) {
    tmp.value.abort();
    return why.step == ReplaceStep::Rename ? ini_save_rename_error(why.err) : committed;
  }
  // From the rename on the new settings are the file's: the options follow
  // them even when the folder could not be synced.
  o.music_volume = settings[0];
  o.voice_volume = settings[1];
  o.effect_volume = settings[2];
  o.se_volume = settings[3];
  o.ivra_voice_mes = settings[4];
  o.ivra_map_movie = settings[5];
  return committed;
}

}  // namespace kz3
