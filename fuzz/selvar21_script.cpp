// Fuzzes the selvarinth-2021 interpreter: the input is split into an
// archive (or, when it does not parse as one, the code of "START.MES"
// itself) and a stream of scripted input. The script runs under a step
// budget with hooks that draw nothing and never sleep; each poll takes the
// next input byte as latches and pointer, and the host stops the run after
// a few polls. Saves write through stand-in system calls; loads find no
// file. Every frame, choice, procedure, system call, graphics command, the
// choice menu and the waits are reachable.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_selvar21.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"

using namespace kz3;

namespace {

constexpr uint64_t kStepBudget = 20000;
constexpr int kPollBudget = 24;

struct Input {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
  int polls = 0;
};
Input g_in;

bool poll(Selvarinth2021Runtime*, Selvarinth2021Input& in) {
  if (++g_in.polls > kPollBudget || g_in.at >= g_in.size) return false;
  const uint8_t b = g_in.bytes[g_in.at++];
  in.left_click = b & 1;
  in.confirm = (b >> 1) & 1;
  in.up = (b >> 2) & 1;
  in.down = (b >> 3) & 1;
  in.control = (b >> 4) & 1;
  in.x = 32 + (b * 3);
  in.y = 240 + (b & 0x7F);
  return true;
}
bool present(Selvarinth2021Runtime*, const uint8_t* indices, uint64_t count, const Rgb* palette) {
  // What the real present reads: every index through the 256 entries.
  uint32_t sum = 0;
  for (uint64_t i = 0; i < count && i < 256000; i += 997) sum += palette[indices[i]].r;
  return sum != 0xFFFFFFFF;
}
int32_t draw(Selvarinth2021Runtime*, uint8_t* pixels, uint64_t size, uint32_t width,
             uint32_t height, int32_t x, int32_t y, const char*, size_t length, uint8_t colour) {
  // A box as wide as the estimate, clipped as the real hook clips.
  const int64_t w = length < 80 ? 8 * static_cast<int64_t>(length) : 640;
  for (int64_t r = 0; r < 16; ++r)
    for (int64_t c = 0; c < w; c += 7) {
      const int64_t tx = int64_t{x} + c, ty = int64_t{y} + r;
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      const uint64_t at = static_cast<uint64_t>(ty) * width + static_cast<uint64_t>(tx);
      if (at < size) pixels[at] = colour;
    }
  return static_cast<int32_t>(w);
}
void sound(Selvarinth2021Runtime*, const uint8_t* bytes, size_t length, bool) {
  volatile uint8_t last = length ? bytes[length - 1] : 0;
  (void)last;
}

// Replacement calls that write nowhere: a save costs no disk.
int null_fd() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
const ReplaceOps kNoDisk = {
    nullptr,
    [](void*, int, const char*, int, mode_t) { return null_fd(); },
    [](void*, int, const void*, size_t n) { return static_cast<ssize_t>(n); },
    [](void*, int) { return 0; },
    [](void*, int fd) { return ::close(fd); },
    [](void*, int, const char*, const char*, unsigned) { return 0; },
    [](void*, int, const char*, const char*) { return 0; },
    [](void*, int, const char*) { return 0; },
};

// An empty folder of its own, removed when the process ends (saves write
// nothing into it).
std::string g_save_folder;
const char* save_folder() {
  if (g_save_folder.empty()) {
    char tmpl[] = "/tmp/kz3-fuzz-selvar21-XXXXXX";
    if (!mkdtemp(tmpl)) return "/nonexistent";
    g_save_folder = tmpl;
    std::atexit([] { ::rmdir(g_save_folder.c_str()); });
  }
  return g_save_folder.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes: how many of the rest are the scripted input.
  const size_t input = std::min<size_t>((data[0] | data[1] << 8) % 64, size - 2);
  g_in = {data + 2, input, 0, 0};
  const uint8_t* body = data + 2 + input;
  const size_t body_size = size - 2 - input;

  Result<Selvarinth2021Vm*> made =
      selvarinth2021_vm_new(fuzz::kept_allocator(), "/nonexistent", save_folder());
  if (!made.ok()) return 0;
  Selvarinth2021Vm& vm = *made.value;
  vm.hooks.poll_events = poll;
  vm.hooks.present = present;
  vm.hooks.draw_text = draw;
  vm.hooks.play_sound = sound;
  vm.replace_ops = &kNoDisk;
  Result<OwnedBytes> file = OwnedBytes::copy_of({}, {body, body_size});
  if (file.ok()) vm.archives[0] = selvarinth_arc_parse({}, std::move(file.value));
  if (!vm.archives[0].open || !selvarinth2021_load_entry(vm, "START.MES").found) {
    // The body as the code of START.MES, with an empty header.
    std::vector<uint8_t> script(8, 0);
    script.insert(script.end(), body, body + body_size);
    std::vector<uint8_t> arc = {0, 0, 0, 0, 9};
    for (char c : std::string_view("START.MES"))
      arc.push_back(static_cast<uint8_t>(c - (9 - (arc.size() - 5))));
    const uint32_t n = static_cast<uint32_t>(script.size());
    for (int k = 0; k < 2; ++k)
      for (int s = 24; s >= 0; s -= 8) arc.push_back(static_cast<uint8_t>(n >> s));
    for (int s = 24; s >= 0; s -= 8) arc.push_back(static_cast<uint8_t>(26 >> s));
    arc[0] = 22;
    arc.insert(arc.end(), script.begin(), script.end());
    Result<OwnedBytes> own = OwnedBytes::copy_of({}, arc);
    if (own.ok()) vm.archives[1] = selvarinth_arc_parse({}, std::move(own.value));
  }
  if (selvarinth2021_jump_script(vm, "START.MES") == Error::None) {
    for (uint64_t i = 0; i < kStepBudget && vm.frame_count != 0 && !vm.quit; ++i)
      if (selvarinth2021_vm_step(vm) != Error::None) break;
  }
  selvarinth2021_vm_destroy(&vm);
  return 0;
}
