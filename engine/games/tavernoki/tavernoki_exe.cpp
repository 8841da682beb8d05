// games/tavernoki/tavernoki_exe.cpp: the variant record's set-up, the game
// executable's image read by virtual address (loaded once, only the edition
// of the expected digest), and the "msg" and "sound" settings of the
// executable's KZ3WIN.INI. Every file is read through the confined file
// layer, so a name that leaves the game folder counts as a missing file.
#include "games/tavernoki/tavernoki.h"

#include <cerrno>
#include <cstring>

#include "config/ini_keys.h"
#include "core/ini.h"
#include "text/translation.h"

namespace kz3 {
namespace {

// Serves constants out of the game executable and two settings out of an INI file in the same
// folder. tavernoki_variant_init must run first, because it stores the name and digest that later
// reads depend on. The first image read checks the digest, builds v.image and sets v.loaded; later
// reads only check the range, until tavernoki_variant_release clears both. The INI is opened anew
// for each query, and the message query then compares its value with two strings fetched through
// the same image read.
constexpr uint32_t kImageBase = 0x400000;
constexpr size_t kExeMaxBytes = size_t{8} << 20;
constexpr size_t kIniMaxBytes = size_t{1} << 20;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file the confined layer refuses or does not find.
bool missing(const FileAccessContext& f, Error e) {
  // NativeFailure alone is too broad, so errno decides: ENOENT and ENOTDIR count as missing, while
  // a denied permission stays an error. Ask straight after the failed read, before last_errno can
  // change.
  return e == Error::FileNotFound || e == Error::InvalidPath ||
         (e == Error::NativeFailure && (f.last_errno == ENOENT || f.last_errno == ENOTDIR));
}

std::string_view exe_name(const TavernokiVariant& v) {
  return {v.exe_name, static_cast<size_t>(v.exe_name_length)};
}

}  // namespace

// Takes exactly 64 digits of either case, high half first: "a7" gives 10 << 4 | 7 = 0xA7. A bad
// digit stops it with earlier bytes already written, so out counts only when the answer is true.
bool tavernoki_digest_parse(std::string_view hex, uint8_t out[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

Error tavernoki_variant_init(TavernokiVariant& v, std::string_view name,
                             std::string_view digest_hex) {
  if (name.empty()) name = "KZ3WIN.EXE";
  // The name must leave room for its NUL. A longer one returns before v is touched.
  if (name.size() >= sizeof v.exe_name) return Error::InvalidPath;
  std::memcpy(v.exe_name, name.data(), name.size());
  v.exe_name[name.size()] = 0;
  v.exe_name_length = name.size();
  if (digest_hex.empty()) digest_hex = kTavernokiExeDigest;
  // A malformed digest is not reported here; has_digest becomes 0 and the first image read answers
  // UnsupportedTavernokiExecutable.
  v.has_digest = tavernoki_digest_parse(digest_hex, v.digest) ? 1 : 0;
  v.image = PeImage{};
  v.loaded = 0;
  tavernoki_map_init(v.map);
  return Error::None;
}

void tavernoki_variant_release(TavernokiVariant& v) {
  v.image = PeImage{};
  v.loaded = 0;
}

// "game/KZ3WIN.EXE" gives "game", a bare name gives "." and "/KZ3WIN.EXE" gives "/". Trailing
// slashes go first, so "a/b/" gives "a". The answer can be a view into name and must not outlive
// it.
std::string_view tavernoki_settings_dir(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The span points into v.image, so it ends with the next release or init. A failed load leaves
// loaded at 0, and the next call reads the file again.
Result<std::span<const uint8_t>> tavernoki_exe_image_read(TavernokiVariant& v, uint32_t address,
                                                          uint64_t count) {
  if (!v.loaded) {
    if (!v.files) return Error::MissingTavernokiOriginalServices;
    auto file = file_read(*v.files, exe_name(v), kExeMaxBytes);
    if (!file.ok()) return missing(*v.files, file.error) ? Error::FileNotFound : file.error;
    uint8_t digest[32];
    sha256(file.value.bytes(), digest);
    if (!v.has_digest || std::memcmp(digest, v.digest, 32) != 0)
      return Error::UnsupportedTavernokiExecutable;
    auto image = exe_load_pe_image(v.allocator, file.value.bytes());
    if (!image.ok()) return image.error;
    v.image = std::move(image.value);
    v.loaded = 1;
  }
  if (address < kImageBase) return Error::InvalidTavernokiConstant;
  // Address 0x45CD70, for example, becomes offset 0x5CD70. A count of 0 exactly at the image's end
  // is accepted.
  const uint64_t offset = address - kImageBase;
  const uint64_t size = v.image.image.size();
  // In 64 bits: offset + count never wraps past the image.
  if (offset > size || count > size - offset) return Error::EndOfBuffer;
  const uint8_t* valid = v.image.valid.data();
  // The per-byte marks count only when they cover the whole image; then one unmarked byte refuses
  // the whole range.
  if (valid && v.image.valid.size() >= size) {
    for (uint64_t i = 0; i < count; ++i)
      if (!valid[offset + i]) return Error::UninitializedImageRead;
  }
  return std::span<const uint8_t>(v.image.image.data() + offset, static_cast<size_t>(count));
}

namespace {

// The settings file, or an empty answer when it is missing (or refused).
Result<OwnedBytes> read_settings(TavernokiVariant& v, bool* found) {
  *found = false;
  if (!v.files) return Error::MissingTavernokiOriginalServices;
  const std::string_view dir = tavernoki_settings_dir(exe_name(v));
  // The folder fits in the size of exe_name, and a slash plus the ten name bytes add at most 11,
  // so 16 spare bytes suffice. No NUL is written; the length travels in the view.
  char path[sizeof v.exe_name + 16];
  const size_t n = dir.size();
  std::memcpy(path, dir.data(), n);
  size_t at = n;
  if (n > 0 && path[n - 1] != '/') path[at++] = '/';
  std::memcpy(path + at, "KZ3WIN.INI", 10);
  at += 10;
  auto file = file_read(*v.files, {path, at}, kIniMaxBytes);
  if (!file.ok()) {
    if (missing(*v.files, file.error)) return OwnedBytes{};
    return file.error;
  }
  *found = true;
  return std::move(file.value);
}

Error parse_settings(const OwnedBytes& file, IniHandler handler, void* ctx) {
  std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const IniParseResult r = ini_parse_text(text, handler, ctx);
  if (r.error != Error::None) return r.error;
  return r.first_error_line != 0 ? Error::InvalidTavernokiIni : Error::None;
}

// The bytes of a 32-byte block before its NUL.
Result<std::string_view> exe_string(TavernokiVariant& v, uint32_t address) {
  // All 32 bytes must be readable, even when the string is shorter.
  auto block = tavernoki_exe_image_read(v, address, 32);
  if (!block.ok()) return block.error;
  const void* nul = std::memchr(block.value.data(), 0, 32);
  if (!nul) return Error::InvalidTavernokiConstant;
  const auto* p = reinterpret_cast<const char*>(block.value.data());
  return std::string_view(p, static_cast<size_t>(static_cast<const char*>(nul) - p));
}

}  // namespace

Result<uint8_t> tavernoki_ini_read_messages(TavernokiVariant& v) {
  bool found = false;
  auto file = read_settings(v, &found);
  if (!file.ok()) return file.error;
  IniConfigMsg msg;
  if (found) {
    if (Error e = parse_settings(file.value, ini_read_config_msg, &msg); e != Error::None)
      return e;
  }
  // Without a settings file msg keeps its defaults and is still compared, so this query needs the
  // executable either way.
  const std::string_view value(msg.text, static_cast<size_t>(msg.length));
  auto first = exe_string(v, tkva::MsgFirst);
  if (!first.ok()) return first.error;
  auto second = exe_string(v, tkva::MsgSecond);
  if (!second.ok()) return second.error;
  return static_cast<uint8_t>(value == first.value || value == second.value);
}

Result<uint8_t> tavernoki_ini_read_sound(TavernokiVariant& v) {
  bool found = false;
  auto file = read_settings(v, &found);
  if (!file.ok()) return file.error;
  // The 1 stands when the file is missing. This query never reads the executable.
  uint8_t flag = 1;
  if (found) {
    if (Error e = parse_settings(file.value, ini_read_config_sound, &flag); e != Error::None)
      return e;
  }
  return flag;
}

}  // namespace kz3
