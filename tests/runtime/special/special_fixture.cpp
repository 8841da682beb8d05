// special_fixture.cpp: the recording platform table and the stand-in
// services of the special-runtime tests.
#include "special_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/file_tree.h"
#include "vm/vm_core.h"

namespace kz3::special_test {
namespace {

// Made-up SDL handles: distinct addresses that are never dereferenced.
alignas(16) uint8_t g_handles[64];
// The index picks a byte of g_handles, so the pointer is never null and indices below 64 give
// distinct addresses. The window, renderer, texture and cursor use 1 to 4, and fonts start at 6;
// the 59th font wraps to index 0.
template <class T>
T* handle(size_t i) {
  return reinterpret_cast<T*>(&g_handles[i % sizeof g_handles]);
}

// Only a request with the video bit 0x20 can be made to fail. The audio bit 0x10 is dropped before
// the real call, so no sound device is started, but the record keeps the flags as asked: 0x30
// starts 0x20 and records 0x30. A failed start is neither recorded nor counted.
int32_t init_subsystems(uint32_t flags) {
  PlatformState& p = platform_state();
  if (p.fail == VideoStep::Subsystems && (flags & 0x20)) return -1;
  if (p.real_video && platform_init_subsystems(flags & ~0x10u) != 0) return -1;
  p.subsystems_started.push_back(flags);
  ++p.live_subsystems;
  return 0;
}
// Drops the same audio bit as init_subsystems, so the real starts and stops pair up. The count is
// of calls, not of bits: one start with 0x30 needs one quit to return to 0.
void quit_subsystems(uint32_t flags) {
  PlatformState& p = platform_state();
  if (p.real_video) platform_quit_subsystems(flags & ~0x10u);
  --p.live_subsystems;
}
// The title is recorded only past the forced failure. A real window is placed at 0,0 whatever
// position was asked, and without the resizable flag 0x20. Only a window that was made is counted.
SDL_Window* create_window(const char* title, int32_t x, int32_t y, int32_t w, int32_t h,
                          uint32_t flags) {
  PlatformState& p = platform_state();
  if (p.fail == VideoStep::Window) return nullptr;
  p.window_title = title;
  SDL_Window* win = p.real_video ? platform_create_window(title, 0, 0, w, h, flags & ~0x20u)
                                 : handle<SDL_Window>(1);
  (void)x;
  (void)y;
  if (win) ++p.live_windows;
  return win;
}
// Takes one off the count whatever handle comes in, so live_windows returns to 0 only when the
// destroys match the successful creates.
void destroy_window(SDL_Window* w) {
  PlatformState& p = platform_state();
  if (p.real_video) platform_destroy_window(w);
  --p.live_windows;
}
// The flags are recorded before any refusal, so a retry shows as two entries: with
// refuse_accelerated set, a try with 0x2 gives null, a second with 0x1 succeeds, and
// renderer_flags holds 2, 1. A real renderer is made with the software flag 0x1 whatever was
// asked.
SDL_Renderer* create_renderer(SDL_Window* w, int32_t index, uint32_t flags) {
  PlatformState& p = platform_state();
  p.renderer_flags.push_back(flags);
  if (p.fail == VideoStep::Renderer) return nullptr;
  if (p.refuse_accelerated && (flags & 0x2)) return nullptr;
  SDL_Renderer* r = p.real_video ? platform_create_renderer(w, index, 0x1) : handle<SDL_Renderer>(2);
  if (r) ++p.live_renderers;
  return r;
}
void destroy_renderer(SDL_Renderer* r) {
  PlatformState& p = platform_state();
  if (p.real_video) platform_destroy_renderer(r);
  --p.live_renderers;
}
int32_t set_logical_size(SDL_Renderer* r, int32_t w, int32_t h) {
  PlatformState& p = platform_state();
  if (p.fail == VideoStep::LogicalSize) return -1;
  return p.real_video ? platform_set_logical_size(r, w, h) : 0;
}
// Keeps the format of the latest request that got past the forced failure; an earlier one is
// overwritten.
SDL_Texture* create_texture(SDL_Renderer* r, uint32_t format, int32_t access, int32_t w,
                            int32_t h) {
  PlatformState& p = platform_state();
  if (p.fail == VideoStep::Texture) return nullptr;
  p.texture_format = format;
  SDL_Texture* t =
      p.real_video ? platform_create_texture(r, format, access, w, h) : handle<SDL_Texture>(3);
  if (t) ++p.live_textures;
  return t;
}
void destroy_texture(SDL_Texture* t) {
  PlatformState& p = platform_state();
  if (p.real_video) platform_destroy_texture(t);
  --p.live_textures;
}
// The cursor id is ignored and every cursor has the same address, so tests can tell cursors apart
// only by the counts.
FacadeCursor* create_cursor(int32_t) {
  PlatformState& p = platform_state();
  if (p.cursor_fails) return nullptr;
  ++p.cursors_live;
  return handle<FacadeCursor>(4);
}
void set_cursor(FacadeCursor*) { ++platform_state().cursor_sets; }
void free_cursor(FacadeCursor*) { --platform_state().cursors_live; }
// A failed start leaves ttf_live alone, so a quit after it would unbalance the count. ttf_quits
// counts the quits separately, since ttf_live alone cannot tell a matched pair from no use at all.
int ttf_init() {
  PlatformState& p = platform_state();
  if (p.ttf_fails) return -1;
  ++p.ttf_live;
  return 0;
}
void ttf_quit() {
  --platform_state().ttf_live;
  ++platform_state().ttf_quits;
}
// Opens whatever path it is given without looking at the disk. The index is taken after the push,
// so the first font gets 5 + 1 = 6 and later ones differ from it.
TTF_Font* ttf_open(const char* path, int size) {
  PlatformState& p = platform_state();
  p.fonts_opened.push_back(path);
  p.font_sizes.push_back(size);
  ++p.fonts_live;
  return handle<TTF_Font>(5 + p.fonts_opened.size());
}
void ttf_close(TTF_Font*) { --platform_state().fonts_live; }
int ttf_ascent(const TTF_Font*) { return platform_state().ascent; }
// Counts the attempt and returns the device number the test chose; 0 is how SDL reports a failed
// open. The obtained spec is not written.
uint32_t audio_open(const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec*, int32_t) {
  ++platform_state().audio_opens;
  return platform_state().device;
}
void audio_pause(uint32_t, int32_t on) { platform_state().pauses.push_back(on); }
void audio_lock(uint32_t) {}
void audio_unlock(uint32_t) {}
void audio_close(uint32_t) { ++platform_state().audio_closes; }
// A real descriptor, because the runtimes use it for real folder access. O_DIRECTORY makes a plain
// file fail with -1.
int open_dir(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
// The real close runs even when a failure is to be reported, so the descriptor does not leak.
// errno is set after it, since the close may change errno itself.
int close_fd(int fd) {
  PlatformState& p = platform_state();
  ++p.closes;
  const int r = ::close(fd);
  if (fd == p.close_fail_fd) {
    errno = p.close_errno;
    return -1;
  }
  return r;
}
// Answers the same for every variable name. The pointer is into the shared state and holds until
// env is changed or platform_reset runs.
const char* get_env(const char*) {
  const PlatformState& p = platform_state();
  return p.env_set ? p.env.c_str() : nullptr;
}

}  // namespace

const AudioDeviceInterface kTestAudioDevice = {audio_open, audio_pause, audio_lock, audio_unlock,
                                               audio_close};

// The initializers must follow the order of the struct's members, and a member not named here gets
// its default.
const SpecialPlatform kTestPlatform = {
    .init_subsystems = init_subsystems,
    .quit_subsystems = quit_subsystems,
    .create_window = create_window,
    .destroy_window = destroy_window,
    .create_renderer = create_renderer,
    .destroy_renderer = destroy_renderer,
    .set_logical_size = set_logical_size,
    .create_texture = create_texture,
    .destroy_texture = destroy_texture,
    .create_system_cursor = create_cursor,
    .set_cursor = set_cursor,
    .free_cursor = free_cursor,
    .ttf_init = ttf_init,
    .ttf_quit = ttf_quit,
    .ttf_open = ttf_open,
    .ttf_close = ttf_close,
    .ttf_ascent = ttf_ascent,
    .audio_device = &kTestAudioDevice,
    .open_dir = open_dir,
    .close_fd = close_fd,
    .get_env = get_env,
};

// One instance for the whole process, made on first use, so counts carry over from test to test
// until platform_reset.
PlatformState& platform_state() {
  static PlatformState s;
  return s;
}

// real_video is set after the assignment, which would otherwise clear it. Call this before a
// launch: a reset while a runtime is alive loses the live counts its teardown will take from. The
// objects are assigned in place, so their addresses stay the same.
void platform_reset(bool real_video) {
  platform_state() = PlatformState{};
  platform_state().real_video = real_video;
  classic_game() = ClassicGame{};
  classic_script() = ClassicScript{};
  font_choice() = FontChoice{};
}

// The address of this object also serves as the data set pointer that machine_load hands out.
ClassicGame& classic_game() {
  static ClassicGame g;
  return g;
}
ClassicScript& classic_script() {
  static ClassicScript s;
  return s;
}
FontChoice& font_choice() {
  static FontChoice f;
  return f;
}

// The call is counted before the error is looked at, so a failed choice shows in calls too.
Result<OwnedBytes> choose_font(const SpecialRuntimeRow&, Session& s) {
  FontChoice& f = font_choice();
  ++f.calls;
  if (f.error != Error::None) return f.error;
  return OwnedBytes::copy_of(
      s.allocator, {reinterpret_cast<const uint8_t*>(f.path.data()), f.path.size()}, true);
}

// A kind's own row over the test platform and the stand-in font choice.
SpecialRuntimeRow stand_in(SpecialRuntimeRow r) {
  // The row comes in by value, so the kind's own constant row is left as it is.
  r.platform = &kTestPlatform;
  r.select_fonts = choose_font;
  return r;
}

// --- classic ---------------------------------------------------------------------------------

namespace {

// The stand-in data set is the test's game itself.
ClassicGame& game_of(const ClassicDataSet& d) {
  // Holds only for the pointer machine_load returned; a real ClassicDataSet would be read as the
  // wrong type. The const is cast away so one helper serves readers and writers.
  return *reinterpret_cast<ClassicGame*>(const_cast<ClassicDataSet*>(&d));
}

Result<OwnedBytes> bytes_of(Allocator a, const std::string& s) {
  return OwnedBytes::copy_of(a, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

// The path is ignored: the test fills classic_game() beforehand, or sets load_error to make the
// load fail.
Result<ClassicDataSet*> machine_load(Allocator, const char*) {
  ClassicGame& g = classic_game();
  if (g.load_error != Error::None) return g.load_error;
  return reinterpret_cast<ClassicDataSet*>(&g);
}
// Only counts, because the game is a static object that was never allocated.
void machine_destroy(ClassicDataSet* d) { ++game_of(*d).destroyed; }
bool probe_file(const ClassicDataSet& d, std::string_view name) {
  return game_of(d).files.count(std::string(name)) != 0;
}
Result<OwnedBytes> read_file(const ClassicDataSet& d, Allocator a, std::string_view name) {
  const auto it = game_of(d).files.find(std::string(name));
  if (it == game_of(d).files.end()) return Error::FileNotFound;
  return bytes_of(a, it->second);
}
// Returns the name's length, or 0 when the file is absent or has no start entry. The name is
// copied without a NUL, so the length is its only end mark, and a test's start name must fit
// kClassicNameMax.
size_t find_start(const ClassicDataSet& d, std::string_view file, char (&out)[kClassicNameMax]) {
  const ClassicGame& g = game_of(d);
  if (!g.files.count(std::string(file))) return 0;
  const auto it = g.starts.find(std::string(file));
  if (it == g.starts.end()) return 0;
  std::memcpy(out, it->second.data(), it->second.size());
  return it->second.size();
}
// Visits names in list order and stops at the first one accepted. The lists are separate from the
// files map, so a file must be put in order as well to be seen here.
bool any_name(const ClassicDataSet& d, ClassicNameList list,
              bool (*visit)(void*, std::string_view), void* ctx) {
  const ClassicGame& g = game_of(d);
  for (const std::string& n : list == ClassicNameList::Files ? g.order : g.second)
    if (visit(ctx, n)) return true;
  return false;
}
bool has_kind(const ClassicDataSet& d, uint8_t kind) {
  return game_of(d).container_kinds.count(kind) != 0;
}
void set_hangul(ClassicDataSet& d) { game_of(d).hangul = true; }
// Data is found by only one of the two lookups: with libdata_in_win16 set, find_libdata returns
// the bytes and read_libdata an empty result. Absence is an empty success, not an error.
Result<OwnedBytes> libdata(Allocator a, bool win16) {
  const ClassicGame& g = classic_game();
  if (g.libdata.empty() || g.libdata_in_win16 != win16) return OwnedBytes{};
  return bytes_of(a, g.libdata);
}
Result<OwnedBytes> read_libdata(Allocator a, int, std::string_view) { return libdata(a, false); }
Result<OwnedBytes> find_libdata(Allocator a, int, std::string_view) { return libdata(a, true); }
// Stores 16 words low byte first, at 0xE2A4 to 0xE2C3. With palette[1] = 0x0F12, 0x12 goes to
// 0xE2A6 and 0x0F to 0xE2A7.
void palette_push(ClassicMemory& m, const uint16_t (&palette)[16]) {
  for (int i = 0; i < 16; ++i) {
    m.bytes[0xE2A4 + 2 * i] = static_cast<uint8_t>(palette[i]);
    m.bytes[0xE2A5 + 2 * i] = static_cast<uint8_t>(palette[i] >> 8);
  }
}

// The name is logged before the lookup, so failed loads are in loads as well. A name in missing
// fails here even though probe_file still finds it in files.
Result<OwnedBytes> hook_load(ClassicMachine*, Allocator a, std::string_view name) {
  ClassicScript& s = classic_script();
  s.loads.emplace_back(name);
  if (s.missing.count(std::string(name))) return Error::FileNotFound;
  const auto it = classic_game().files.find(std::string(name));
  if (it == classic_game().files.end()) return Error::FileNotFound;
  return bytes_of(a, it->second);
}
// Hands out one scripted input for each wait. Once the queue is empty, out is left as the caller
// had it and the wait still succeeds.
Error hook_wait(ClassicMachine*, ClassicInput* out) {
  ClassicScript& s = classic_script();
  ++s.waits;
  if (!s.inputs.empty()) {
    *out = s.inputs.front();
    s.inputs.pop_front();
  }
  return Error::None;
}
Error hook_present(ClassicMachine*) {
  ++classic_script().presents;
  return Error::None;
}

// Unlike hook_load it does not consult files: any name not in missing loads. The result is 0x3000
// each time and no script bytes are placed in memory.
Result<uint16_t> mes_load(ByteCommandState& s, std::string_view name) {
  classic_script().loads.emplace_back(name);
  if (classic_script().missing.count(std::string(name))) return Error::FileNotFound;
  (void)s;
  return uint16_t{0x3000};
}
// Plays back one scripted result per call, or a default one when none is left. Only completion 3
// takes a chain: with completions 3, 0 and the chain B.MES, the first run sets a pending chain of
// length 5 and the second leaves the chain fields alone.
MesRunResult mes_run(ByteCommandState& s, uint16_t&, uint32_t) {
  ClassicScript& sc = classic_script();
  if (sc.runs.empty()) return {};
  const MesRunResult r = sc.runs.front();
  sc.runs.pop_front();
  if (r.completion == 3 && !sc.chains.empty()) {
    const std::string next = sc.chains.front();
    sc.chains.pop_front();
    s.chain_pending = 1;
    // Copied without a NUL; chain_length marks the end, and the name must fit chain_name.
    std::memcpy(s.chain_name, next.data(), next.size());
    s.chain_length = next.size();
  }
  return r;
}
// The test's function gets pc by reference and may move it. With no function set, pc stays and a
// default result is returned.
ClassicOpcodeResult opcode(OpcodeLoopState& s, uint8_t op, uint16_t& pc) {
  const auto& fn = classic_script().opcode;
  return fn ? fn(s, op, pc) : ClassicOpcodeResult{};
}
void xor_rect(ClassicPlanes& p, uint32_t plane, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
              uint8_t v) {
  // The corners are logged as passed, before any clipping, so a test sees what the caller asked
  // for.
  classic_script().xors.push_back({x1, y1, x2, y2});
  // Both ends are inclusive: 0,0 to 1,1 flips four bytes. Negative coordinates are skipped, so
  // -1,0 to 0,0 changes only the first byte.
  for (int64_t y = y1; y <= y2 && y < 640; ++y)
    for (int64_t x = x1; x <= x2 && x < 640; ++x)
      if (x >= 0 && y >= 0) p.planes[plane][y * 640 + x] ^= v;
}
// A file must be in files and not in missing. The result is 2 whatever its size, and nothing is
// copied into the context's memory.
Result<uint16_t> load_to_memory(ClassicStatementContext& c, std::string_view name) {
  ClassicScript& s = classic_script();
  s.loads.emplace_back(name);
  if (s.missing.count(std::string(name)) || !classic_game().files.count(std::string(name)))
    return Error::FileNotFound;
  (void)c;
  return uint16_t{2};
}
// Unlike mes_run, it takes a chain whenever one is queued, whatever walk_status is. It never
// clears chain_pending, so that is left to the caller between walks.
ClassicWalk mes_execute(ClassicStatementContext& c, uint16_t, uint32_t) {
  ClassicScript& s = classic_script();
  c.statements += s.statements_per_walk;
  if (!s.chains.empty()) {
    const std::string next = s.chains.front();
    s.chains.pop_front();
    c.chain_pending = 1;
    std::memcpy(c.chain_name, next.data(), next.size());
    c.chain_length = next.size();
  }
  return {Error::None, s.walk_status};
}

}  // namespace

// Returned by value, but classic_row stores a pointer to it, so a test must keep the table in a
// variable. The font entry is null here because stand_in puts choose_font in the row.
ClassicServices classic_services() {
  ClassicServices s;
  s.select_fonts = nullptr;
  s.machine_load = machine_load;
  s.machine_destroy = machine_destroy;
  s.probe_file = probe_file;
  s.read_file = read_file;
  s.find_start_script = find_start;
  s.any_name = any_name;
  s.has_container_kind = has_kind;
  s.set_hangul_scripts = set_hangul;
  s.read_libdata = read_libdata;
  s.find_libdata = find_libdata;
  s.palette_push = palette_push;
  s.machine_hooks.load_file = hook_load;
  s.machine_hooks.wait_frame = hook_wait;
  s.machine_hooks.present = hook_present;
  s.mes_load = mes_load;
  s.mes_run = mes_run;
  s.opcode_execute = opcode;
  s.plane_xor_rect = xor_rect;
  s.load_file_to_memory = load_to_memory;
  s.mes_execute = mes_execute;
  return s;
}

// The row keeps the address of sv, so sv must outlive the row and everything launched through it;
// a temporary will not do.
SpecialRuntimeRow classic_row(const ClassicServices& sv) {
  SpecialRuntimeRow r = stand_in(kClassicSpecialRow);
  r.classic = &sv;
  return r;
}

// --- tavernoki2 ------------------------------------------------------------------------------

namespace {

// These owner callbacks accept every request and leave the VM untouched, so a launch and its steps
// can succeed without a real script.
Error owner_engine(void*, CoreVm&, const CoreEngineRequest&) { return Error::None; }
Error owner_game(void*, CoreVm&, const GameHookRequest&) { return Error::None; }
Error owner_byte(void*, uint8_t) { return Error::None; }
Error owner_load(void*, CoreVm&, std::string_view) { return Error::None; }
Error owner_run(void*, CoreVm&) { return Error::None; }
Error owner_call(void*, CoreVm&, uint32_t) { return Error::None; }
Error input_create(Tavernoki2Machine&) { return Error::None; }
// Fields get 1 to 8, all different, so a field read from the wrong place shows up.
Result<Tavernoki2LocalTime> local_time() {
  Tavernoki2LocalTime t;
  for (uint16_t i = 0; i < 8; ++i) t.fields[i] = static_cast<uint16_t>(i + 1);
  return t;
}
// Logs to the same list as the classic loads; platform_reset empties it for both.
Error t2_load(Tavernoki2Machine&, std::string_view name) {
  classic_script().loads.emplace_back(name);
  return Error::None;
}
Error t2_run(Tavernoki2Machine&) { return Error::None; }

}  // namespace

Tavernoki2RowServices tavernoki2_services() {
  Tavernoki2RowServices s;
  s.descriptor = &kTavernoki2Descriptor;
  s.layout = &kLayoutTavernoki2;
  s.profile = &kProfileTavernoki2;
  s.masks = &kFlagMasksTavernoki2;
  s.vm_owner.engine_request = owner_engine;
  s.vm_owner.game_request = owner_game;
  s.vm_owner.byte_log = owner_byte;
  s.vm_owner.mes_load = owner_load;
  s.vm_owner.mes_run = owner_run;
  s.vm_owner.mes_call_indexed = owner_call;
  s.mixer = kSpecialMixerQuiet;
  s.input_create = input_create;
  s.local_time = local_time;
  s.mes_load = t2_load;
  s.mes_run = t2_run;
  return s;
}

// Holds a pointer to sv, with the same lifetime rule as classic_row.
SpecialRuntimeRow tavernoki2_row(const Tavernoki2RowServices& sv) {
  SpecialRuntimeRow r = stand_in(kTavernoki2SpecialRow);
  r.tavernoki2 = &sv;
  return r;
}

// --- selvarinth-2021 ------------------------------------------------------------------------

namespace {

// Each folder tried is logged by its path. The first one holding script.arc marks archive 0 open,
// and later folders do not change that. Only the file's existence is checked; nothing is read from
// it.
void open_archives(Selvarinth2021Vm& vm, int dir) {
  classic_script().loads.push_back(testing::fd_path(dir));
  if (!vm.archives[0].open && faccessat(dir, "script.arc", F_OK, 0) == 0) vm.archives[0].open = 1;
}
// Loads nothing, but the one frame it sets is what lets vm_run make progress.
Error load_start(Selvarinth2021Vm& vm, std::string_view) {
  vm.frame_count = 1;
  return Error::None;
}
// Runs all of count or nothing: a count of 100 reports 100 and adds 100 to step_count, while a VM
// that has quit or has no frame reports 0. Neither case is an error.
Error vm_run(Selvarinth2021Vm& vm, uint64_t count, uint64_t* ran) {
  *ran = vm.quit || vm.frame_count == 0 ? 0 : count;
  vm.step_count += *ran;
  return Error::None;
}
// Borrows the rectangle log to note step_count at each poll, so a test can see how many steps ran
// between polls.
bool poll_events(Selvarinth2021Runtime* h, Selvarinth2021Input&) {
  classic_script().xors.push_back({static_cast<int64_t>(h->vm->step_count), 0, 0, 0});
  return true;
}
bool present(Selvarinth2021Runtime*, const uint8_t*, uint64_t, const Rgb*) {
  ++classic_script().presents;
  return true;
}

}  // namespace

// vm_destroy is the program's own function, so the VM is really released while loading and running
// are imitated.
Selvarinth2021Services selvarinth2021_services() {
  Selvarinth2021Services s;
  s.open_archives = open_archives;
  s.load_start_mes = load_start;
  s.vm_run = vm_run;
  s.vm_destroy = selvarinth2021_vm_destroy;
  s.hooks.poll_events = poll_events;
  s.hooks.present = present;
  return s;
}

// sv is kept by address and must outlive the row.
SpecialRuntimeRow selvarinth2021_row(const Selvarinth2021Services& sv) {
  SpecialRuntimeRow r = stand_in(kSelvarinth2021SpecialRow);
  r.selvarinth2021 = &sv;
  return r;
}

// --- brenn95 ---------------------------------------------------------------------------------

SpecialRuntimeRow brenn95_row(const Brenn95Services& sv) {
  // The services come from the caller and are kept by address; the platform and font choice are
  // replaced as for the other kinds.
  SpecialRuntimeRow r = stand_in(kBrenn95SpecialRow);
  r.brenn95 = &sv;
  return r;
}

// The paths are pointers into this object's strings, so the LaunchArgs must stay alive and
// unchanged while the launch uses them. A null secondary font means none was given, which differs
// from an empty path. Hooks are not set here; the caller adds them.
SpecialLaunch LaunchArgs::make() const {
  SpecialLaunch a;
  a.profile = profile;
  a.game_root = game.c_str();
  a.save_root = save.c_str();
  a.primary_font = primary.c_str();
  a.secondary_font = has_secondary ? secondary.c_str() : nullptr;
  a.text_scale = scale;
  a.custom_font_flag = custom_font;
  return a;
}

}  // namespace kz3::special_test
