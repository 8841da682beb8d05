// fonts.h: real fonts for the text tests, found at test time and copied
// under the set-up's names into a temporary resource folder. A missing font
// fails the test and names the Debian package that brings it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_tree.h"

namespace kz3::testing {

struct SystemFont {
  const char* file;
  const char* package;
};
inline constexpr SystemFont kDejaVuSansMono = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"};
inline constexpr SystemFont kDejaVuSans = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                           "fonts-dejavu-core"};
inline constexpr SystemFont kIpaGothic = {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                                          "fonts-ipafont-gothic"};

// res/fonts/ with the set-up's file names: DotGothic16 is DejaVu Sans Mono,
// Kosugi is DejaVu Sans, NotoSansJP-Thin is IPA Gothic, wine_tahoma is
// DejaVu Sans; the fallback NotoSansCJKsc is IPA Gothic.
class FontFolder {
 public:
  FontFolder() : root_(make_temp_folder("kz3-fonts-")) {
    std::filesystem::create_directories(root_ + "/fonts");
    ok_ = copy(kDejaVuSansMono, "DotGothic16-Regular.ttf") &&
          copy(kDejaVuSans, "Kosugi-Regular.ttf") &&
          copy(kIpaGothic, "NotoSansJP-Thin.ttf") && copy(kDejaVuSans, "wine_tahoma.ttf") &&
          copy(kIpaGothic, "NotoSansCJKsc-Regular.otf");
  }
  ~FontFolder() { remove_tree(root_); }
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;

  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  std::string font(const char* name) const { return root_ + "/fonts/" + name; }

 private:
  bool copy(const SystemFont& f, const char* name) {
    std::error_code ec;
    if (!std::filesystem::exists(f.file)) {
      ADD_FAILURE() << "font " << f.file << " is missing: install the package " << f.package;
      return false;
    }
    std::filesystem::copy_file(f.file, root_ + "/fonts/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
  }
  std::string root_;
  bool ok_ = false;
};

}  // namespace kz3::testing
