// classic_setup.cpp: what the classic launch decides beside the machine: the
// TrueType font of the special runtimes, the line that reports what the
// launch found in the game's files, and the engine-state view of a running
// classic runtime.
#include <unistd.h>

#include <cstring>

#include "files/file.h"
#include "runtimes/classic/containers/classic_data.h"
#include "runtimes/classic/classic_hooks.h"
#include "runtimes/classic/classic_private.h"

namespace kz3 {
namespace {

// The order is the order of the search, and each entry is taken relative to the resource folder.
constexpr std::string_view kSetupFontFolders[] = {
    "fonts", "../fonts/translation", "../fonts/engine", "../translation", "../TranslationFonts"};
constexpr std::string_view kSetupSystemCjk = "/system/fonts/NotoSansCJK-Regular.ttc";
constexpr std::string_view kSetupDefaultFont = "/fonts/Kosugi-Regular.ttf";

// Indexed by the machine's kind, so the order must follow the kind numbers: 2 is the Korean
// edition here as it is in the font choice below (0x102).
constexpr const char* kSetupPlatforms[6] = {"pc98", "dos_jp", "dos_kr", "dos_tc", "fm_towns",
                                            "x68000"};
constexpr const char* kSetupDialects[3] = {"classic_kz3", "fenro_fen2", "lorn_quist"};

// The lengths are added up first, so the joined text needs one allocation and each part is copied
// once.
Result<OwnedBytes> setup_text(Allocator a, std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  Result<OwnedBytes> out = OwnedBytes::make(a, n, true);
  if (!out.ok()) return out;
  size_t at = 0;
  for (std::string_view p : parts) {
    std::memcpy(out.value.data() + at, p.data(), p.size());
    at += p.size();
  }
  return out;
}

// The first of the five font folders below the resource folder that holds
// the file; nothing (data() null) when none does.
Result<OwnedBytes> setup_find_font(Allocator a, std::string_view resources, std::string_view file) {
  for (std::string_view folder : kSetupFontFolders) {
    Result<OwnedBytes> path = setup_text(a, {resources, "/", folder, "/", file});
    if (!path.ok()) return path;
    if (classic_font_exists(path.value.text()) == Error::None) return path;
  }
  return OwnedBytes{};
}

}  // namespace

// Only an absolute path is accepted, so the answer does not depend on the process's working
// directory. With a relative resource folder the font search finds nothing.
Error classic_font_exists(std::string_view path) {
  if (path.empty() || path[0] != '/') return Error::InvalidPath;
  return file_exists_at(AT_FDCWD, path, F_OK);
}

// A translation font named by the session wins outright. Kinds 2 and 3 then look for their own CJK
// fonts and the system's. What is left gets the default font, whose path is returned without a
// look at whether the file exists.
Result<OwnedBytes> classic_select_fonts(Session& s) {
  const Allocator a = s.allocator;
  if (!s.translation_font_path.empty())
    return OwnedBytes::copy_of(a, s.translation_font_path.bytes(), true);
  const std::string_view resources = s.resource_dir.text();
  // The kind comes back with 0x100 added, so 0x102 and 0x103 are kinds 2 and 3, and 0 means the
  // profile has no classic kind.
  const uint16_t kind = classic_parse_profile(s.profile.text());
  const bool korean = kind == 0x102;
  if (korean || kind == 0x103) {
    for (std::string_view file :
         {korean ? std::string_view("NotoSansCJKkr-Regular.otf") : "NotoSansCJKtc-Regular.otf",
          std::string_view("NotoSansCJKsc-Regular.otf")}) {
      Result<OwnedBytes> found = setup_find_font(a, resources, file);
      // An error and a found path both end the search; only a good result with null data moves on
      // to the next file.
      if (!found.ok() || found.value.data()) return found;
    }
    if (classic_font_exists(kSetupSystemCjk) == Error::None) return setup_text(a, {kSetupSystemCjk});
  }
  return setup_text(a, {resources, kSetupDefaultFont});
}

void classic_setup_report(ClassicHost& h) {
  const ClassicMachine& m = *h.machine;
  const ClassicDataSet& d = *m.data;
  // The name is handled by its length throughout, as nothing here ends it with a zero; the format
  // below prints it with %.*s for that reason.
  const std::string_view start(m.start_name, m.start_length);
  classic_log_format(
      &h,
      "classic: platform=%s dialect=%s files=%u containers=%u members=%u archive=%u "
      "volumes=%u font=%u codepage=%u archivegame=%u start=%.*s",
      kSetupPlatforms[m.kind < 6 ? m.kind : 0],
      kSetupDialects[static_cast<uint8_t>(m.engine) % 3],
      static_cast<unsigned>(d.host_files.size()), static_cast<unsigned>(d.containers.size()),
      static_cast<unsigned>(d.members.size()),
      static_cast<unsigned>(d.archive_present ? d.archive.name_hashes.size() : 0),
      static_cast<unsigned>(d.volume_sets.size()), static_cast<unsigned>(m.text.font_kind),
      static_cast<unsigned>(m.text.code_page), static_cast<unsigned>(m.statement.archive_game),
      static_cast<int>(start.size()), start.data());
}

// The view lives in the host and is overwritten by the next call. Its name and flag pointers lead
// into the machine, so they are good only while the runtime is. Without a payload or a machine the
// answer is false and `out` is left as it was.
bool classic_state_view(const SpecialRuntime& rt, NativeStateView& out) {
  if (!rt.payload) return false;
  ClassicHost& h = classic_host_of(rt);
  if (!h.machine) return false;
  const ClassicMachine& m = *h.machine;
  ClassicStateView& v = h.state_view;
  // Starting from an empty view leaves steps and position at their defaults where the engine below
  // sets none; only the opcode loop reports a position.
  v = ClassicStateView{};
  v.screen_width = 640;
  v.screen_height = 400;
  v.music_open = h.sound.load(std::memory_order_acquire) != nullptr;
  std::memcpy(v.script_name, m.memory.bytes + 0xE000, sizeof v.script_name);
  v.long_name = m.start_name;
  v.long_name_length = m.start_length < kClassicNameMax ? m.start_length : kClassicNameMax;
  // Flags are packed two to a byte, the even one in the low half, as the expression operands read
  // them: flag 5 is the high half of byte 0xE022.
  v.flags = m.memory.bytes + 0xE020;
  v.dialect = static_cast<uint8_t>(m.engine);
  v.platform = m.kind;
  v.script_length = m.statement.loaded_size;
  v.bgm_name = m.statement.music_name;
  v.bgm_name_length =
      m.statement.music_length < kClassicNameMax ? m.statement.music_length : kClassicNameMax;
  switch (m.engine) {
    case ClassicEngineKind::Statement: v.steps = m.statement.statements; break;
    case ClassicEngineKind::OpcodeLoop:
      // The engine kind is decided before its interpreter state is made, so the pointer is tested
      // before the counters are read.
      if (m.opcode_loop) {
        v.steps = m.opcode_loop->step_count;
        v.position = m.opcode_loop->pc;
      }
      break;
    case ClassicEngineKind::ByteCommand:
      if (m.byte_command) v.steps = m.byte_command->step_count;
      break;
  }
  out = NativeStateView{};
  out.tag = static_cast<uint8_t>(RuntimeKind::Classic);
  out.classic = &v;
  return true;
}

}  // namespace kz3
