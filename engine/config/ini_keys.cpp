// config/ini_keys.cpp: the meaning of the keys of the games' INI files and of
// KZ3SDL2.INI. One table holds every (section, key) the engine knows, in
// the order the rules are tried; several generations of the games' files
// name the same setting differently, so one field may have several rows.
#include <cstring>

#include "core/ascii.h"
#include "config/config.h"
#include "rows/game_descriptor.h"
#include "config/ini_keys.h"
#include "config/controller_settings.h"

namespace kz3 {
namespace {

// Applies one INI entry to an EngineOptions: the first table row whose section and key match says,
// through its kind, how the value is stored. ini_dispatch_key tries kIvraRows when ivra is
// selected, then kRows, and hands the hit to apply; an entry without a row goes to the diagnostic
// hook. The choice of tables depends on the games and title already in the options, so earlier
// entries can change how later ones are read. The two ini_read_config callbacks bypass the tables
// and each pick a single value from the config section.
enum class Match : uint8_t { Exact, AnyCase };

// Tells apply how to convert the value and which of the Row members flag, i32, text or index names
// the destination.
enum class Kind : uint8_t {
  Flag,      // 1 when the low 32 bits of the integer are not 0
  Int,       // the low 32 bits as i32
  Text,      // an owned copy
  Title,     // an owned copy, converted to UTF-8
  SlotFlag,  // the archive slot's enabled flag
  SlotName,  // the archive slot's name
  SlotText,  // the archive slot's name, and the slot enabled
  Ignore,    // accepted, changes nothing
  TransitionSpeed,
  MsgSkipDelay,
  DeadZone,
  CursorSpeed,
  LeftStick,
  RightStick,
  Binding,  // button_bindings[index] and its set flag
};

using Flag8 = uint8_t EngineOptions::*;
using Int32 = int32_t EngineOptions::*;
using TextField = OwnedText EngineOptions::*;

// One rule of the dispatcher. Only the member that the kind needs is filled, and apply uses the
// member pointer without a null check, so a row has to come from the helper that fits its kind.
struct Row {
  std::string_view section;
  Match section_match;
  std::string_view key;
  Match key_match;
  Kind kind;
  Flag8 flag = nullptr;
  Int32 i32 = nullptr;
  TextField text = nullptr;
  // An ArchiveSlot or a ControllerButton number, depending on kind; apply uses it directly as an
  // array index.
  uint8_t index = 0;
};

// In the tables a bare X or A is a comparison mode, while B::X and B::A are controller buttons.
constexpr Match X = Match::Exact;
constexpr Match A = Match::AnyCase;

constexpr Row flag(std::string_view s, Match sm, std::string_view k, Match km,
                   Flag8 f) {
  Row r{s, sm, k, km, Kind::Flag};
  r.flag = f;
  return r;
}
constexpr Row int32(std::string_view s, Match sm, std::string_view k, Match km,
                    Int32 f) {
  Row r{s, sm, k, km, Kind::Int};
  r.i32 = f;
  return r;
}
// The kind defaults to a plain copy; the TITLE row passes Kind::Title to have Shift-JIS text
// converted.
constexpr Row text(std::string_view s, Match sm, std::string_view k, Match km,
                   TextField f, Kind kind = Kind::Text) {
  Row r{s, sm, k, km, kind};
  r.text = f;
  return r;
}
// The kind must be SlotFlag, SlotName or SlotText, the ones for which apply takes index as an
// archive slot.
constexpr Row slot(std::string_view s, Match sm, std::string_view k, Match km,
                   Kind kind, ArchiveSlot a) {
  Row r{s, sm, k, km, kind};
  r.index = static_cast<uint8_t>(a);
  return r;
}
// For kinds whose destination is fixed inside apply, so the row carries no member pointer. Section
// and key are compared exactly.
constexpr Row own(std::string_view s, std::string_view k, Kind kind) {
  return Row{s, X, k, X, kind};
}
// Gives a known but unused key a row, so that it counts as handled and does not reach the
// unknown-value diagnostic.
constexpr Row ignore(std::string_view s, std::string_view k) {
  return Row{s, X, k, X, Kind::Ignore};
}
constexpr Row binding(std::string_view k, ControllerButton b) {
  Row r{"CONTROLLER", X, k, X, Kind::Binding};
  r.index = static_cast<uint8_t>(b);
  return r;
}

using E = EngineOptions;
using S = ArchiveSlot;
using B = ControllerButton;

// Tried first, and only while ivra is the game.
constexpr Row kIvraRows[] = {
    flag("config", A, "bvoicemes", A, &E::ivra_voice_mes),
    flag("config", A, "bmapmovie", A, &E::ivra_map_movie),
    flag("config", A, "bmovie", A, &E::ivra_movie),
    flag("config", A, "bhell", A, &E::ivra_hell),
    flag("config", A, "bflip", A, &E::ivra_flip),
    flag("config", A, "bscal", A, &E::ivra_scale),
    int32("volume", A, "system", A, &E::se_volume),
};

// The first matching row wins, and the case rules differ from row to row: [arc] ArcBgName matches,
// but [arc] ArcMusicName does not, because that row wants its section exactly as "ARC". Where
// several rows share a field, the entry dispatched last stays: [Music] Volume and [ENV] VOLUMEBGM
// both store music_volume.
constexpr Row kRows[] = {
    slot("ARC", A, "isarcmes", A, Kind::SlotFlag, S::Mes),
    slot("ARC", A, "arcmesname", A, Kind::SlotName, S::Mes),
    slot("ARC", A, "isarcdata", A, Kind::SlotFlag, S::Data),
    slot("ARC", A, "arcdataname", A, Kind::SlotName, S::Data),
    slot("ARC", A, "isarcbg", A, Kind::SlotFlag, S::Bg),
    slot("ARC", A, "ArcBgName", X, Kind::SlotName, S::Bg),
    slot("ARC", A, "IsArcMusic", X, Kind::SlotFlag, S::Bgm),

    text("common", A, "startmes", A, &E::start_mes),
    flag("common", A, "mestype", A, &E::mes_type),
    flag("common", A, "datatype", A, &E::data_type),
    flag("common", A, "bgtype", A, &E::bg_type),

    slot("ARC", X, "ArcMusicName", X, Kind::SlotName, S::Bgm),
    slot("ARC", X, "IsArcEffect", X, Kind::SlotFlag, S::Effect),
    slot("ARC", X, "ArcEffectName", X, Kind::SlotName, S::Effect),
    slot("ARC", X, "IsArcVoice", X, Kind::SlotFlag, S::Voice),
    slot("ARC", X, "ArcVoiceName", X, Kind::SlotName, S::Voice),

    text("FILE", X, "StdCDDrive", X, &E::cd_drive),
    ignore("FILE", "IsVrCDRom"),

    ignore("Font", "Mode"),
    ignore("Font", "Face"),
    ignore("DirectDraw", "HellMode"),
    ignore("DirectSound", "PlayMode"),
    ignore("Msg", "IsOneMes"),
    ignore("Msg", "IsAutoMes"),
    ignore("Msg", "AutoMesSpeed"),

    flag("Music", X, "IsMusic", X, &E::music_on),
    int32("Music", X, "Volume", X, &E::music_volume),
    flag("Effect", X, "IsEffect", X, &E::effect_on),
    int32("Effect", X, "Volume", X, &E::effect_volume),
    ignore("DispEffect", "IsPlay"),

    int32("VOLUME", X, "SYSTEM", X, &E::se_volume),

    text("CONFIG", X, "TITLE", X, &E::title, Kind::Title),
    text("CONFIG", X, "STARTMES", X, &E::start_mes),
    flag("CONFIG", X, "VOICE", X, &E::config_voice),
    flag("CONFIG", X, "SOUND", X, &E::config_sound),
    flag("CONFIG", X, "MUSIC", X, &E::config_music),
    flag("CONFIG", X, "EFFECT", X, &E::config_effect),
    flag("CONFIG", X, "SCREEN", X, &E::config_screen),
    flag("CONFIG", X, "bNOTIFY", X, &E::notify),
    ignore("CONFIG", "DUNGEON"),
    ignore("CONFIG", "bDEBUG"),

    slot("FILE", X, "bARCBG", X, Kind::SlotFlag, S::Bg),
    slot("FILE", X, "bARCMES", X, Kind::SlotFlag, S::Mes),
    slot("FILE", X, "bARCBGM", X, Kind::SlotFlag, S::Bgm),
    slot("FILE", X, "bARCVOICE", X, Kind::SlotFlag, S::Voice),
    slot("FILE", X, "bARCVOICESUB", X, Kind::SlotFlag, S::VoiceSub),
    slot("FILE", X, "bARCEFFECT", X, Kind::SlotFlag, S::Effect),
    slot("FILE", X, "bARCDATA", X, Kind::SlotFlag, S::Data),
    slot("FILE", X, "bARCPRIV", X, Kind::SlotFlag, S::Priv),
    slot("FILE", X, "ARCBGNAME", X, Kind::SlotName, S::Bg),
    slot("FILE", X, "ARCMESNAME", X, Kind::SlotName, S::Mes),
    slot("FILE", X, "ARCBGMNAME", X, Kind::SlotName, S::Bgm),
    slot("FILE", X, "ARCVOICENAME", X, Kind::SlotName, S::Voice),
    slot("FILE", X, "ARCVOICESUBNAME", X, Kind::SlotName, S::VoiceSub),
    slot("FILE", X, "ARCEFFECTNAME", X, Kind::SlotName, S::Effect),
    slot("FILE", X, "ARCDATANAME", X, Kind::SlotName, S::Data),
    slot("FILE", X, "ARCSPECIALNAME", X, Kind::SlotName, S::Priv),
    text("FILE", X, "CDDRV", X, &E::cd_drive),
    slot("FILE", X, "MES", X, Kind::SlotText, S::Mes),
    slot("FILE", X, "PIC", X, Kind::SlotText, S::Bg),
    slot("FILE", X, "SEQ", X, Kind::SlotText, S::Data),
    slot("FILE", X, "BGM", X, Kind::SlotText, S::Bgm),
    slot("FILE", X, "SE", X, Kind::SlotText, S::Effect),
    slot("FILE", X, "SYSSE", X, Kind::SlotText, S::SysSe),
    slot("FILE", X, "MOVIE", X, Kind::SlotText, S::Movie),
    slot("FILE", X, "VOICE", X, Kind::SlotText, S::Voice),

    flag("GRAPHICS", X, "bBGTYPE", X, &E::bg_type),
    flag("MES", X, "bMESTYPE", X, &E::mes_type),
    flag("DATA", X, "bDATATYPE", X, &E::data_type),
    int32("MONITOR", X, "SCREEN", X, &E::monitor_screen),

    flag("ENV", X, "SOUNDBGM", X, &E::music_on),
    flag("ENV", X, "SOUNDSE", X, &E::effect_on),
    flag("ENV", X, "SOUNDVOICE", X, &E::voice_on),
    int32("ENV", X, "VOLUMEBGM", X, &E::music_volume),
    int32("ENV", X, "VOLUMESE", X, &E::se_volume),
    int32("ENV", X, "VOLUMEVOICE", X, &E::voice_volume),
    flag("ENV", X, "KETTEI", X, &E::kettei),

    int32("VOLUME", X, "MUSIC", X, &E::music_volume),
    int32("VOLUMEINFO", X, "MUSIC", X, &E::music_volume),
    int32("VOLUME", X, "SE", X, &E::se_volume),
    int32("VOLUMEINFO", X, "SE", X, &E::se_volume),
    int32("VOLUME", X, "EFFECT", X, &E::effect_volume),
    int32("VOLUMEINFO", X, "EFFECT", X, &E::effect_volume),
    int32("VOLUME", X, "VOICE", X, &E::voice_volume),
    int32("VOLUMEINFO", X, "VOICE", X, &E::voice_volume),

    flag("SOUNDINFO", X, "MUSIC", X, &E::music_on),
    flag("SOUNDINFO", X, "VOICE", X, &E::voice_on),
    flag("SOUNDINFO", X, "EFFECT", X, &E::effect_on),

    int32("ITEMWIN", X, "X", X, &E::item_window_x),
    int32("ITEMWIN", X, "Y", X, &E::item_window_y),

    text("KZ3SDL2", X, "FONT", X, &E::font_path),
    text("tavernoki", A, "exe_sha256", A, &E::tavernoki_exe_sha256),
    int32("KZ3SDL2", X, "FONTFACE", X, &E::font_face),
    own("KZ3SDL2", "TRANSITIONSPEED", Kind::TransitionSpeed),
    own("KZ3SDL2", "MSGSKIPDELAY", Kind::MsgSkipDelay),
    flag("KZ3SDL2", X, "TEXTHOOKCLIPBOARD", X, &E::texthook_clipboard),
    flag("KZ3SDL2", X, "TEXTHOOKSTDOUT", X, &E::texthook_stdout),
    flag("KZ3SDL2", X, "NOWARPMOUSE", X, &E::no_warp_mouse),
    flag("KZ3SDL2", X, "MAPNOWALLSLIDE", X, &E::map_no_wallslide),

    flag("CONTROLLER", X, "ENABLED", X, &E::controller_enabled),
    own("CONTROLLER", "DEADZONE", Kind::DeadZone),
    own("CONTROLLER", "CURSORSPEED", Kind::CursorSpeed),
    own("CONTROLLER", "LEFTANALOG", Kind::LeftStick),
    own("CONTROLLER", "RIGHTANALOG", Kind::RightStick),
    binding("LEFTTRIGGER", B::LeftTrigger),
    binding("RIGHTTRIGGER", B::RightTrigger),
    binding("A", B::A),
    binding("B", B::B),
    binding("X", B::X),
    binding("Y", B::Y),
    binding("BACK", B::Back),
    binding("GUIDE", B::Guide),
    binding("START", B::Start),
    binding("LEFTSTICK", B::LeftStick),
    binding("RIGHTSTICK", B::RightStick),
    binding("LEFTSHOULDER", B::LeftShoulder),
    binding("RIGHTSHOULDER", B::RightShoulder),
    binding("UP", B::Up),
    binding("DOWN", B::Down),
    binding("LEFT", B::Left),
    binding("RIGHT", B::Right),
    binding("MISC1", B::Misc1),
    binding("PADDLE1", B::Paddle1),
    binding("PADDLE2", B::Paddle2),
    binding("PADDLE3", B::Paddle3),
    binding("PADDLE4", B::Paddle4),
    binding("TOUCHPAD", B::Touchpad),
    flag("CONTROLLER", X, "UI", X, &E::controller_ui),
};

bool matches(std::string_view have, std::string_view want, Match m) {
  return m == Match::Exact ? have == want : ascii_equal_any_case(have, want);
}

// Section and key must both match in the same row. The result points into the static table, or is
// null when no row fits.
const Row* find_row(std::span<const Row> rows, std::string_view section,
                    std::string_view key) {
  for (const Row& r : rows)
    if (matches(section, r.section, r.section_match) &&
        matches(key, r.key, r.key_match))
      return &r;
  return nullptr;
}

// True when the running or the requested game has a descriptor that wants its own keys first, or
// when the stored title is "[iv]" in any case. Through the title, a file can switch to the ivra
// rows for the entries after its TITLE key even when no game has been chosen.
bool ivra_selected(const EngineOptions& o) {
  auto ivra_keys = [](std::optional<GameId> g) {
    // An unset game and a null descriptor both count as not ivra.
    const GameDescriptor* d = g ? game_descriptor(*g) : nullptr;
    return d && d->ini_own_keys_first;
  };
  return ivra_keys(o.runtime_game) || ivra_keys(o.requested_game) ||
         ascii_equal_any_case(o.title.text(), "[iv]");
}

// Keeps the low 32 bits of the parsed integer: 4294967295 becomes -1, and 4294967296 becomes 0,
// which a flag then stores as off. Going through unsigned types makes the cut plain modular
// arithmetic.
int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Stores the value as the row's kind directs. Errors come from the kinds that copy text; the
// numeric, stick and binding kinds return None whatever the value holds, and complaints about a
// bad value go through the diagnostic hook instead.
Error apply(EngineOptions& o, const Row& r, std::string_view value) {
  switch (r.kind) {
    case Kind::Flag:
      // Normalised to 0 or 1, so 2 and -1 both store 1.
      o.*r.flag = low32(ini_parse_int(value).value) != 0 ? 1 : 0;
      return Error::None;
    case Kind::Int:
      o.*r.i32 = low32(ini_parse_int(value).value);
      return Error::None;
    case Kind::Text:
      return config_set_string(o, o.*r.text, value, false);
    case Kind::Title:
      return config_set_string(o, o.*r.text, value, true);
    case Kind::SlotFlag:
      o.archive_slots[r.index].enabled =
          low32(ini_parse_int(value).value) != 0 ? 1 : 0;
      return Error::None;
    case Kind::SlotName:
      // Leaves the enabled flag alone; these files switch the slot on with a separate SlotFlag
      // key.
      return config_set_string(o, o.archive_slots[r.index].name, value, false);
    case Kind::SlotText:
      // The name goes first, so a failed copy does not enable a slot whose new name was never
      // stored.
      if (Error e = config_set_string(o, o.archive_slots[r.index].name, value, false);
          e != Error::None)
        return e;
      o.archive_slots[r.index].enabled = 1;
      return Error::None;
    case Kind::Ignore:
      return Error::None;
    case Kind::TransitionSpeed:
      config_set_transition_speed(o, value);
      return Error::None;
    case Kind::MsgSkipDelay:
      config_set_msg_skip_delay(o, value);
      return Error::None;
    case Kind::DeadZone:
      // The false says that the value does not come from the command line, which shares this
      // handler.
      ini_value_dead_zone(o, value, false);
      return Error::None;
    case Kind::CursorSpeed:
      ini_value_cursor_speed(o, value, false);
      return Error::None;
    case Kind::LeftStick:
      // An unknown word therefore replaces the current behaviour with kStickDisabled, and the key
      // still counts as handled.
      o.left_stick = parse_stick_behavior(o, value);
      return Error::None;
    case Kind::RightStick:
      o.right_stick = parse_stick_behavior(o, value);
      return Error::None;
    case Kind::Binding:
      o.button_bindings[r.index] = input_binding_action_parse(value);
      // Set even when the action is -1, which keeps a button unbound by the file distinct from one
      // the file never mentions. For example, [CONTROLLER] B=CTRL puts action 7 at index 1 and
      // sets the flag at index 1.
      o.button_binding_set[r.index] = 1;
      return Error::None;
  }
  // Reached only by a kind outside the enum, as each enumerator returns from its own case. A new
  // kind needs a case above.
  return Error::Unexpected;
}

// Trims spaces and tabs and drops one pair of matching quotes.
std::string_view unquote(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // The size test keeps a lone quote, which is both front and back, from being taken as a pair. A
  // value with different quotes at its ends stays whole, and blanks inside the removed quotes are
  // kept.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// Finds the rule for one entry and applies it. When a text cannot be stored, the status carries
// the error and handled stays false, so a caller that must tell this from an unknown key has to
// look at the error too.
IniKeyStatus ini_dispatch_key(EngineOptions& o, std::string_view section,
                              std::string_view key, std::string_view value) {
  // All three texts are cut before the lookup, so bytes after a NUL affect neither the matching
  // nor the stored value.
  section = ascii_before_nul(section);
  key = ascii_before_nul(key);
  value = ascii_before_nul(value);
  const Row* r = nullptr;
  // Asked again for each entry, because a TITLE entry may have changed the answer. Lower-case
  // [volume] system is taken only by the ivra rows, since kRows wants [VOLUME] SYSTEM exactly;
  // keys that the ivra rows do not claim fall through to kRows.
  if (ivra_selected(o)) r = find_row(kIvraRows, section, key);
  if (!r) r = find_row(kRows, section, key);
  if (!r) {
    // The diagnostic names the section and key but not the value. Without a hook the entry is
    // dropped silently, and no option changes in either case.
    if (o.diag_hook.fn) {
      ConfigDiagnostic d;
      d.kind = ConfigDiagKind::UnknownIniValue;
      d.section = section;
      d.key = key;
      o.diag_hook.fn(o.diag_hook.ctx, d);
    }
    return {};
  }
  IniKeyStatus s;
  s.error = apply(o, *r, value);
  s.handled = s.error == Error::None;
  return s;
}

// Copies the msg value of the config section into the IniConfigMsg that ctx must point to. It
// answers true for matching and other entries alike, so with several msg keys the last one seen
// stays.
bool ini_read_config_msg(void* ctx, const IniEntry& entry) {
  auto& out = *static_cast<IniConfigMsg*>(ctx);
  // An entry whose value has no data is skipped and leaves the earlier result in place, whereas a
  // present but empty value goes on and sets length to 0.
  if (!entry.value.data() || !ascii_equal_any_case(ascii_before_nul(entry.section), "config") ||
      !ascii_equal_any_case(ascii_before_nul(entry.key), "msg"))
    return true;
  std::string_view v = unquote(ascii_before_nul(entry.value));
  // A longer text is cut to the buffer by bytes, which may split a multi-byte character. No NUL is
  // added, so readers must go by length.
  if (v.size() > sizeof out.text) v = v.substr(0, sizeof out.text);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!v.empty()) std::memcpy(out.text, v.data(), v.size());
  out.length = v.size();
  return true;
}

// Reads the sound flag of the config section into the uint8_t behind ctx. That byte is written
// only when the key turns up with a value, so the caller has to give it a default first.
bool ini_read_config_sound(void* ctx, const IniEntry& entry) {
  auto& out = *static_cast<uint8_t*>(ctx);
  if (!entry.value.data() || !ascii_equal_any_case(ascii_before_nul(entry.section), "config") ||
      !ascii_equal_any_case(ascii_before_nul(entry.key), "sound"))
    return true;
  // Blanks and quotes come off before the number is parsed, a step that ini_dispatch_key does not
  // take for its values.
  out = low32(ini_parse_int(unquote(ascii_before_nul(entry.value))).value) != 0 ? 1 : 0;
  return true;
}

}  // namespace kz3
