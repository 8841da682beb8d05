// The special runtimes' font choice when the Session names no font: its
// translation font, the CJK fonts of the Korean and Traditional Chinese DOS
// editions beside the resource folder, else Kosugi in the resource folder.
#include <sys/stat.h>

#include <memory>

#include "runtimes/classic/classic_hooks.h"
#include "special_fixture.h"
#include "support/file_tree.h"

namespace kz3::special_test {
namespace {

OwnedBytes owned(std::string_view s) {
  Result<OwnedBytes> r =
      OwnedBytes::copy_of({}, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}, true);
  EXPECT_TRUE(r.ok());
  return std::move(r.value);
}

std::string choose(Session& s) {
  Result<OwnedBytes> r = classic_select_fonts(s);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value.data()[r.value.size()], 0);  // NUL-terminated
  return std::string(r.value.text());
}

TEST(SpecialFonts, TheChoiceWhenTheSessionNamesNoFont) {
  const std::string root = kz3::testing::make_temp_folder("kz3-fonts-");
  const std::string res = root + "/res";
  for (const char* d : {"/res", "/res/fonts", "/fonts", "/fonts/engine", "/TranslationFonts"})
    mkdir((root + d).c_str(), 0755);
  auto s = std::make_unique<Session>();
  s->resource_dir = owned(res);
  s->profile = owned("selvarinth-2021");
  EXPECT_EQ(choose(*s), res + "/fonts/Kosugi-Regular.ttf");  // not checked for

  // The Korean edition: its own script's font first, in folder order.
  s->profile = owned("classic-dos-kr");
  EXPECT_EQ(choose(*s), res + "/fonts/Kosugi-Regular.ttf");
  kz3::testing::write_file(root + "/TranslationFonts/NotoSansCJKsc-Regular.otf", "f");
  EXPECT_EQ(choose(*s), res + "/../TranslationFonts/NotoSansCJKsc-Regular.otf");
  kz3::testing::write_file(root + "/fonts/engine/NotoSansCJKkr-Regular.otf", "f");
  EXPECT_EQ(choose(*s), res + "/../fonts/engine/NotoSansCJKkr-Regular.otf");
  s->profile = owned("classic-dos-tc");
  EXPECT_EQ(choose(*s), res + "/../TranslationFonts/NotoSansCJKsc-Regular.otf");
  s->profile = owned("classic-dos");
  EXPECT_EQ(choose(*s), res + "/fonts/Kosugi-Regular.ttf");

  // The translation font wins over everything.
  s->translation_font_path = owned("/fonts/translation.ttf");
  EXPECT_EQ(choose(*s), "/fonts/translation.ttf");
  kz3::testing::remove_tree(root);
}

// Every kind's row but brenn95's chooses with the classic runtime's choice,
// the kinds without classic services too; brenn95 chooses its own fonts
// when it is created (its primary and fallback beside the resource folder).
TEST(SpecialFonts, EveryRowTakesTheClassicChoice) {
  auto s = std::make_unique<Session>();
  s->resource_dir = owned("/res");
  s->profile = owned("selvarinth-2021");
  EXPECT_EQ(special_runtime_row(ProfileRuntime::NativeAssembly).select_fonts, nullptr);
  for (ProfileRuntime r : {ProfileRuntime::NativeTactics, ProfileRuntime::LegacyPlatform,
                           ProfileRuntime::Selvarinth2021}) {
    const SpecialRuntimeRow& row = special_runtime_row(r);
    ASSERT_NE(row.select_fonts, nullptr);
    Result<OwnedBytes> path = row.select_fonts(row, *s);
    ASSERT_TRUE(path.ok()) << static_cast<int>(r);
    EXPECT_EQ(std::string(path.value.text()), "/res/fonts/Kosugi-Regular.ttf");
  }
}

}  // namespace
}  // namespace kz3::special_test
