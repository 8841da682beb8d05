// runtime/engine_fonts.cpp: the font choice of the Engine's set-up: configured font,
// the Chinese font set or the resource folder's three fonts, and up to four
// fallbacks without duplicates, each only when its file exists.
#include "runtime/engine_fonts.h"

#include <cstring>

#include "core/ascii.h"

namespace kz3 {
namespace {

constexpr std::string_view kCjk = "NotoSansCJKsc-Regular.otf";
constexpr std::string_view kSystemCjk = "/system/fonts/NotoSansCJK-Regular.ttc";
constexpr std::string_view kSystemArabic = "/system/fonts/NotoNaskhArabic-Regular.ttf";

// Fails once the text and its terminator no longer fit. With n at 4090, a 5-byte part is taken and
// the NUL lands on byte 4095, the last one; a 6-byte part is refused. So n stays below
// kFontPlanPath and the subtraction can't wrap. After a failure `out` may hold earlier parts with
// no terminator, so callers must not read it.
bool join(char (&out)[kFontPlanPath], std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) {
    if (p.size() >= kFontPlanPath - n) return false;
    std::memcpy(out + n, p.data(), p.size());
    n += p.size();
  }
  out[n] = '\0';
  return true;
}

// The resource folder's parent: "../x" taken from it resolves to parent + "/x".
std::string_view parent_of(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const size_t slash = dir.rfind('/');
  // "/data/res" gives "/data" and a bare "res" gives ".". For "/res" the answer is empty, so that
  // adding "/x" yields "/x" and not "//x".
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string_view("") : dir.substr(0, slash);
}

bool exists(const FontPlanInput& in, const char* path) {
  // Without a callback no file counts as present: the fallback list stays empty and the Chinese
  // choice ends at the system font.
  return in.exists && in.exists(in.ctx, path);
}

std::string_view base_name(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The first paths offered win: a full list drops later ones silently. Duplicates are found by
// exact text, so two spellings of one file both stay.
void add_fallback(FontPlan& plan, const char* path) {
  if (plan.fallback_count >= kFontPlanFallbacks) return;
  for (size_t i = 0; i < plan.fallback_count; ++i)
    if (std::strcmp(plan.fallbacks[i], path) == 0) return;
  std::strcpy(plan.fallbacks[plan.fallback_count++], path);
}

}  // namespace

Error font_plan_make(const FontPlanInput& in, FontPlan* out) {
  FontPlan& plan = *out;
  // Clears what an earlier call left. On an error return the plan may be partly filled.
  plan = FontPlan{};
  const std::string_view res = in.resource_dir;
  if (!in.font_path.empty()) {
    const bool gothic = ascii_equal_any_case(base_name(in.font_path), "msgothic.ttc");
    for (int r = 0; r < 3; ++r) {
      FontRole& role = plan.roles[r];
      role.kind = FontRoleKind::Path;
      if (!join(role.path, {in.font_path})) return Error::NameTooLong;
      // A configured face index applies to all three roles. Without one, only role 2 of
      // msgothic.ttc takes face 1.
      if (in.font_face >= 0) role.face = static_cast<uint32_t>(in.font_face);
      else role.face = (r == 2 && gothic) ? 1 : 0;
    }
  } else if (in.chinese) {
    char found[kFontPlanPath] = {};
    bool have = false;
    for (std::string_view folder : {std::string_view("fonts"), std::string_view("../fonts/translation"),
                                    std::string_view("../fonts/engine")}) {
      char candidate[kFontPlanPath];
      const bool up = folder.substr(0, 3) == "../";
      // For "/data/res", "../fonts/engine" becomes "/data/fonts/engine/" plus the file name. A
      // candidate that is too long is skipped, not reported.
      const bool ok = up ? join(candidate, {parent_of(res), "/", folder.substr(3), "/", kCjk})
                         : join(candidate, {res, "/", folder, "/", kCjk});
      if (ok && exists(in, candidate)) {
        std::strcpy(found, candidate);
        have = true;
        break;
      }
    }
    // The system font is the last resort and is taken without an existence check.
    if (!have && !join(found, {kSystemCjk})) return Error::NameTooLong;
    for (int r = 0; r < 3; ++r) {
      FontRole& role = plan.roles[r];
      if (in.host_font[r]) {
        // The path stays empty here, as the bytes are found by role index.
        role.kind = FontRoleKind::Memory;
      } else {
        role.kind = FontRoleKind::Path;
        std::strcpy(role.path, found);
      }
    }
  } else {
    static constexpr std::string_view kNames[3] = {"DotGothic16-Regular.ttf",
                                                   "Kosugi-Regular.ttf", "NotoSansJP-Thin.ttf"};
    for (int r = 0; r < 3; ++r) {
      plan.roles[r].kind = FontRoleKind::ResourceFile;
      if (!join(plan.roles[r].path, {kNames[r]})) return Error::NameTooLong;
    }
  }

  char p[kFontPlanPath];
  // Eight candidates compete for four slots, so the order of these steps is the priority. An
  // overlong path is passed over here without failing the plan.
  if (!in.translation_font_path.empty() && join(p, {in.translation_font_path}) && exists(in, p))
    add_fallback(plan, p);
  for (std::string_view name : {std::string_view("Kosugi-Regular.ttf"),
                                std::string_view("DotGothic16-Regular.ttf"), kCjk})
    if (join(p, {res, "/fonts/", name}) && exists(in, p)) add_fallback(plan, p);
  if (join(p, {parent_of(res), "/fonts/translation/", kCjk}) && exists(in, p)) add_fallback(plan, p);
  if (join(p, {parent_of(res), "/fonts/engine/", kCjk}) && exists(in, p)) add_fallback(plan, p);
  for (std::string_view sys : {kSystemCjk, kSystemArabic})
    if (join(p, {sys}) && exists(in, p)) add_fallback(plan, p);
  return Error::None;
}

}  // namespace kz3
