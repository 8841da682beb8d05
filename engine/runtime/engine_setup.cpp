// runtime/engine_setup.cpp: the Engine's set-up in its fixed order (assets, VM
// memory, platform context, graphics, fonts, input, platform tables, audio,
// diagnostics, VM and engine service tables, the game's module and driver),
// the attach to the Session, the start action, the start script, the run of
// the game VM's frame loop and the closing trace line. The steps of the
// memory, the archives and the fonts are engine_setup_steps.cpp's.
#include "runtime/engine_setup.h"

#include <SDL_ttf.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "audio/audio_interface.h"
#include "config/config.h"
#include "config/game_table.h"
#include "ui/cursor.h"
#include "core/json.h"
#include "ui/menu.h"
#include "audio/movie.h"
#include "ui/popup_menu.h"
#include "config/main.h"
#include "platform/platform.h"
#include "core/buffer.h"
#include "games/map/map.h"
#include "runtime/campaign_trace.h"
#include "runtime/engine_fonts.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup_private.h"
#include "session/session.h"
#include "runtime/session_hooks.h"
#include "system/sys.h"
#include "text/texthook_layout.h"

namespace kz3 {
namespace {

// These three overrides belong to the process, not to one Engine, so a pointer stored here affects
// each set-up that loads it later. The setters store with release and the readers load with
// acquire, so a table filled in before the store is seen complete by a set-up on another thread.
// Only the pointer is kept: the object must stay alive while a set-up may use it. Null means no
// override.
std::atomic<const EngineStepObserver*> g_observer{nullptr};
std::atomic<const AudioDeviceInterface*> g_audio_device{nullptr};
std::atomic<const FileHookTable*> g_file_hooks{nullptr};

// Called at the head of a step, before its work, so the callback sees the Engine as the earlier
// steps left it. The callback runs even for the step that is then made to fail. With fail_at 7 and
// fail_with OutOfMemory, steps 2 to 6 have done their work, graphics are never opened and set-up
// answers OutOfMemory.
Error observe(Engine& e, uint8_t step) {
  const EngineStepObserver* o = g_observer.load(std::memory_order_acquire);
  if (!o) return Error::None;
  if (o->step) o->step(o->ctx, e, step);
  return o->fail_at == step ? o->fail_with : Error::None;
}

// Without a session the text is dropped, and the error that the caller returns is the only sign
// left.
void post_fatal(Engine& e, std::string_view text) {
  if (e.session) session_post_message(*e.session, kMessageFatal, text);
}

// The cast is unchecked. Use it only in callbacks registered with the EngineRuntime as ctx;
// several hooks below get the Engine, the PlatformContext or the GameVmState instead and cast for
// themselves.
EngineRuntime& rt_of(void* ctx) { return *static_cast<EngineRuntime*>(ctx); }

// --- VM service table: one context (the runtime) for all slots ---------------

Result<uint32_t> vm_rand(void* ctx) { return vm_service_rand(&rt_of(ctx).vm_context); }
Error vm_backlog_byte(void* ctx, uint8_t b) { return backlog_push_byte(&rt_of(ctx).vm_context, b); }
Error vm_forward_event(void* ctx, const MissingParamReport& r) {
  return vm_service_forward_event(&rt_of(ctx).vm_context, r);
}
Error vm_forward(void* ctx, const VmDiagnostic& d) {
  return vm_service_forward(&rt_of(ctx).vm_context, d);
}
// The executor expects the RequestContext as its ctx, while the VM hands every slot the runtime.
// Passing ctx straight through would compile, since both are void pointers, and be read as the
// wrong type.
Error vm_command(void* ctx, GameVmState& vm, const HostRequest& r) {
  return text_command_execute(&rt_of(ctx).requests, vm, r);
}
Error vm_service(void* ctx, GameVmState& vm, const GameHookRequest& r) {
  return text_service_execute(&rt_of(ctx).requests, vm, r);
}
Error vm_open(void* ctx, uint32_t mode, std::string_view name, LoadedFile* out) {
  return vm_service_open_file(&rt_of(ctx).vm_context, mode, name, out);
}
Error vm_release(void* ctx, LoadedFile& f) {
  return vm_service_release_file(&rt_of(ctx).vm_context, f);
}

// Declared early because build_vm_table installs it, while its body stands with the engine service
// functions below.
void svc_missing(void* ctx, std::string_view what, Error code);

// Called twice: at step 16 for the VM, and at step 19 to compare a fresh table with the one the VM
// holds. The slots must therefore follow from the runtime alone; a slot chosen from something that
// changes between the two calls could end set-up with IncompatibleGameState.
VmServiceTable build_vm_table(EngineRuntime& rt) {
  VmServiceTable t;
  t.context = &rt;
  t.rand = vm_rand;
  t.backlog_push_byte = vm_backlog_byte;
  t.forward_event = vm_forward_event;
  t.forward = vm_forward;
  t.text_command_execute = vm_command;
  t.text_service_execute = vm_service;
  t.open_file = vm_open;
  t.release_file = vm_release;
  t.breakpoint = engine_debugger_breakpoint;
  t.missing = svc_missing;
  return t;
}

// --- Engine service table --------------------------------------------------------

Error svc_command(void* ctx, const EngineCommand& c) {
  EngineRuntime& rt = rt_of(ctx);
  const Error e = engine_command_run(rt.command_side, &rt.services, c);
  // The colour query answers the pair of the last text colour command.
  if (e == Error::None && c.number == EngineCommandKind::TextColours) {
    rt.text_colours[0] = engine_command_field(c, 0);
    rt.text_colours[1] = engine_command_field(c, 1);
  }
  return e;
}
// Builds a context for this one call, with just the audio query filled in. The lambda tests the
// channel number before it indexes the array, so a number at or past kAudioChannels answers -1,
// the same as a channel without a stream.
Result<uint8_t> svc_channel_active(void* ctx, uint32_t channel) {
  Engine& e = *rt_of(ctx).engine;
  SysServiceContext sc;
  sc.audio = SysAudioQuery{&e.audio, [](void* a, uint32_t ch) -> Result<int32_t> {
                             const AudioInterface& ai = *static_cast<AudioInterface*>(a);
                             const AudioStream* s =
                                 ch < kAudioChannels ? ai.channels[ch].stream : nullptr;
                             return s ? s->voice.load(std::memory_order_acquire) : -1;
                           }};
  return sys_service_channel_active(&sc, channel);
}
Result<uint32_t> svc_ticks(void* ctx) { return platform_svc_get_ticks(rt_of(ctx).platform); }
// The System dispatch and the VM say what is not built in a whole sentence;
// the host reads it with the answer's name.
void svc_missing(void* ctx, std::string_view what, Error code) {
  Engine& e = *rt_of(ctx).engine;
  ByteBuffer msg(e.allocator);
  // Each append runs only while w is still None, so the first failure is kept and the later parts
  // are skipped.
  Error w = msg.append(what);
  if (w == Error::None) w = msg.append(" (");
  if (w == Error::None) w = msg.append(error_name(code));
  if (w == Error::None) w = msg.append(")");
  // When the full text could not be built, the bare sentence is posted, so an allocation failure
  // costs the error name but not the message.
  post_fatal(e, w == Error::None ? msg.text() : what);
}

// engine_a and engine_b are addresses inside the runtime, not copies. That is why step 18 can
// build the table while view_size is still zero: step 19 fills the numbers in behind the pointer.
// The VM must exist before the call, because its address is copied into the table.
EngineServiceTable build_engine_table(EngineRuntime& rt) {
  EngineServiceTable t;
  t.vm = rt.vm;
  t.context = &rt;
  t.engine_a = rt.view_size;
  t.engine_b = &rt.skip_delay;
  t.command = svc_command;
  t.input_state = engine_service_input_state;
  t.mouse_position = engine_service_mouse_position;
  t.colors = engine_service_colors;
  t.channel_active = svc_channel_active;
  t.ticks = svc_ticks;
  t.time = sys_service_time;
  t.localtime = sys_service_localtime;
  t.asset_load = engine_service_asset_load;
  t.cg_load = engine_service_cg_load;
  t.asset_release = engine_service_asset_release;
  t.missing_context = &rt;
  t.missing = svc_missing;
  return t;
}

// --- Fixed-request services -------------------------------------------------------

Error req_input(void* ctx) { return input_poll_events(rt_of(ctx).engine->input); }
Error req_anim(void* ctx) { return anim_tick(rt_of(ctx).anim); }
Error req_present(void* ctx) { return gfx_present_request(rt_of(ctx).engine->gfx); }

// The weight acts as a switch: 0 selects the normal style and any other value bold. The style is
// set on the current row's fonts themselves, so it lasts until another request changes it.
Error req_bold(void* ctx, uint16_t weight) {
  FontState& f = rt_of(ctx).fonts;
  if (f.row_count == 0 || !f.current_valid) return Error::MissingFont;
  if (f.current >= kFontTableRows) return Error::Unexpected;
  FontEntry& row = f.rows[f.current];
  const int style = weight ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL;
  // The plain font's style stands for the whole row: if it already matches, the outline and
  // fallback fonts are taken to match too. This holds as long as the row's fonts are changed
  // together, as the loops below do. The early return also spares SDL_ttf from dropping its cached
  // glyphs for nothing. A row without a plain font is left alone and is no error.
  if (!row.plain || TTF_GetFontStyle(row.plain) == style) return Error::None;
  for (TTF_Font* font : {row.plain, row.outline}) if (font) TTF_SetFontStyle(font, style);
  for (TTF_Font* font : row.fallback_plain) if (font) TTF_SetFontStyle(font, style);
  for (TTF_Font* font : row.fallback_outline) if (font) TTF_SetFontStyle(font, style);
  return Error::None;
}

Error req_draw(void* ctx, GameVmState&, std::string_view text) {
  EngineRuntime& rt = rt_of(ctx);
  // Drawing and measuring share one FontState, so the widths used to place the text come from the
  // same fonts that draw it.
  TextDrawCallbacks cb{&rt.fonts, font_draw_glyph_hook, font_measure_hook};
  return vm_draw_text(rt.draw_state, rt.memory, reinterpret_cast<const uint8_t*>(text.data()),
                      text.size(), 0, rt.fonts.current_size, cb);
}

// A "what" of "a negative game view" becomes "Program fault: a negative game view (Unexpected)".
// If the buffer cannot grow, a fixed sentence is posted, so the host still hears of the fault.
void req_fault(void* ctx, std::string_view what) {
  Engine& e = *rt_of(ctx).engine;
  ByteBuffer msg(e.allocator);
  Error w = msg.append("Program fault: ");
  if (w == Error::None) w = msg.append(what);
  if (w == Error::None) w = msg.append(" (Unexpected)");
  post_fatal(e, w == Error::None ? msg.text() : std::string_view("Program fault (Unexpected)"));
}

// tesparole draws its message box background before the engine's text.
Error tesparole_fill_rule(void* ctx, GameVmState&, std::string_view) {
  EngineRuntime& rt = rt_of(ctx);
  Result<uint16_t> dst = vm_sysvar_read(rt.memory, SysVar::DstSurface);
  Result<uint16_t> sx = vm_sysvar_read(rt.memory, SysVar::TextStartX);
  Result<uint16_t> sy = vm_sysvar_read(rt.memory, SysVar::TextStartY);
  // A variable that cannot be read counts as "the rule does not apply". Returning its error would
  // make it the result of the text request and stop the drawing.
  if (!dst.ok() || !sx.ok() || !sy.ok()) return Error::None;
  // The fill belongs to one text position only: surface 9, starting at x 32 and y 366. That point
  // lies inside the filled rectangle, which covers rows 342 to 479, so the text starts 24 rows
  // below its top edge. Text starting anywhere else is drawn without a fill.
  if (dst.value != 9 || sx.value != 32 || sy.value != 366) return Error::None;
  Result<bool> shown = menu_check_condition(rt.memory, 12);
  // The fill is skipped only when condition 12 was read and is true; a failed read falls through
  // to the fill.
  if (shown.ok() && shown.value) return Error::None;
  return gfx_fill(rt.engine->gfx, 9, GfxRect{0, 342, 640, 138}, 0xFF00);
}

// --- Platform context and its records -------------------------------------------------

Error exit_forward_slot(const ExitForwardHook& h, uint64_t a, uint64_t b, uint64_t c,
                        uint64_t d, uint64_t e) {
  // Repacks the hook as the record that engine_exit_forward takes. Step 6 puts this one adapter
  // into both the platform table and the single table, so both exits take the same path.
  return engine_exit_forward(EngineForwardRecord{h.ctx, h.fn}, a, b, c, d, e);
}

// The ctx is the PlatformContext here, matching the clock_record set at step 19, and not the
// runtime.
Error clock_now(void* ctx, uint32_t* ms) {
  *ms = platform_svc_get_ticks(*static_cast<PlatformContext*>(ctx));
  return Error::None;
}
Error clock_sleep(void* ctx, uint32_t ms) {
  return platform_svc_sleep(*static_cast<PlatformContext*>(ctx), ms);
}
Error game_flag_test(void* ctx, bool* set) {
  // On failure the output is left unwritten, so the caller must look at the error before it reads
  // the flag.
  Result<bool> r = vm_memory_test_game_flag(rt_of(ctx).memory);
  if (!r.ok()) return r.error;
  *set = r.value;
  return Error::None;
}
Error game_script_name(void* ctx, std::string_view* name) {
  return vm_platform_script_name(&rt_of(ctx).memory, name);
}
// Only the kind is set; the request's other fields keep their defaults. The raw byte travels
// beside the cast value so that the executor can judge a number outside the known kinds. The VM is
// dereferenced, so this may run only after step 16.
Error request_command(void* ctx, uint8_t kind) {
  EngineRuntime& rt = rt_of(ctx);
  HostRequest r;
  r.kind = static_cast<HostRequestKind>(kind);
  return text_command_execute_kind(rt.requests, *rt.vm, kind, r);
}
// The byte argument is ignored and each item is delivered as an Update request. The view points
// into the caller's buffer, which must stay valid for the length of the call.
Error request_deliver(void* ctx, uint8_t, const char* item, size_t len) {
  EngineRuntime& rt = rt_of(ctx);
  GameHookRequest r;
  r.tag = GameHookTag::Update;
  r.update = std::string_view(item, len);
  return text_service_execute(&rt.requests, *rt.vm, r);
}

// The ctx is the Engine. Without a session or a host callback the notice is dropped, and the
// answer is still None.
Error notice_hook(void* ctx, const char* text, size_t len) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (e.host.notice && e.session) e.host.notice(*e.session, text, len);
  return Error::None;
}
// At most one newline is removed: "x\n" is shown as "x", while "x\n\n" keeps one. The length is
// tested first, so an empty text is never indexed.
Error fatal_hook(void* ctx, const char* text, size_t len) {
  Engine& e = *static_cast<Engine*>(ctx);
  // The line's end belongs to the log, not to the message the host shows.
  if (text && len > 0 && text[len - 1] == '\n') --len;
  if (e.host.fatal && e.session) e.host.fatal(*e.session, text, len);
  return Error::None;
}
// Without a session or a host callback nobody is asked and the answer is false.
bool quit_hook(void* ctx) {
  Engine& e = *static_cast<Engine*>(ctx);
  return e.host.confirm_quit && e.session ? e.host.confirm_quit(*e.session) : false;
}
void save_notice(void* ctx, const char* text, size_t len) {
  (void)notice_hook(ctx, text, len);
}
// The ctx is the GameVmState itself, matching the mes_hook record that step 18 fills.
Error save_set_mes(void* ctx, std::string_view name) {
  return vm_set_mes_name(*static_cast<GameVmState*>(ctx), name);
}
void capture_publish(void* ctx, const uint8_t* text, size_t len, uint64_t) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (e.text_line_hook.enabled && e.text_line_hook.fn)
    e.text_line_hook.fn(e.text_line_hook.ctx, reinterpret_cast<const char*>(text), len,
                        e.runtime);
}
// The host's poll runs first, and its error returns before the snapshot hook, so no snapshot is
// taken on a poll that the host ended. Each part tests its own switch, which lets this function be
// installed for the host, for the trace or for both.
Error pre_poll(void* ctx) {
  Engine& e = *static_cast<Engine*>(ctx);
  if (e.pre_poll.enabled && e.pre_poll.fn) {
    if (Error err = e.pre_poll.fn(*e.pre_poll.ctx); err != Error::None) return err;
  }
  if (e.snapshot_hook.enabled && e.snapshot_hook.fn) e.snapshot_hook.fn(e);
  return Error::None;
}
Error anim_read_sysvar(void* ctx, AnimSysvar which, uint32_t* out) {
  EngineRuntime& rt = rt_of(ctx);
  // The 16-bit system variables are widened to 32 bits here with their error kept. DataOffset is a
  // system pointer, already 32 bits wide, and needs no conversion.
  Result<uint32_t> v{};
  switch (which) {
    case AnimSysvar::Flags: {
      auto r = vm_sysvar_read(rt.memory, SysVar::Flags);
      v = r.ok() ? Result<uint32_t>{r.value} : Result<uint32_t>{r.error};
      break;
    }
    case AnimSysvar::DstSurface: {
      auto r = vm_sysvar_read(rt.memory, SysVar::DstSurface);
      v = r.ok() ? Result<uint32_t>{r.value} : Result<uint32_t>{r.error};
      break;
    }
    case AnimSysvar::MaskColor: {
      auto r = vm_sysvar_read(rt.memory, SysVar::MaskColor);
      v = r.ok() ? Result<uint32_t>{r.value} : Result<uint32_t>{r.error};
      break;
    }
    case AnimSysvar::DataOffset: v = vm_sysptr_read(rt.memory, SysPtr::DataOffset); break;
    case AnimSysvar::MaskColor32: {
      auto r = vm_sysvar_read(rt.memory, SysVar::MaskColor);
      v = r.ok() ? Result<uint32_t>{r.value} : Result<uint32_t>{r.error};
      break;
    }
  }
  if (!v.ok()) return v.error;
  *out = v.value;
  return Error::None;
}

// The session-facing operations of the graphics and menus.
void ops_reset_pacing(Engine& e) { gfx_reset_pacing(e.gfx); }
void ops_mark_dirty(Engine& e) { gfx_mark_screen_dirty(e.gfx); }
Error ops_present_if_dirty(Engine& e) { return gfx_present_if_dirty(e.gfx); }
// A game without a descriptor row, or whose row has no latch hook, is left as it is.
void ops_clear_latch(GameDriverState& d) {
  const GameDescriptor* row = game_descriptor(d.game);
  if (row && row->clear_input_latch) row->clear_input_latch(d);
}
// The initialisers are positional and must follow the field order of EngineServiceOps. Step 22
// stores the table's address in the Engine, so it needs static storage.
const EngineServiceOps kEngineOps = {ops_reset_pacing, ops_mark_dirty, ops_present_if_dirty,
                                     ops_clear_latch, menu_system_update};

void menu_sync(void*, GameDriverState& d) { menu_settings_sync(d); }

// Works on a copy of the runtime's file context in which only the allocator differs. The
// confinement and the warning sink stay in force, and the bytes come from the allocator that the
// cursor service passed in.
Result<OwnedBytes> cursor_file(void* ctx, Allocator a, std::string_view name) {
  EngineRuntime& rt = rt_of(ctx);
  FileAccessContext f = rt.files;
  f.allocator = a;
  return file_read(f, name);
}

// --- Steps ------------------------------------------------------------------------------

// The map state's hooks: the surface services of the graphics context, the
// game catalogue, the wall-slide option, the engine services, VM memory and
// the data-file load, and the game's map facts.
void wire_map(Engine& e, EngineRuntime& rt) {
  // An Engine without a map state needs none of this wiring.
  if (!e.map) return;
  MapState& m = *e.map;
  const GameDescriptor& desc = *rt.descriptor;
  rt.map_surfaces.gfx = &e.gfx;
  m.surfaces = gfx_surface_services_a(&rt.map_surfaces);
  m.diag = game_diag_hook(rt.platform);
  // The address is stored, not the value, so the map sees a later change of the option. The
  // options must outlive the map state.
  m.no_wallslide = &e.options->map_no_wallslide;
  m.services = &rt.services;
  m.memory = &rt.memory;
  m.files = {&rt,
             [](void* ctx, std::string_view name, LoadedFile* out) {
               return vm_service_open_file(&rt_of(ctx).vm_context, 1, name, out);
             },
             [](void* ctx, LoadedFile& f) { return vm_service_release_file(&rt_of(ctx).vm_context, f); }};
  m.facts.path_action_abort = desc.map_path_action_abort;
  // The offset is widened to 64 bits before the addition, so the sum cannot wrap at 32 bits. A
  // flag area at offset 4096 gives byte 8163.
  m.facts.path_abort_byte = uint64_t{desc.layout->flag_area_offset} + 4067;
  m.facts.draw_unpaced = desc.map_draw_unpaced;
}

// Runs steps 2 to 24; the caller does step 1 and steps 25 to 27. The first error returns at once
// and nothing is undone here: what was built stays in the Engine and the runtime, and
// display_ready, audio_ready, popup_ready and vm_ready tell how far it came. Many steps store
// addresses of records that earlier steps filled, so steps cannot be swapped freely.
Error setup_steps(Engine& e, EngineRuntime& rt) {
  const GameDescriptor& desc = *rt.descriptor;
  const Allocator a = e.allocator;

  KZ3_TRY(observe(e, 2));
  {
    // The seed is the wall clock in nanoseconds: 2 seconds and 5 nanoseconds give 2000000005. It
    // is written into vm_context.random now, and step 16 carries it over when it rebuilds that
    // record.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    vm_random_seed(rt.vm_context.random,
                   static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec));
  }

  // The file layer of the Engine: confined to the save folder, the game
  // folder read through the confinement checks.
  rt.platform.console = e.output;
  // The sink is made before the file layer is filled in, because warn_sink below takes it from
  // here.
  rt.warnings = platform_context_warning_sink(rt.platform);
  rt.files.allocator = a;
  rt.files.warn_sink = rt.warnings;
  rt.files.warn = file_read_warn;
  rt.files.root_dir = e.save_dir;
  // Set before step 3, so the file context is already confined when the archives are opened.
  rt.files.confined = 1;

  KZ3_TRY(observe(e, 3));
  KZ3_TRY(engine_setup_open_assets(e, rt));

  KZ3_TRY(observe(e, 4));
  // An error that the platform context has kept so far ends set-up here, before any game state is
  // touched.
  KZ3_TRY(platform_context_sticky(rt.platform));
  // The driver state must arrive blank. One non-zero payload byte, or a bound state other than 0,
  // means that a game record already lives there, and the module's constructor would write over
  // it.
  GameDriverState& d = *e.driver_state;
  for (uint8_t b : d.payload)
    if (b != 0) return Error::MemoryAlreadyPrepared;
  if (d.bound_state != 0) return Error::MemoryAlreadyPrepared;
  // Engine, memory layout and driver state must name the same game: the layout's offsets are used
  // to address VM memory, and another game's offsets would reach the wrong bytes.
  if (!desc.layout || desc.layout->game != e.game || d.game != e.game)
    return Error::IncompatibleGameState;
  // This record only points at the Engine's memory block. Step 19 compares the two pointers again.
  rt.memory = VmMemory{e.vm_memory, e.vm_memory_size, desc.layout, desc.profile, desc.flag_masks};

  KZ3_TRY(observe(e, 5));
  KZ3_TRY(engine_setup_prepare_memory(rt));

  KZ3_TRY(observe(e, 6));
  rt.platform.run_config = e.run_config;
  rt.platform.exit_hook = e.exit_hook;
  // The exit slots are replaced after this call; set before it, they would be lost when the tables
  // are filled.
  KZ3_TRY(platform_tables_init(rt.platform, &rt.tables));
  rt.tables.platform.exit_forward = exit_forward_slot;
  rt.tables.single.request_exit = exit_forward_slot;

  KZ3_TRY(observe(e, 7));
  {
    const EngineOptions& o = *e.options;
    const std::string_view title = engine_setup_text_of(o.title);
    KZ3_TRY(gfx_init(e.gfx, a, gfx_engine_services(rt.platform), *desc.surfaces, title,
                     text_present(o.title), o.transition_speed, o.controller_enabled != 0));
    // Set as soon as gfx_init has succeeded and before the sticky check below, so a failure later
    // in this step still leaves the display marked as open.
    e.display_ready = 1;
    texthook_gfx_tracking(&e.gfx.text);
    // The sizes are read from the graphics context, so this must follow gfx_init.
    texthook_reset(e.gfx.screen_width, e.gfx.screen_height);
    e.gfx.min_present_interval = 8;
    if (e.host_enabled) {
      e.gfx.notice_hook = {&e, notice_hook, 1};
      e.gfx.fatal_hook = {&e, fatal_hook, 1};
      e.gfx.quit_hook = {&e, quit_hook, 1};
    }
    KZ3_TRY(platform_context_sticky(rt.platform));
  }

  KZ3_TRY(observe(e, 8));
  rt.chinese_text = engine_setup_chinese_text(e, rt) ? 1 : 0;

  KZ3_TRY(observe(e, 9));
  KZ3_TRY(engine_setup_choose_fonts(e, rt));

  KZ3_TRY(observe(e, 10));
  {
    const uint32_t type = rt.tables.platform.register_events(&rt.platform.gfx, 1);
    // SDL answers all bits set when no event numbers are left. That is reported as a diagnostic
    // and set-up goes on, with this value stored as the event type.
    if (type == 0xFFFFFFFFu)
      platform_svc_report_diagnostic(rt.platform,
                                     PlatformDiagnostic::text(kPlatformDiagMessageBox,
                                                              "SDL_RegisterEvents failed"));
    e.user_event_type = type;
    e.input.user_event = type;
  }

  KZ3_TRY(observe(e, 11));
  // Settings and bindings are pointers into the options, so input follows later changes there. The
  // window id and the logical size are copied from graphics and need step 7 to be done.
  e.input.settings = e.options;
  e.input.bindings = e.options->button_bindings.data();
  e.input.platform_ctx = &rt.platform.gfx;
  e.input.platform = &rt.tables.platform;
  e.input.main_window = e.gfx.window_id;
  e.input.logical_width = static_cast<int32_t>(e.gfx.screen_width);
  e.input.logical_height = static_cast<int32_t>(e.gfx.screen_height);

  // Cursors from the game's executable; without one the system cursor
  // stays (cursor_init warns and goes on).
  KZ3_TRY(observe(e, 12));
  // The cursor service gets the address of the input's event number, which step 10 has stored.
  cursor_service_wire(rt.cursors, a, &rt.tables.cursor, &rt.platform.gfx, &e.input.user_event,
                      static_cast<int32_t>(e.gfx.screen_width),
                      static_cast<int32_t>(e.gfx.screen_height));
  rt.cursors.face.platform = &rt.platform;
  {
    const EngineOptions& o = *e.options;
    const CursorInitAnswer c = cursor_init(rt.cursors, engine_setup_text_of(o.executable_path),
                                           {&rt, cursor_file}, desc.cursor_blank_option);
    // Only an error in the answer ends set-up.
    if (c.error != Error::None) return c.error;
    // The window icon from the executable's icons, else the warning.
    if (rt.cursors.icon_count > 0 && rt.cursors.icon_surfaces && rt.cursors.icon_surfaces[0])
      platform_set_window_icon(e.gfx.window, rt.cursors.icon_surfaces[0]);
    else
      platform_svc_report_diagnostic(rt.platform, PlatformDiagnostic::values(5, 0));
  }

  KZ3_TRY(observe(e, 13));
  {
    const AudioDeviceInterface* dev = g_audio_device.load(std::memory_order_acquire);
    e.audio_diag.console = e.output;
    // The mixer is prepared first and initialised at the end of the step, so the loader,
    // diagnostics and buses are in place before audio_mixer_init runs. A null override selects the
    // platform's own device.
    audio_mixer_prepare(e.mixer, a, &e.audio_diag, dev ? *dev : platform_audio_device_interface);
    e.audio.allocator = a;
    e.audio.mixer = &e.mixer;
    e.audio.platform = {&rt.platform,
                        [](void* c) { return platform_svc_pump_host(*static_cast<PlatformContext*>(c)); },
                        [](void* c, uint32_t ms) {
                          return platform_svc_sleep(*static_cast<PlatformContext*>(c), ms);
                        },
                        [](void* c) { return platform_svc_get_ticks(*static_cast<PlatformContext*>(c)); }};
    e.audio.loader = {&rt.assets, audio_load_source_hook};
    // The channel layer's warnings (invalid channels, failed loads) go to
    // the same catalogue as the mixer's.
    e.audio.diag_ctx = &e.audio_diag;
    e.audio.diag = audio_diag_report;
    e.audio.init_diag = audio_init_diag_report;
    e.movie_sticky = {&rt.platform, [](void* c) {
                        return platform_context_sticky(*static_cast<PlatformContext*>(c));
                      }};
    audio_interface_set_buses(e.audio, desc.audio_channel3_bus);
    // Raised before audio_mixer_init, so it tells that the audio records are wired, not that the
    // mixer started. If the init fails, the flag is already up.
    e.audio_ready = 1;
    KZ3_TRY(audio_mixer_init(e.mixer));
    // Both movie callers play through this one host: the Engine's clock,
    // movie catalogue and the mixer's Master voices.
    movie_host_for_engine(e, e.movie_host);
  }

  KZ3_TRY(observe(e, 14));
  rt.anim_service = {&rt.platform, &e.gfx};
  rt.anim.cb = anim_callbacks(rt.anim_service);
  rt.anim.format = anim_format_for(desc);
  rt.anim.layout.slot_limit = desc.layout->anim_slot_limit;
  rt.anim.layout.file_data_start = desc.layout->file_data_offset;
  rt.anim.vm = {e.vm_memory, e.vm_memory_size, desc.flag_masks->anim_tick, &rt, anim_read_sysvar};
  rt.anim.depth = static_cast<uint8_t>(desc.surfaces->depth);
  rt.fatal_reporter = {a, platform_context_message_service(rt.platform),
                       e.options->debugger_switches[0]};
  // The second field is the VM, which does not exist yet; step 16 fills it in once the VM is
  // allocated.
  rt.vm_diag = {&rt.platform, nullptr, &rt.fatal_reporter, e.output};
  rt.backlog.memory = &rt.memory;

  KZ3_TRY(observe(e, 15));
  rt.requests.allocator = a;
  // The initialisers follow the field order of RequestServices. The first three have the same
  // signature, so swapping input, animation and present would compile and serve the wrong request
  // kinds.
  rt.requests.services = {&rt, req_input, req_anim, req_present, req_bold, req_draw};
  rt.requests.memory = &rt.memory;
  rt.requests.capture = &rt.capture;
  rt.requests.backlog = &rt.backlog;
  rt.requests.files.allocator = a;
  rt.requests.diag = &rt.vm_diag;
  rt.requests.driver = e.driver_state;
  rt.requests.fault_ctx = &rt;
  rt.requests.fault = req_fault;

  KZ3_TRY(observe(e, 16));
  rt.vm = allocator_new<GameVmState>(a);
  if (!rt.vm) return Error::OutOfMemory;
  rt.vm_diag.vm = rt.vm;
  // The whole record is replaced, so the seeded random state is passed through explicitly; without
  // that the seed from step 2 would be lost. It comes before vm_state_init, whose service table
  // leads back to this record.
  rt.vm_context = VmServiceContext{&rt.backlog, rt.vm_context.random, &rt.vm_diag, rt.vm, &rt.assets};
  KZ3_TRY(vm_state_init(*rt.vm, desc, rt.memory, build_vm_table(rt)));
  rt.vm->assets = &rt.assets;

  KZ3_TRY(observe(e, 17));
  {
    const ArchiveSlotConfig& mes = e.options->slot(ArchiveSlot::Mes);
    rt.known_mes = text_present(mes.name) && engine_setup_known_mes(*desc.setup, mes.name.text()) ? 1 : 0;
  }

  KZ3_TRY(observe(e, 18));
  // The delay is copied once from the options. The service table points at this copy, not at the
  // option.
  rt.skip_delay = e.options->msg_skip_delay;
  rt.services = build_engine_table(rt);
  rt.vintalia = {&rt.services, 31, 31};
  {
    Result<EngineCommandSide*> side = engine_command_side_make(
        {a, &e.gfx, &rt.anim, &rt.platform, e.gfx.screen_width, e.gfx.screen_height,
         e.vm_memory, e.vm_memory_size, &rt});
    if (!side.ok()) return side.error;
    rt.command_side = side.value;
  }
  rt.save_state.dir_fd = e.save_dir;
  rt.save_state.notice = {&e, save_notice};
  rt.save = savedata_backend_make(rt.save_state, a);
  // The backend returned above replaces the whole record, so these fields can be set only after
  // it.
  rt.save.memory = &rt.memory;
  rt.save.diag_context = &rt.platform;
  rt.save.diag = savedata_diag_report;
  rt.save.set_mes = savedata_backend_set_mes;
  rt.save.mes_hook = {rt.vm, save_set_mes};
  rt.capture.host = {&e, capture_publish, static_cast<uint8_t>(e.host_enabled ? 1 : 0)};
  rt.capture.platform = texthook_platform(rt.platform);
  rt.capture.vm = &rt.memory;
  rt.capture.clipboard = e.options->texthook_clipboard;
  rt.capture.standard_output = e.options->texthook_stdout;
  // The scale comes from the fonts chosen in step 9.
  rt.draw_state.scale = rt.fonts.text_scale;
  // The popup menus run on the UI services over this Engine's records; their
  // warnings and window errors go to the Engine's console.
  rt.ui.platform = &rt.platform;
  rt.ui.menu_sink = popup_menu_console_sink(*e.output);
  rt.ui.window_sink = popup_window_console_sink(*e.output);
  rt.ui.gfx = &e.gfx;
  rt.ui.fonts = &rt.fonts;
  rt.ui.input = &e.input;
  rt.ui.cursor = &rt.cursors;
  popup_host_init(rt.popup, a, &rt.tables.popup, &rt.platform, &rt.ui, &ui_services(),
                  e.gfx.window_id);
  e.popup_ready = 1;

  KZ3_TRY(observe(e, 19));
  {
    // Writes the screen size into rt.view_size, which the table's engine_a already points to.
    const Error v = platform_game_ops_init(rt.services, rt.view_size, e.gfx.screen_width,
                                           e.gfx.screen_height);
    // The host is given a readable sentence as well as the error, since the error code alone would
    // not say which value was wrong.
    if (v != Error::None) {
      req_fault(&rt, "a negative game view");
      return v;
    }
    // What the game state holds must be what this Engine builds now.
    const EngineServiceTable fresh = build_engine_table(rt);
    // Compares the tables in use with freshly built ones, and checks that the VM still points at
    // this runtime's memory and that memory at the Engine's block. Any difference means that VM
    // and Engine would work on different records, so set-up stops before the game's module is
    // built.
    if (!platform_game_ops_equal(rt.services, fresh) ||
        !platform_vm_service_ops_equal(rt.vm->services, rt.vm->service_context,
                                       build_vm_table(rt), &rt) ||
        rt.vm->memory != &rt.memory || rt.memory.image != e.vm_memory)
      return Error::IncompatibleGameState;
  }
  gfx_platform_seam(e.gfx, &rt.platform.gfx);
  rt.shot_target.save_dir = e.save_dir;
  rt.shot_target.allocator = a;
  rt.shot_target.gfx = &e.gfx;
  // Made after the target's folder, allocator and graphics have been set.
  rt.platform.shot_hooks = gfx_screenshot_hooks(rt.shot_target);
  rt.platform.cursor_record = &rt.cursors.face;
  // The console debugger: F12 with the debugger switch on, and -d.
  KZ3_TRY(engine_debugger_build(e));
  // Requests raised on the platform's side enter the same two executors as the VM's own. The
  // address of update_busy lies inside the VM, so step 16 must be done.
  rt.platform.request_record = {&rt, request_command, request_deliver, nullptr, 0,
                                &rt.vm->update_busy, 0};
  rt.platform.clock_record = {&rt.platform, clock_now, clock_sleep};
  rt.platform.fatal_reporter = &rt.fatal_reporter;
  rt.platform.game_flag = {&rt, game_flag_test, game_script_name};
  // Comes after the request, clock and flag records, so the context is not marked attached while
  // they are still empty.
  platform_context_set_attached(rt.platform, true);

  // Needs the service table, the VM memory and the VM context in place, because the map keeps
  // their addresses or reaches them through callbacks.
  wire_map(e, rt);

  KZ3_TRY(observe(e, 20));
  // The standard table is taken first and two entries are then replaced. This must precede the
  // module's constructor, which reaches the table through mc: filled later, it would wipe what the
  // constructor had set.
  rt.hooks = vm_driver_hook_table();
  rt.hooks.system = sys_dispatch;
  rt.hooks.util = util_dispatch;
  if (desc.setup->text_fill_rule) rt.requests.text_hook = {&rt, tesparole_fill_rule};
  EngineModuleContext mc{e, rt, d};
  d.variant_tag = desc.setup->variant_tag;
  KZ3_TRY(rt.module->construct(mc));

  KZ3_TRY(observe(e, 21));
  if (desc.layout->game != e.game) return Error::IncompatibleDriverState;
  d.vm = rt.vm;
  d.self = &d;
  // A menu state that is already set is kept; the runtime's shared one serves the games whose
  // constructor left the pointer null.
  if (!d.menu) {
    rt.menu.services = &rt.services;
    d.menu = &rt.menu;
  }
  d.hooks = &rt.hooks;
  d.hooks_installed = 1;
  d.popup = &rt.popup;
  d.popup_menus_available = 1;
  d.menu_sync = {nullptr, menu_sync};
  if (desc.event_hook || desc.text_input_target) e.input.event_hook = {&d, input_handle_event, 1};
  // Raised last, when the VM, menu, hooks and popup pointers are all in place. From here on the
  // state counts as bound, and engine_destroy_state refuses to free it.
  d.bound_state = 1;

  KZ3_TRY(observe(e, 22));
  e.services = &kEngineOps;
  // The callbacks below dereference the session without a test, so they are installed only when
  // there is one. The host's attach runs last in the block, after its hooks are set and before the
  // game's start action.
  if (e.host_enabled && e.session) {
    e.pre_poll = {e.session, e.host.poll, 1};
    e.engine_flag = {e.session, e.host.engine_flag, 1};
    e.input.pre_poll = {&e, pre_poll, 1};
    if (e.host.sleep)
      rt.platform.host_sleep = {&e, [](void* c, uint32_t ms) {
                                  Engine& en = *static_cast<Engine*>(c);
                                  return en.host.sleep(*en.session, ms);
                                }};
    if (e.host.attach) KZ3_TRY(e.host.attach(*e.session, e));
  }

  KZ3_TRY(observe(e, 23));
  // Checked again because the host's attach ran in between and had access to the Engine.
  if (d.bound_state != 1) return Error::InvalidGamePhase;
  // The state goes from 1 (bound) to 2 while the start action runs, then to 3 once it succeeded or
  // to 4 if it failed. The driver guard allows calls in 2 and 3, so the start action itself may
  // use the driver hooks, while a failed game is refused.
  d.bound_state = 2;
  if (d.menu_sync.fn) d.menu_sync.fn(d.menu_sync.ctx, d);
  if (rt.module->start) {
    if (Error err = rt.module->start(mc); err != Error::None) {
      d.bound_state = 4;
      return err;
    }
  }
  d.bound_state = 3;
  if (rt.module->install_hooks) KZ3_TRY(rt.module->install_hooks(mc));
  // The menu settings are synchronised a second time, because the start action and install_hooks
  // may have changed what the first pass read.
  if (d.menu_sync.fn) d.menu_sync.fn(d.menu_sync.ctx, d);

  KZ3_TRY(observe(e, 24));
  KZ3_TRY(platform_context_sticky(rt.platform));
  // Without a host, step 22 did not install pre_poll, and the snapshot hook runs only from there.
  // With a host the same values are simply written again.
  if (e.trace.enabled) {
    engine_trace_install(e);
    e.input.pre_poll = {&e, pre_poll, 1};
  }
  e.setup_phase = 2;
  e.vm = rt.vm;
  // The start script comes last, and vm_ready is raised only if the VM accepted its name.
  KZ3_TRY(vm_set_mes_name(*rt.vm, e.options->start_mes.text()));
  e.vm_ready = 1;
  return Error::None;
}

}  // namespace

// An Engine can be started once. The phase leaves 0 here and is not put back on failure, so a
// second call answers EngineAlreadyStarted even if the first one stopped at step 1. It stays 1
// during set-up, becomes 2 when the steps are done and 3 just before the VM runs.
EngineRunResult engine_setup_run(Engine& e, uint8_t start_in_debugger) {
  if (e.setup_phase != 0) return {0, Error::EngineAlreadyStarted};
  e.setup_phase = 1;
  if (Error err = observe(e, 1); err != Error::None) return {0, err};
  const GameDescriptor* desc = game_descriptor(e.game);
  const GameModuleRow& row = engine_module_row(e.game);
  // A game without a built module is refused before the runtime is allocated or anything is
  // opened.
  if (!desc || !desc->setup || !row.construct) {
    ByteBuffer msg(e.allocator);
    Error w = msg.append("The game module of \"");
    if (w == Error::None) w = msg.append(game_table_entry(e.game).id);
    if (w == Error::None) w = msg.append("\" is not built (UnsupportedGame)");
    post_fatal(e, w == Error::None ? msg.text() : std::string_view("UnsupportedGame"));
    return {0, Error::UnsupportedGame};
  }
  if (!e.driver_state || !e.vm_memory || !e.options || !e.output) return {0, Error::Unexpected};
  auto* rt = allocator_new<EngineRuntime>(e.allocator, e.allocator);
  if (!rt) return {0, Error::OutOfMemory};
  // Stored before the steps run, so a runtime left half built by a failing step can still be
  // reached from the Engine.
  e.runtime = rt;
  rt->engine = &e;
  rt->descriptor = desc;
  rt->module = &row;
  // Hooks already set on the Engine win over the process-wide ones.
  if (!e.file_hooks) e.file_hooks = g_file_hooks.load(std::memory_order_acquire);
  if (Error err = setup_steps(e, *rt); err != Error::None) return {0, err};

  if (Error err = observe(e, 25); err != Error::None) return {0, err};
  // The debugger is entered after set-up is complete and before the VM executes its first
  // statement.
  if (start_in_debugger) {
    if (Error err = engine_debugger_enter(e); err != Error::None) return {0, err};
  }
  e.setup_phase = 3;
  if (Error err = observe(e, 26); err != Error::None) return {0, err};
  // Runs the game and returns only when it ends; its error is the result of the whole call. The
  // observer's answer at step 27 is discarded so that it cannot replace that result, and the
  // closing trace line gets the same error.
  const Error run = vm_frame_step(*rt->vm);
  (void)observe(e, 27);
  engine_trace_run_end(e, run);
  return {0, run};
}

// Passing null removes the observer again.
void engine_testing_set_step_observer(const EngineStepObserver* o) {
  g_observer.store(o, std::memory_order_release);
}
void engine_testing_set_audio_device(const AudioDeviceInterface* device) {
  g_audio_device.store(device, std::memory_order_release);
}
void engine_testing_set_file_hooks(const FileHookTable* hooks) {
  g_file_hooks.store(hooks, std::memory_order_release);
}

}  // namespace kz3
