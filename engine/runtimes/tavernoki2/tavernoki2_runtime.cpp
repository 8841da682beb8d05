// runtimes/tavernoki2/tavernoki2_runtime.cpp: the runtime's rows and the hooks
// its set-up installs: the core VM's descriptor, the platform calls, the
// local time, the KZ3WIN.INI reader, the executable's cursors, the small
// services queries, the game record's wiring and the machine's destroy,
// which releases in the reverse order of the set-up whatever was made.
#include <cerrno>
#include <ctime>
#include <cstring>

#include "core/ascii.h"
#include "core/clock.h"
#include "gfx/gfx.h"
#include "platform/platform.h"
#include "runtimes/tavernoki2/tavernoki2.h"

namespace kz3 {
namespace {

constexpr uint32_t kRtAudioSubsystem = 0x10;

// The core VM's System names: the first is the generic handler's.
constexpr std::array<std::string_view, 256> kTavernoki2SystemNames = [] {
  std::array<std::string_view, 256> t{};
  t[0] = "original_sys";
  return t;
}();

// The buffer is cast, not copied, so the caller must pass storage large enough and aligned for an
// SDL_Event.
int32_t rt_poll_event(uint8_t* event) {
  return platform_poll_event(reinterpret_cast<SDL_Event*>(event));
}
InputPosition rt_pointer(TacticsPointerRecord& r) { return input_set_pointer_position(r); }

// Present: the display's screen through its palette into the frame.
Error rt_present(Tavernoki2Display& d, bool force) {
  if (!d.display_open) return Error::Tavernoki2VideoNotInitialized;
  // Without force, only a dirty value of exactly 1 leads to a present. Code that draws must
  // therefore set it, as tavernoki2_present_dirty does.
  if (!force && d.dirty != 1) return Error::None;
  const Tavernoki2Surface& s = d.surfaces[0];
  GfxIndexedFrame f;
  f.pixels = s.pixels;
  f.pixels_len = s.size;
  f.width = s.width;
  f.height = s.height;
  f.pitch = s.pitch;
  f.renderer = d.renderer;
  f.texture = d.texture;
  f.output = d.frame;
  f.output_len = d.frame_pixels;
  // The pixels go into the frame record by pointer, the palette by value. The size is that of the
  // frame's array, so the display's palette must be at least as large.
  std::memcpy(f.palette, d.palette, sizeof f.palette);
  f.dirty = d.dirty;
  f.video_ready = d.display_open;
  const Error e = gfx_present_indexed_frame(f, force);
  // The present works on the frame record's own dirty flag, so its outcome has to be carried back
  // to the display. This happens on failure too.
  d.dirty = f.dirty;
  return e;
}

// --- KZ3WIN.INI ------------------------------------------------------------------

std::string_view ini_trim(std::string_view s, bool cr) {
  // A carriage return counts as blank only when asked for. The reader asks for it on the whole
  // line, which handles CRLF files, and not on the pieces it cuts out of the line afterwards.
  auto blank = [cr](char c) { return c == ' ' || c == '\t' || (cr && c == '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// --- The executable's cursors ------------------------------------------------------

Error set_default_cursor(Tavernoki2Runtime& rt) {
  const Tavernoki2PlatformOps& ops = *rt.machine->input.ops;
  // The system cursor is made on the first call and kept in the runtime, so later calls only
  // select it again. A failed creation leaves the field null, and the next call tries once more.
  if (!rt.system_cursor) {
    rt.system_cursor = ops.create_system_cursor(0);
    if (!rt.system_cursor) return Error::Tavernoki2DefaultCursorUnavailable;
  }
  ops.set_cursor(rt.system_cursor);
  return Error::None;
}
InputPosition cursor_position(Tavernoki2Runtime& rt) {
  return {rt.machine->input.mouse_x, rt.machine->input.mouse_y, Error::None};
}
Tavernoki2Answer cursor_running(Tavernoki2Runtime& rt) {
  Tavernoki2Machine& m = *rt.machine;
  // A quit already recorded in the input answers 0 at once, without asking the machine.
  if (m.input.quit == 1) return {Error::None, 0};
  return tavernoki2_query_running(m);
}

}  // namespace

const GameDescriptor kTavernoki2Descriptor = {
    .game = GameId::Tavernoki2,
    // The core VM reads no driver family; tavernoki's column stands in for
    // the game's own opcode map, end opcode and text kinds, which are not
    // known.
    .driver = DriverKind::Tavernoki,
    .txt_handler = "original_text",
    .str_handler = "original_text",
    .end_opcode = 0x00,
    .opcodes = &kVmOpcodesD,
    .text_kinds = {7, 8},
    .expression = ExpressionMap::Vexa,
    .layout = &kLayoutTavernoki2,
    .profile = &kProfileTavernoki2,
    .flag_masks = &kFlagMasksTavernoki2,
    .system_names = kTavernoki2SystemNames.data(),
};

const Tavernoki2PlatformOps kTavernoki2Platform = {
    .poll_event = rt_poll_event,
    .window_id = platform_get_window_id,
    .window_flags = platform_get_window_flags,
    .ticks64 = platform_get_ticks64,
    .ticks = platform_get_ticks,
    .delay = platform_delay,
    .capture_mouse = platform_capture_mouse,
    .keyboard_state = platform_keyboard_state,
    .pointer = rt_pointer,
    .show_cursor = platform_show_cursor,
    .get_cursor = platform_get_cursor,
    .set_cursor = platform_set_cursor,
    .create_system_cursor = platform_create_system_cursor,
    .logical_to_window = platform_logical_to_window,
    .warp_mouse = platform_warp_mouse,
    .present = rt_present,
    .cursor_platform = exe_cursor_platform,
};

Error tavernoki2_present(Tavernoki2Display& d, bool force) { return d.ops->present(d, force); }

// The flag has to be set first, because an unforced present returns without drawing unless it is
// 1.
Error tavernoki2_present_dirty(Tavernoki2Display& d) {
  d.dirty = 1;
  return tavernoki2_present(d, false);
}

// Splits the wall clock into whole seconds, which localtime_r breaks down, and a millisecond part.
// The eight fields follow the order of the Windows SYSTEMTIME record: the weekday stands between
// the month and the day.
Result<Tavernoki2LocalTime> tavernoki2_local_time() {
  const int64_t now = clock_realtime_ms();
  const time_t seconds = static_cast<time_t>(now / 1000);
  int64_t ms = now % 1000;
  if (ms < 0) ms += 1000;
  struct tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return Error::LocalTimeUnavailable;
  Tavernoki2LocalTime t;
  // The tm year counts from 1900 and its month from 0, so 124 and 0 become 2024 and 1. The weekday
  // needs no shift, as 0 is Sunday in both forms.
  t.fields[0] = static_cast<uint16_t>(tm.tm_year + 1900);
  t.fields[1] = static_cast<uint16_t>(tm.tm_mon + 1);
  t.fields[2] = static_cast<uint16_t>(tm.tm_wday);
  t.fields[3] = static_cast<uint16_t>(tm.tm_mday);
  t.fields[4] = static_cast<uint16_t>(tm.tm_hour);
  t.fields[5] = static_cast<uint16_t>(tm.tm_min);
  t.fields[6] = static_cast<uint16_t>(tm.tm_sec);
  t.fields[7] = static_cast<uint16_t>(ms);
  return t;
}

// Takes the value of the first msg key found in a config section and stops there. A missing file
// is an error, but a file without the key is not: the value is then the empty string. The value is
// cleared only after the file was found, so a failed lookup keeps the earlier one.
Error tavernoki2_read_ini(Tavernoki2Runtime& rt) {
  Tavernoki2Found f = tavernoki2_find_file(rt.machine->files, "KZ3WIN.INI");
  if (f.error != Error::None) return f.error;
  if (!f.found) return Error::MissingTavernoki2Configuration;
  std::string_view rest = f.bytes.text();
  bool in_config = false;
  rt.ini_value[0] = '\0';
  while (!rest.empty()) {
    // A last line without a line feed still counts: find gives npos, substr then takes all that is
    // left, and the rest becomes empty, which ends the loop.
    const size_t lf = rest.find('\n');
    std::string_view line = ini_trim(rest.substr(0, lf), true);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // Empty lines are dropped here, so front and back below have a character to read.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // Each section header decides anew, so a different section switches the reading off and a
      // later config section switches it on again. Case and inner blanks don't matter: "[ CONFIG
      // ]" matches.
      in_config = ascii_equal_any_case(ini_trim(line.substr(1, line.size() - 2), false), "config");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_config || eq == std::string_view::npos) continue;
    if (!ascii_equal_any_case(ini_trim(line.substr(0, eq), false), "msg")) continue;
    std::string_view value = ini_trim(line.substr(eq + 1), false);
    // One pair of equal quotes is removed, and only after the outer blanks were trimmed. Blanks
    // inside the quotes therefore survive. A lone quote character is kept, as it is shorter than
    // 2.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A long value is cut so that the terminating zero still fits in the fixed array.
    if (value.size() > sizeof rt.ini_value - 1) value = value.substr(0, sizeof rt.ini_value - 1);
    std::memcpy(rt.ini_value, value.data(), value.size());
    rt.ini_value[value.size()] = '\0';
    break;
  }
  return Error::None;
}

// The first call reads the whole cursor set out of the executable; later calls only search the set
// kept in the runtime. The loaded mark is set last, so a failed load is tried again on the next
// call.
Error tavernoki2_load_cursors(Tavernoki2Runtime& rt, uint16_t id) {
  Tavernoki2Machine& m = *rt.machine;
  const Tavernoki2PlatformOps& ops = *m.input.ops;
  if (!rt.cursors_loaded) {
    Tavernoki2Found exe = tavernoki2_find_file(m.files, "KZ3WIN.EXE");
    if (exe.error != Error::None) return exe.error;
    if (!exe.found) return Error::MissingTavernoki2Executable;
    // The host record stores functions as untyped pointers, so the compiler checks neither their
    // order nor their signatures. A change to one of the three functions must be matched by the
    // code that casts them back. All three take the runtime, which is also the record's context.
    CursorHostRecord host;
    host.ctx = &rt;
    host.ops[0] = reinterpret_cast<void*>(set_default_cursor);
    host.ops[1] = reinterpret_cast<void*>(cursor_position);
    host.ops[2] = reinterpret_cast<void*>(cursor_running);
    Result<CursorSet> set =
        exe_load_cursor_resources(rt.allocator, host, ops.cursor_platform(), exe.bytes.bytes());
    if (!set.ok()) return set.error;
    rt.cursor_registry = set.value;
    rt.cursors_loaded = 1;
  }
  const CursorSet& reg = rt.cursor_registry;
  for (uint64_t i = 0; i < reg.count; ++i) {
    // The first entry with the group id decides. If that entry has no cursor the call fails, even
    // if a later one shares the id.
    if (reg.cursors[i].group_id != id) continue;
    if (!reg.cursors[i].cursor) return Error::MissingTavernoki2Cursor;
    (void)ops.get_cursor();
    ops.set_cursor(static_cast<FacadeCursor*>(reg.cursors[i].cursor));
    return Error::None;
  }
  return Error::UnboundBrenn95CursorResource;
}

// This is also the function installed as query_dirty, so that hook reports the combat scenes
// switch and not the display's dirty flag. The set-up turns the switch on and
// tavernoki2_battle_result turns it off.
bool tavernoki2_query_combat_scenes(Tavernoki2Runtime& rt) {
  return rt.game.battle.combat_scenes != 0;
}

Error tavernoki2_audio_fatal(void*) { return Error::Tavernoki2AudioFatal; }

// Sends the same event kind that System 7's full restore sends after loading a save. The callback
// and its context are used unchecked and must be set before.
Error tavernoki2_host_notify(Tavernoki2Machine& m) {
  Tavernoki2TraceEvent e;
  e.kind = 7;
  return m.host_callbacks.trace_event(*m.host_callbacks.context, e);
}

Tavernoki2Answer tavernoki2_query_flag(Tavernoki2Machine& m) { return {Error::None, m.switches[1]}; }

Result<uint32_t> tavernoki2_now_ms(Tavernoki2Machine& m) { return m.input.ops->ticks(); }

// The descriptor is set to -1 after closing, so a second call closes nothing. Descriptor 0 is
// valid, hence the test for negative values.
void tavernoki2_release_buffers(const SpecialPlatform& p, Tavernoki2FileSet& fs) {
  for (OwnedBytes& a : fs.archives) a.reset();
  if (fs.game_dir >= 0) (void)p.close_fd(fs.game_dir);
  fs.game_dir = -1;
}

// Accepts null and a machine that was only partly set up, which is why several steps test or reset
// their field. The order is fixed: channels go before the device they play on, and the device
// before the audio subsystem.
void tavernoki2_runtime_destroy(Tavernoki2Machine* m) {
  if (!m) return;
  const SpecialPlatform& p = *m->platform;
  tavernoki2_channels_release(m->services);
  engine_close_audio_device(m->mixer);
  // The subsystem is given back only if this machine started it.
  if (m->audio_started) p.quit_subsystems(kRtAudioSubsystem);
  m->audio_started = 0;
  m->resource_buffer.reset();
  tavernoki2_display_destroy(p, m->display);
  tavernoki2_release_buffers(p, m->files);
  // The size and the alignment of 8 handed back here must agree with those of the allocation.
  if (m->vm_image) special_free_filled(m->resource_allocator, m->vm_image, m->vm_image_size, 8);
  m->vm_image = nullptr;
  // The allocator is read out of the machine itself, so this has to stay the last step.
  allocator_delete(m->resource_allocator, m);
}

// Wires the game record by plain pointers to its own members and to the machine. The runtime must
// therefore have its machine before the call, and must not be moved or copied afterwards, or these
// pointers would still refer to the old place.
void tavernoki2_game_setup(Tavernoki2Runtime& rt) {
  Tavernoki2Machine& m = *rt.machine;
  Tavernoki2Game& g = rt.game;
  g.machine = &m;
  g.runtime = &rt;
  g.read_ini = tavernoki2_read_ini;
  g.query_dirty = tavernoki2_query_combat_scenes;
  g.screen = Tavernoki2Screen{};
  g.view.layer = &g.layer;
  g.display_context = {&m.display, &m.input, &m.view};
  Tavernoki2References& r = g.refs;
  r.archives = &m.archives;
  r.display = &g.display_context;
  r.services = &m.services;
  r.map = &g.map;
  r.layer = &g.layer;
  for (size_t i = 0; i < 14; ++i) r.sprites[i] = tavernoki2_overlay_sprites().sprites[i];
  r.palette_store = &g.palette_store;
  r.runtime = &rt;
  r.read_ini = tavernoki2_read_ini;
  r.query_dirty = tavernoki2_query_combat_scenes;
  r.display_again = &g.display_context;
  r.map_again = &g.map;
  r.self = &r;
  Tavernoki2UiContext& ui = g.ui;
  ui.refs = &r;
  ui.view = &g.view;
  ui.screen = &g.screen;
  ui.unit_screen.ui = &ui;
  ui.unit_screen.map = &g.map;
  ui.unit_screen.info_has_unit = 1;
  ui.unit_screen.info_widget.user = &ui.unit_screen;
  ui.unit_screen.info_widget.w = 192;
  ui.unit_screen.info_widget.h = 144;
  // The close box and the title bar share one callback, so the number in their user records, 0 or
  // 1, is what tells them apart.
  ui.unit_screen.close_user = {&ui.unit_screen, 0};
  ui.unit_screen.title_user = {&ui.unit_screen, 1};
  ui.unit_screen.info_widget.callback = tavernoki2_unit_screen;
  ui.unit_screen.info_widget.hotspots = &ui.unit_screen.close_box;
  // The close box must come before the title bar in the chain. It covers x 176 to 187 and y 4 to
  // 15, which lies wholly inside the bar's 192 by 18, and the dispatch takes the first hotspot
  // that contains the pointer. In the other order the bar would catch each click on the box.
  ui.unit_screen.close_box = {&ui.unit_screen.close_user, tavernoki2_unit_screen_run,
                              &ui.unit_screen.title_bar, 176, 4, 12, 12, 0};
  ui.unit_screen.title_bar = {&ui.unit_screen.title_user, tavernoki2_unit_screen_run, nullptr,
                              0, 0, 192, 18, 0};
  ui.command_window.ui = &ui;
  ui.command_window.screen = &g.screen;
  Tavernoki2Battle& b = g.battle;
  b.ui = &ui;
  b.map = &g.map;
  b.view = &g.view;
  b.screen = &g.screen;
  b.combat_scenes = 1;
  // The screens get pointers to the battle's fields, not copies, so they see the current side,
  // turns and switch without being told of changes.
  ui.turn_side_ref = &b.turn_side;
  ui.turns_left_ref = &b.turns_left;
  ui.combat_scenes_ref = &b.combat_scenes;
  ui.notice_flag = &b.notice_mode;
  ui.unit_screen.reserved = &g.screen;
  ui.unit_screen.turns_left_ref = &b.turns_left;
  ui.command_window.combat_scenes_ref = &b.combat_scenes;
  g.deployment.ui = &ui;
  g.deployment.refs = &r;
  g.deployment.view = &g.view;
  g.deployment.map = &g.map;
  g.combat.archives = &m.archives;
  g.combat.holder = &g.display_context;
  g.combat.map = &g.map;
}

Result<uint32_t> tavernoki2_util_hook(Tavernoki2Runtime& rt, uint32_t sub, uint32_t a2,
                                      uint32_t a3) {
  return tavernoki2_util_command(rt.game, sub, a2, a3);
}

}  // namespace kz3
