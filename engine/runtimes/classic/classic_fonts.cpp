// runtimes/classic/classic_fonts.cpp: the TrueType font the special runtimes
// draw their text with when the Session names none: the Session's
// translation font, else for the Korean and Traditional Chinese DOS
// editions a CJK font of their script found beside the resource folder (or
// the system's collection), else Kosugi in the resource folder's fonts.
#include <fcntl.h>
#include <unistd.h>

#include "core/buffer.h"
#include "files/file.h"
#include "runtimes/classic/classic_special.h"

namespace kz3 {
namespace {

constexpr std::string_view kCjkFolders[] = {"fonts", "../fonts/translation", "../fonts/engine",
                                            "../translation", "../TranslationFonts"};
constexpr std::string_view kCjkSimplified = "NotoSansCJKsc-Regular.otf";
constexpr std::string_view kSystemCjk = "/system/fonts/NotoSansCJK-Regular.ttc";
constexpr std::string_view kDefaultFont = "/fonts/Kosugi-Regular.ttf";

Result<OwnedBytes> joined_path(Allocator a, std::initializer_list<std::string_view> parts) {
  ByteBuffer b(a);
  for (std::string_view p : parts) KZ3_TRY(b.append(p));
  return b.release_with_nul();
}

bool exists(const OwnedBytes& path) {
  return file_exists_at(AT_FDCWD, path.text(), F_OK) == Error::None;
}

}  // namespace

Result<OwnedBytes> classic_select_fonts(Session& s) {
  const Allocator a = s.allocator;
  if (!s.translation_font_path.empty())
    return OwnedBytes::copy_of(a, s.translation_font_path.bytes(), true);
  const std::string_view resources = s.resource_dir.text();
  const std::string_view profile = s.profile.text();
  const bool korean = profile == "classic-dos-kr";
  if (korean || profile == "classic-dos-tc") {
    const std::string_view own = korean ? "NotoSansCJKkr-Regular.otf" : "NotoSansCJKtc-Regular.otf";
    for (std::string_view file : {own, kCjkSimplified}) {
      for (std::string_view folder : kCjkFolders) {
        Result<OwnedBytes> path = joined_path(a, {resources, "/", folder, "/", file});
        if (!path.ok()) return path.error;
        if (exists(path.value)) return path;
      }
    }
    Result<OwnedBytes> system = joined_path(a, {kSystemCjk});
    if (!system.ok()) return system.error;
    if (exists(system.value)) return system;
  }
  return joined_path(a, {resources, kDefaultFont});
}

}  // namespace kz3
