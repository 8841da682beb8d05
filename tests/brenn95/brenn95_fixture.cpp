// brenn95_fixture.cpp: the brenn95 tests' game folders, fakes and rigs.
#include "brenn95/brenn95_fixture.h"

#include <SDL_ttf.h>

#include <cstring>

#include "runtimes/brenn95/brenn95_special.h"

namespace kz3::b95test {
namespace {

using kz3::testing::Bytes;

uint32_t fake_ticks() {
  const uint32_t t = fake().now;
  fake().now += fake().tick_step;
  return t;
}
void fake_sleep(uint32_t ms) {
  fake().now += ms;
  ++fake().sleeps;
  fake().slept_ms += ms;
}
int32_t fake_poll(void* event) {
  FakePlatform& f = fake();
  // The signed difference keeps the comparison right when the 32-bit clock wraps. With
  // `events_from` at its default 0 and the clock at 1000 the queue is open at once; with
  // `events_from` 2000 the difference is -1000 and the poll answers 0, leaving the event queued.
  if (f.events.empty() || static_cast<int32_t>(f.now - f.events_from) < 0) return 0;
  std::memcpy(event, &f.events.front(), sizeof(SDL_Event));
  f.events.pop_front();
  return 1;
}
uint32_t fake_mouse(int32_t* x, int32_t* y) {
  if (x) *x = fake().mouse_x;
  if (y) *y = fake().mouse_y;
  return fake().buttons;
}
void fake_logical(SDL_Renderer*, int32_t x, int32_t y, float* lx, float* ly) {
  *lx = static_cast<float>(x);
  *ly = static_cast<float>(y);
}
bool fake_key(uint32_t scancode) { return fake().sdl_keys.count(scancode) != 0; }
// A negative `ttf_result` makes the start of SDL_ttf fail on demand. Otherwise the real library
// starts, which the real `TTF_Quit` in the platform table balances.
int fake_ttf_init() { return fake().ttf_result < 0 ? -1 : TTF_Init(); }
int64_t fake_realtime() { return fake().realtime; }
void fake_window_position(SDL_Window*, int32_t x, int32_t y) {
  fake().window_x = x;
  fake().window_y = y;
}

// Opening succeeds whatever is asked for, and the granted spec is the default one, not a copy of
// the request.
uint32_t audio_open(const char*, int32_t, const PlatformAudioSpec*, PlatformAudioSpec* got,
                    int32_t) {
  if (got) *got = PlatformAudioSpec{};
  return 7;
}
void audio_pause(uint32_t, int32_t) {}
void audio_lock(uint32_t) {}
void audio_unlock(uint32_t) {}
void audio_close(uint32_t) {}

Error launcher_poll(void* ctx) {
  FakeLauncher& l = *static_cast<FakeLauncher*>(ctx);
  ++l.polls;
  return l.poll_answer;
}
void launcher_write(void* ctx, const void* bytes, size_t n) {
  // Each call becomes one entry, even when it carries only part of a line; `trace()` puts the
  // lines together again.
  static_cast<FakeLauncher*>(ctx)->lines.emplace_back(static_cast<const char*>(bytes), n);
}
// These keys are separate from `fake().sdl_keys`, so a test can hold a key for the launcher's
// query and leave SDL's keyboard state empty.
bool launcher_key(void* ctx, uint32_t scancode) {
  return static_cast<FakeLauncher*>(ctx)->keys.count(scancode) != 0;
}

Error interp_poll(void* ctx, Brenn95Interpreter&) {
  ++static_cast<InterpRig*>(ctx)->polls;
  return Error::None;
}
Error interp_text(void* ctx, Brenn95Interpreter&, Brenn95Character c) {
  static_cast<InterpRig*>(ctx)->text.push_back(c);
  return Error::None;
}
Brenn95BlockResult interp_call(void* ctx, Brenn95Interpreter&, Brenn95Command c) {
  static_cast<InterpRig*>(ctx)->calls.push_back(c);
  return {};
}

RasterRig& raster_rig(void* host) { return *static_cast<RasterRig*>(host); }

}  // namespace

// The platform's functions take no context argument, so they reach their state through this one
// object. Two rigs alive in the same test therefore share one clock and one event queue.
FakePlatform& fake() {
  static FakePlatform f;
  return f;
}

// Cursor calls go to the real platform functions; time, input and window calls go to the fakes.
// The clock moves only when the fakes move it, so a wait of minutes takes no real time.
const Brenn95Platform kFakePlatform = {
    .ticks = fake_ticks,
    .sleep_ms = fake_sleep,
    .poll_event = fake_poll,
    .mouse_state = fake_mouse,
    .window_to_logical = fake_logical,
    .key_pressed = fake_key,
    .create_system_cursor = platform_create_system_cursor,
    .set_cursor = platform_set_cursor,
    .get_cursor = platform_get_cursor,
    .free_cursor = platform_free_cursor,
    .ttf_init = fake_ttf_init,
    .ttf_quit = TTF_Quit,
    .realtime_ms = fake_realtime,
    .set_window_position = fake_window_position,
};

const AudioDeviceInterface kFakeAudio = {audio_open, audio_pause, audio_lock, audio_unlock,
                                         audio_close};

// Both contexts are this object's address, so it must neither move nor die while a runtime still
// holds the hooks. `Brenn95Rig` keeps to this by destroying its runtime in the destructor's body,
// before its members go.
Brenn95LauncherHooks FakeLauncher::hooks(bool key_query) {
  Brenn95LauncherHooks h;
  h.context = this;
  h.poll = launcher_poll;
  h.write_trace = launcher_write;
  h.key_context = this;
  h.key_down = launcher_key;
  // With false the function is still filled in and only the flag says that there is no key query.
  h.key_query_present = key_query ? 1 : 0;
  h.present = 1;
  return h;
}

// Joins all the writes before splitting, because a line's text and its newline may come in
// separate calls. Writes of "ab", "\n" and "c" give the single line "ab"; the tail without a
// newline is left out.
std::vector<std::string> FakeLauncher::trace() const {
  std::string all;
  for (const std::string& l : lines) all += l;
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(all.substr(at, nl - at));
  return out;
}

std::vector<std::string> FakeLauncher::events(std::string_view event) const {
  std::vector<std::string> out;
  // The closing quote is part of the key, so "command" does not match a longer name that begins
  // the same way. The match is at position 0, so `event` must be the object's first member.
  const std::string key = "{\"event\":\"" + std::string(event) + "\"";
  for (const std::string& l : trace())
    if (l.rfind(key, 0) == 0) out.push_back(l);
  return out;
}

SDL_Event key_event(bool down, int32_t sym) {
  SDL_Event e;
  // Clears the whole union, so every field that a test does not set, such as the scancode, reads
  // as 0.
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  return e;
}

SDL_Event button_event(bool down, uint8_t button) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  return e;
}

SDL_Event motion_event() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_MOUSEMOTION;
  return e;
}

std::string bitmap(int32_t w, int32_t h, int32_t x, int32_t y, uint32_t colours,
                   uint8_t (*pixel)(uint32_t col, uint32_t row)) {
  // Bitmap rows are padded to a multiple of four bytes: a width of 5 takes 8. The palette follows
  // 54 bytes of headers at four bytes an entry, so with 2 colours the pixels start at 62.
  const uint32_t row = (static_cast<uint32_t>(w) + 3) & ~3u;
  const uint32_t offset = 54 + 4 * colours;
  std::vector<uint8_t> b(offset + row * static_cast<uint32_t>(h), 0);
  b[0] = 'B';
  b[1] = 'M';
  store_le32(&b[10], offset);
  store_le32(&b[14], 40);
  store_le32(&b[18], static_cast<uint32_t>(w));
  store_le32(&b[22], static_cast<uint32_t>(h));
  store_le16(&b[26], 1);
  store_le16(&b[28], 8);
  // The position travels in the two header fields that the bitmap format defines as horizontal and
  // vertical pixels per metre.
  store_le32(&b[38], static_cast<uint32_t>(x));
  store_le32(&b[42], static_cast<uint32_t>(y));
  store_le32(&b[46], colours);
  // The casts keep the low byte, so the ramps wrap: entry 100 has green 200, but red 300 becomes
  // 44.
  for (uint32_t i = 0; i < colours; ++i) {
    b[54 + 4 * i] = static_cast<uint8_t>(i);
    b[54 + 4 * i + 1] = static_cast<uint8_t>(2 * i);
    b[54 + 4 * i + 2] = static_cast<uint8_t>(3 * i);
  }
  // Rows are stored bottom up. In a bitmap 3 high, row 0 of the callback goes to stored row 2.
  // Padding bytes keep the 0 they were created with.
  for (uint32_t r = 0; r < static_cast<uint32_t>(h); ++r)
    for (uint32_t c = 0; c < static_cast<uint32_t>(w); ++c)
      b[offset + (static_cast<uint32_t>(h) - 1 - r) * row + c] = pixel(c, r);
  return bytes_text(b);
}

// An empty `startup` still writes its line, so the key counts as given but empty, which is a
// different error from a missing key.
std::string settings_ini(std::string_view path, std::string_view startup) {
  return "[config]\npath=" + std::string(path) + "\nstartup=" + std::string(startup) +
         "\nuseplaybgm=1\nuseplayse=1\nuseplayvoice=0\nuseskipvoice=1\n[debug]\n"
         "usecapskanalock=0\nuserightbuttonskip=0\n";
}

std::string cursor_exe(std::initializer_list<uint32_t> groups) {
  using kz3::testing::cursor_resource;
  using kz3::testing::group_directory;
  using kz3::testing::pe_file;
  using kz3::testing::pe_resource_section;
  std::vector<kz3::testing::PeResource> res;
  // Image ids count up from 1 independently of the group ids, and each group names just its own
  // image: groups 202 and 204 get images 1 and 2. Resource type 1 is a cursor image and 12 a
  // cursor group.
  uint16_t image = 1;
  for (uint32_t group : groups) {
    res.push_back({1, image, cursor_resource(32, 32, 1, 0, 0)});
    res.push_back({12, group, group_directory(2, {image})});
    ++image;
  }
  const Bytes f = pe_file(pe_resource_section(res));
  return {f.begin(), f.end()};
}

std::vector<uint8_t> script_of(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> s{2, 0};
  s.insert(s.end(), code.begin(), code.end());
  s.push_back(0);
  return s;
}

// --- Brenn95Rig ------------------------------------------------------------------------

Brenn95Rig::Brenn95Rig() {
  // Resets the state shared by the whole process, so a test must set its clock, events or mouse
  // after constructing the rig. A second rig also resets what the first one was using.
  fake() = FakePlatform{};
  root = make_temp_folder("kz3-brenn95-");
  game = root + "/game";
  save = root + "/save";
  mkdir(game.c_str(), 0755);
  mkdir(save.c_str(), 0755);
  resources = root + "/res";
  mkdir(resources.c_str(), 0755);
  // These are defaults: a test may overwrite either file until it calls `create()`. No START.MES
  // is written here.
  game_file("KZ3WIN.INI", settings_ini());
  game_file("MES/KZ3WIN.EXE", cursor_exe());
}

Brenn95Rig::~Brenn95Rig() {
  // This also runs with a null runtime, after a refused or omitted `create()`, and expects no
  // error then either. The folders go last, once the runtime is gone.
  EXPECT_EQ(brenn95_runtime_destroy(runtime), Error::None);
  remove_tree(root);
}

void Brenn95Rig::game_file(const std::string& relative, const std::string& bytes) {
  std::string path = game;
  // Makes one folder for each slash, outermost first: "A/B/C.MES" makes A, then A/B. A folder that
  // already exists just makes `mkdir` fail, which is ignored.
  for (size_t at = 0, slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1)
    mkdir((game + "/" + relative.substr(0, slash)).c_str(), 0755);
  path += "/" + relative;
  kz3::testing::write_file(path, bytes);
}

void Brenn95Rig::save_file(const std::string& name, const std::string& bytes) {
  kz3::testing::write_file(save + "/" + name, bytes);
}

std::string Brenn95Rig::save_bytes(const std::string& name) const {
  return kz3::testing::read_file(save + "/" + name);
}

// Reads `scale`, `key_query` and the folder names at the time of the call, so changes to them must
// come before `create()`.
Brenn95CreateArgs Brenn95Rig::args() {
  Brenn95CreateArgs a;
  a.allocator = allocator;
  a.game_root = game;
  a.save_root = save;
  a.resource_folder = resources;
  a.text_scale = scale;
  a.hooks = launcher.hooks(key_query);
  a.platform = &kFakePlatform;
  a.audio_device = &kFakeAudio;
  return a;
}

Error Brenn95Rig::create() {
  Result<Brenn95Runtime*> r = brenn95_runtime_create(args());
  // On failure `runtime` stays null, which is what `play()` and `run_script()` test before
  // creating one.
  if (!r.ok()) return r.error;
  runtime = r.value;
  return Error::None;
}

Error Brenn95Rig::play(const std::vector<uint8_t>& script) {
  // The script is written only when there is no runtime yet. A test that needs to adjust the
  // runtime first writes START.MES itself, calls `create()` and then passes an empty script, which
  // is ignored.
  if (!runtime) {
    game_file("MES/START.MES", bytes_text(script));
    if (Error e = create(); e != Error::None) return e;
  }
  SpecialRuntimeRow row = kBrenn95SpecialRow;
  SpecialRuntime rt;
  rt.payload = runtime;
  rt.row = &row;
  return brenn95_special_run(rt);
}

// Bypasses the game folder and the engine's main path: the bytes go straight to the loader and
// then to the interpreter.
Error Brenn95Rig::run_script(const std::vector<uint8_t>& script) {
  if (!runtime)
    if (Error e = create(); e != Error::None) return e;
  Brenn95LoaderHooks hooks;
  // The hook's context is a plain pointer, hence the cast; the hook turns it back to const and
  // only reads. It answers the same bytes for whatever name is asked.
  hooks.context = const_cast<std::vector<uint8_t>*>(&script);
  hooks.load_asset = [](void* ctx, std::string_view name) {
    Brenn95AssetResult a;
    const auto& bytes = *static_cast<const std::vector<uint8_t>*>(ctx);
    a.contents = bytes;
    a.base_name = name;
    a.relative_path = name;
    return a;
  };
  if (Error e = brenn95_load_script(runtime->loader, runtime->interp, hooks, "TEST.MES");
      e != Error::None)
    return e;
  return brenn95_run_script(runtime->interp).error;
}

// `at` is a byte offset, not a word index, and the runtime must have been created.
uint16_t Brenn95Rig::word(uint64_t at) const { return load_le16(runtime->guest + at); }
uint32_t Brenn95Rig::dword(uint64_t at) const { return load_le32(runtime->guest + at); }

// --- InterpRig -------------------------------------------------------------------------

InterpRig::InterpRig() {
  store_le16(guest.data() + 2152, 0x7E00);
  Brenn95InterpHooks h;
  h.context = this;
  h.poll = interp_poll;
  h.put_text = interp_text;
  h.native_call = interp_call;
  brenn95_interp_init(in, guest, h);
}

void InterpRig::load(const std::vector<uint8_t>& script) {
  code = script;
  // The 64 zero bytes let a read run a little past the script and find zeros. Resizing can move
  // the buffer, so it comes before the cursor, dictionary and code are set from it.
  code.resize(script.size() + 64, 0);
  brenn95_set_cursor(in, code, load_le16(code.data()));
  in.text_dict = code;
  in.script_code = code;
}

// --- RasterRig -------------------------------------------------------------------------

RasterRig::RasterRig() {
  raster.guest = guest;
  Brenn95RasterHost& h = raster.ops;
  h.host = this;
  h.rasterize_glyph = [](void* host, const Brenn95GlyphRequest&) -> Result<Brenn95GlyphMask> {
    RasterRig& r = raster_rig(host);
    // Every request gets the same mask, whatever glyph it names. The mask points into `glyph`, so
    // that vector must not change while the mask is in use.
    return Brenn95GlyphMask{r.glyph.data(), r.glyph.size(), r.glyph_w, r.glyph_h, r.glyph_w};
  };
  h.present = [](void* host, const Brenn95Surface&, uint8_t, const uint8_t*, Brenn95Rect rect) {
    raster_rig(host).presents.push_back(rect);
    return Error::None;
  };
  h.apply_palette = [](void* host, const uint8_t*) {
    ++raster_rig(host).palettes;
    return Error::None;
  };
  h.stop_animation = [](void*) {};
  h.now_ms = [](void* host) { return raster_rig(host).now; };
  h.wait_since = [](void* host, uint32_t start, uint32_t ms) {
    RasterRig& r = raster_rig(host);
    // The clock only moves forward. From start 100 for 50 ms, a clock at 120 jumps to 150, while
    // one at 200 is already past and stays.
    if (static_cast<int32_t>(start + ms - r.now) > 0) r.now = start + ms;
    return Error::None;
  };
  h.step_then_shift = [](void* host) -> Result<bool> {
    RasterRig& r = raster_rig(host);
    ++r.steps;
    return r.shift;
  };
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(brenn95_create_surface_slot(raster, n, 640, -400), Error::None);
  raster.palette_applied = 1;
}

RasterRig::~RasterRig() {
  for (uint32_t n = 0; n < kBrenn95SurfaceCount; ++n)
    if (raster.present[n]) (void)brenn95_free_surface_slot(raster, n);
}

}  // namespace kz3::b95test
