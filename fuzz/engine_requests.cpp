// fuzz_engine_requests: one Engine set up once for vorimel with the game's
// own module (the driver record its System and Util handlers read), then
// each input decoded into a sequence of fixed and payload requests, whose
// texts point into the input, sent to both of the Engine's executors.
// After each input the memory files and the tracked glyphs it left are
// dropped and the driver's state is put back as the set-up left it: each
// glyph drawn rebuilds the text layout from every glyph on the screen, so
// glyphs kept from earlier inputs would make every later one slower, up to
// the 2,048 the list holds.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "config/main.h"
#include "games/vorimel/vorimel.h"
#include "platform/facade_state.h"
#include "platform/platform.h"
#include "runtime/engine_record.h"
#include "runtime/engine_runtime.h"
#include "runtime/engine_setup.h"
#include "support/engine_stand_in.h"
#include "text/texthook_layout.h"

namespace {

using namespace kz3;

// The engine's clock: a millisecond each time it is read, so that what an
// input does never depends on how fast it ran (the wall clock stands still,
// below).
uint64_t ticks() {
  static uint64_t now = 1000;
  return ++now;
}

bool copy(const char* from, const std::string& to) {
  FILE* in = std::fopen(from, "rb");
  if (!in) return false;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return true;
}

struct Rig;
Rig& rig();

struct Rig {
  std::string root;
  EngineOptions options;
  RunConfig run_config;
  LogConsole console;
  GameDriverState* d = nullptr;
  Engine* e = nullptr;
  uint8_t* memory = nullptr;
  VorimelState driver_state;  // the driver's, as the set-up left it
  CursorServiceTable cursor_table;
  bool ok = false;

  Rig() {
    char tmpl[] = "/tmp/kz3-fuzz-engine-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    // The folder goes when the process ends (the Engine stays to the end).
    std::atexit([] { std::filesystem::remove_all(rig().root); });
    for (const char* dir : {"/game", "/save", "/res", "/res/fonts"})
      if (mkdir((root + dir).c_str(), 0700) != 0) return;
    const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    for (const char* name : {"DotGothic16-Regular.ttf", "Kosugi-Regular.ttf",
                             "NotoSansJP-Thin.ttf", "wine_tahoma.ttf"})
      if (!copy(sans, root + "/res/fonts/" + name)) return;
    FILE* mes = std::fopen((root + "/game/START.MES").c_str(), "wb");
    if (!mes) return;
    std::fputc(0, mes);
    std::fclose(mes);
    char here[4096];
    if (!getcwd(here, sizeof here)) return;
    if (chdir((root + "/game").c_str()) != 0) return;
    FILE* null_out = std::fopen("/dev/null", "w");
    console.out = null_out;
    console.err = null_out;
    (void)config_set_string(options, options.start_mes, "START.MES", false);
    options.controller_enabled = 0;
    engine_testing_set_audio_device(&testing::kNoAudioDevice);
    platform_testing_set_tick_source(ticks);
    e = new Engine();
    d = new GameDriverState();
    memory = static_cast<uint8_t*>(std::calloc(kVmMemorySize, 1));
    d->game = GameId::Vorimel;
    e->options = &options;
    e->resource_dir = "";
    static std::string res;
    res = root + "/res";
    e->resource_dir = res;
    e->run_config = &run_config;
    e->output = &console;
    e->save_dir = ::open((root + "/save").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    e->save_dir_valid = 1;
    e->driver_state = d;
    e->vm_memory = memory;
    e->vm_memory_size = kVmMemorySize;
    e->game = GameId::Vorimel;
    ok = engine_instance_run(*e, 0).error == Error::None && e->runtime && e->runtime->vm &&
         d->driver_payload;
    if (ok) {
      driver_state = driver().state;
      // The wall clock, as the game reads it and as screenshots are named:
      // one fixed moment.
      e->runtime->services.time = [](void*) -> Result<int64_t> { return int64_t{883612800}; };
      e->runtime->shot_target.local_time = [](void*, tm* out) {
        *out = tm{};
        out->tm_year = 98;
        out->tm_mday = 1;
        return Error::None;
      };
      // The cursor's animation steps on SDL's timer thread at real
      // intervals, beside the inputs: here it has no timer.
      CursorService& c = e->runtime->cursors;
      cursor_table = *c.face.table;
      cursor_table.add_timer = [](void*, uint32_t, uint32_t (*)(uint32_t, void*), void*) {
        return int32_t{0};
      };
      if (const int32_t id = c.timer_id.exchange(0); id != 0)
        (void)c.face.table->remove_timer(c.face.user, id);
      c.face.table = &cursor_table;
    }
    // libFuzzer reads its corpus folders relative to where it started.
    ok = chdir(here) == 0 && ok;
  }
  VorimelDriver& driver() { return *static_cast<VorimelDriver*>(d->driver_payload); }
};

Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  std::string_view text() {
    size_t len = byte();
    if (len > n) len = n;
    std::string_view t(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return t;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig& r = rig();
  if (!r.ok) __builtin_trap();
  EngineRuntime& rt = *r.e->runtime;
  GameVmState& vm = *rt.vm;
  Reader in{data, size};
  for (int count = 0; in.n > 0 && count < 64; ++count) {
    const uint8_t op = in.byte();
    if (op & 0x80) {
      // A payload request; menu execution (tag 6) waits for input and is
      // left out.
      static constexpr GameHookTag kTags[] = {GameHookTag::System, GameHookTag::Util,
                                              GameHookTag::Text, GameHookTag::Update,
                                              GameHookTag::MenuDefine, static_cast<GameHookTag>(7)};
      GameHookRequest q;
      q.tag = kTags[(op & 0x7F) % 6];
      VmParams params;
      q.call.name = in.text();
      q.call.params = &params;
      q.call.number = in.byte();
      q.text.text = in.text();
      q.update = q.text.text;
      q.menu.entry_number = in.byte();
      (void)text_service_execute(&rt.requests, vm, q);
    } else {
      HostRequest h;
      VmDiagnostic diag;
      diag.kind = in.byte();
      diag.value = in.u32();
      h.kind = static_cast<HostRequestKind>(op % 16);
      h.diagnostic = &diag;
      h.text = in.text();
      h.value = in.u32();
      h.length = in.u32();
      (void)text_command_execute_kind(rt.requests, vm, op % 16, h);
    }
  }
  memory_files_free(rt.requests.files);
  rt.requests.files.allocator = r.e->allocator;
  texthook_reset(0, 0);  // 0 x 0 keeps the screen size
  r.driver().state = r.driver_state;
  return 0;
}
