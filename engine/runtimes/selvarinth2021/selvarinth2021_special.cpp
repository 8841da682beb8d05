// runtimes/selvarinth2021/selvarinth2021_special.cpp: the selvarinth-2021 kind
// of the special path. The launch builds the host record (window, frame
// buffer, fonts, cursor, mixer) and the interpreter record, then looks for
// the game's archives; the loop steps the interpreter, polling the host
// every 256 steps; the teardown releases in the reverse order. The row
// binds the runtime's own services and the Session's acts.
#include "runtimes/selvarinth2021/selvarinth2021_special.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/buffer.h"
#include "files/file.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"

namespace kz3 {
namespace {

// 640 x 400 pixels of 4 bytes make 1,024,000 bytes. The launch sets the screen size to the same
// 640 and 400, so the two must change together.
constexpr uint64_t kFrameBytes = uint64_t{640} * 400 * 4;
constexpr uint64_t kPollEvery = 256;

const Selvarinth2021Services& services_of(const SpecialRuntime& rt) {
  return *rt.row->selvarinth2021;
}
// Valid only between a successful launch and the teardown: the launch sets the payload as its last
// step and the teardown nulls it.
Selvarinth2021Runtime& host_of(const SpecialRuntime& rt) {
  return *static_cast<Selvarinth2021Runtime*>(rt.payload);
}

bool script_open(const Selvarinth2021Vm& vm) { return vm.archives[0].open != 0; }

// The folder `name` beneath the handle `dir`, never through a link; -1
// when there is none.
int open_folder_at(int dir, const char* name) {
  // O_NOFOLLOW guards only the last part of a path, which is enough here because each caller
  // passes a single folder name. The caller closes the handle.
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The archives of the folder `dir`, then those of its "image" folder.
void open_pair(const Selvarinth2021Services& sv, Selvarinth2021Vm& vm, int dir) {
  // The service opens an archive only while it is not open yet, so the folder's own archives win
  // over those of the same kind in "image".
  sv.open_archives(vm, dir);
  const int image = open_folder_at(dir, "image");
  if (image < 0) return;
  sv.open_archives(vm, image);
  ::close(image);
}

// A folder entry of the listing: a real folder, never a link to one.
bool is_folder(int dir, const DirReader::Entry& e) {
  // ".." would lead the search out of the game root, and "." would search the root again.
  if (e.name == "." || e.name == "..") return false;
  if (e.type == DT_DIR) return true;
  // Some file systems don't report an entry's type; only those entries need the stat below. A link
  // reported as such ends here.
  if (e.type != DT_UNKNOWN) return false;
  struct stat st;
  std::string_view n = e.name;
  char name[256];
  // A name of 255 bytes still fits with its zero byte; a longer one is passed over, not cut.
  if (n.size() >= sizeof name) return false;
  std::memcpy(name, n.data(), n.size());
  name[n.size()] = '\0';
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The folder entries of the game root in byte order of their names.
void search_subfolders(const Selvarinth2021Services& sv, Selvarinth2021Vm& vm, int root) {
  const Allocator a = vm.allocator;
  ByteBuffer names(a);  // each name followed by a zero byte
  size_t count = 0;
  {
    DirReader list(root, ".");
    DirReader::Entry e;
    while (list.ok() && list.next(&e)) {
      if (!is_folder(root, e)) continue;
      // When memory runs out the names gathered so far are still searched. The count rises only
      // after the zero byte is in, so a half-added name is never read.
      if (names.append(e.name) != Error::None || names.push_back(0) != Error::None) break;
      ++count;
    }
  }
  Result<OwnedArray<std::string_view>> order = OwnedArray<std::string_view>::make(a, count);
  if (!order.ok()) return;
  // The views are taken only once the list is complete, since a buffer that grows may move its
  // bytes.
  std::string_view rest = names.text();
  for (size_t i = 0; i < count; ++i) {
    // With "A", 0, "B", 0 the first round finds end 1, keeps "A" and leaves "B", 0 for the next.
    const size_t end = rest.find('\0');
    order.value[i] = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  // A directory lists its entries in no fixed order; sorting makes the same folder win on each
  // run. Bytes decide, so "B" (66) comes before "a" (97).
  std::sort(order.value.begin(), order.value.end());
  for (std::string_view name : order.value) {
    // A folder swapped for a link since the listing does not open.
    const int folder = open_folder_at(root, name.data());
    if (folder < 0) continue;
    open_pair(sv, vm, folder);
    ::close(folder);
    // The first folder with a script archive ends the search. Other archives opened from earlier
    // folders stay open and are not replaced by later ones.
    if (script_open(vm)) return;
  }
}

// Serves both the teardown and a launch that failed halfway, so parts that may not exist yet are
// tested first. The record goes last because the steps before it read their handles and the
// allocator from it.
void host_release(Selvarinth2021Runtime* h) {
  const SpecialPlatform& p = *h->platform;
  special_sound_release(h->sound);
  if (h->vm) h->services->vm_destroy(h->vm);
  h->vm = nullptr;
  if (h->audio_open) engine_close_audio_device(h->mixer);
  h->audio_open = 0;
  if (h->default_cursor) p.free_cursor(h->default_cursor);
  h->default_cursor = nullptr;
  special_fonts_close(p, h->fonts);
  if (h->frame) special_free_filled(h->allocator, h->frame, h->frame_bytes, 4);
  h->frame = nullptr;
  special_video_close(p, h->video);
  allocator_delete(h->allocator, h);
}

// On failure h.vm stays null, so the release that follows has no interpreter to destroy.
Error vm_create(const Selvarinth2021Services& sv, Selvarinth2021Runtime& h, const SpecialLaunch& a) {
  Result<Selvarinth2021Vm*> vm = selvarinth2021_vm_new(h.allocator, a.game_root, a.save_root);
  if (!vm.ok()) return vm.error;
  h.vm = vm.value;
  h.vm->host = &h;
  h.vm->hooks = sv.hooks;
  // Must follow the copy of the table, which would overwrite it.
  h.vm->hooks.engine_hook = engine_hook_forward;
  return Error::None;
}

// --- The loop ----------------------------------------------------------------------------------

struct Stepping {
  Selvarinth2021Runtime& h;
  Selvarinth2021Vm& vm;
  const Selvarinth2021Services& sv;
  uint64_t steps = 0;

  // A budget of 0 means no bound; the other two conditions end the loop when the script quits or
  // its last frame is gone.
  bool running() const {
    return !vm.quit && vm.frame_count != 0 && (vm.step_budget == 0 || steps < vm.step_budget);
  }
  // Leaves *go_on alone unless the loop has to stop. A missing hook counts as a request to stop.
  Error poll(bool* go_on) {
    const bool on = vm.hooks.poll_events && vm.hooks.poll_events(&h, vm.input);
    if (!on || vm.input.quit == 1) {
      vm.quit = 1;
      *go_on = false;
      return Error::None;
    }
    // A present the pacing drops leaves the redraw for the next poll.
    if (vm.redraw_pending) (void)selvarinth2021_show_screen(vm, false);
    return Error::None;
  }
  // With a budget of 300 and n = 256, the first call runs 256 steps and the second is allowed 44.
  Error run(uint64_t n, bool* go_on) {
    uint64_t allowed = n;
    if (vm.step_budget != 0)
      allowed = steps >= vm.step_budget ? 0 : std::min(n, vm.step_budget - steps);
    uint64_t ran = 0;
    const Error e = sv.vm_run(vm, allowed, &ran);
    steps += ran;
    // Measured against n, not against what was allowed, so a round cut short by the budget also
    // ends the loop.
    if (ran < n) *go_on = false;
    return e;
  }
};

// --- The Session's acts ---------------------------------------------------------------------

uint32_t act_frame_rate(SpecialRuntime& rt, uint32_t f) {
  host_of(rt).frame_period_ms = special_frame_period_ms(f);
  return f;
}
void act_redraw(SpecialRuntime& rt) {
  if (Selvarinth2021Vm* vm = host_of(rt).vm) vm->redraw_pending = 1;
}
void act_reset_input(SpecialRuntime& rt) {
  // Puts the pointer back to 320, 200 and clears the input's quit latch; the interpreter's own
  // quit flag is untouched.
  if (Selvarinth2021Vm* vm = host_of(rt).vm) vm->input = Selvarinth2021Input{};
}
void act_pause_audio(SpecialRuntime& rt, bool paused) {
  Selvarinth2021Runtime& h = host_of(rt);
  if (h.audio_open) special_mixer_pause(h.mixer, paused);
}
Error act_capture(SpecialRuntime& rt) {
  Selvarinth2021Runtime& h = host_of(rt);
  h.force_present = 1;
  (void)selvarinth2021_present_screen(h);
  return Error::None;
}

constexpr Selvarinth2021Services kSelvarinth2021Services{
    .open_archives = selvarinth2021_open_archives,
    .load_start_mes = selvarinth2021_jump_script,
    .vm_run = selvarinth2021_vm_run,
    .vm_destroy = selvarinth2021_vm_destroy,
    .hooks = kSelvarinth2021Hooks,
    .state_fill = selvarinth2021_state_fill,
};

}  // namespace

void selvarinth2021_search_archives(const Selvarinth2021Services& sv, Selvarinth2021Vm& vm,
                                    const char* game_root) {
  // A root that cannot be opened holds no archive.
  const int root = ::open(game_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  open_pair(sv, vm, root);
  if (!script_open(vm)) search_subfolders(sv, vm, root);
  ::close(root);
}

bool selvarinth2021_present_screen(Selvarinth2021Runtime& h) {
  Selvarinth2021Vm* vm = h.vm;
  if (!vm || !vm->hooks.present) return false;
  const Selvarinth2021Buffer& b = vm->buffers[0];
  // The cast comes first so that the product is made in 64 bits; two 16-bit sizes would otherwise
  // multiply as int. A buffer without pixels is passed with count 0.
  return vm->hooks.present(&h, b.pixels, b.pixels ? uint64_t{b.width} * b.height : 0,
                           vm->display_palette);
}

// Tests the slots that are called without a null check of their own; the optional ones, such as
// the state fill, are not required.
bool selvarinth2021_special_bound(const SpecialRuntimeRow& row) {
  const Selvarinth2021Services* s = row.selvarinth2021;
  return s && row.select_fonts && s->open_archives && s->load_start_mes && s->vm_run &&
         s->vm_destroy && s->hooks.poll_events && s->hooks.present;
}

// The payload is set only on success, so after an error the caller has nothing to tear down.
Error selvarinth2021_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                                    SpecialRuntime& out) {
  out.tag = RuntimeKind::Selvarinth2021;
  if (!selvarinth2021_special_bound(row)) return Error::Unimplemented;
  const Selvarinth2021Services& sv = *row.selvarinth2021;
  const SpecialPlatform& p = *row.platform;
  auto* h = allocator_new<Selvarinth2021Runtime>(a.allocator);
  if (!h) return Error::OutOfMemory;
  h->allocator = a.allocator;
  h->platform = &p;
  h->services = &sv;
  // Usable only once allocator, platform and services are set, as the release reads all three.
  auto fail = [&](Error e) {
    host_release(h);
    return e;
  };
  if (Error e = special_video_open(p, special_video_spec_legacy("Selvarinth 2021"), &h->video);
      e != Error::None)
    return fail(e);
  h->frame = static_cast<uint8_t*>(allocator_alloc_cleared(a.allocator, kFrameBytes, 4));
  if (!h->frame) return fail(Error::OutOfMemory);
  h->frame_bytes = kFrameBytes;
  h->hooks = a.hooks;
  h->publisher = a.publisher;
  h->frame_period_ms = 16;
  h->screen_width = 640;
  h->screen_height = 400;
  h->force_present = 1;
  special_fonts_open(p, a, &h->fonts);
  h->default_cursor = special_default_cursor(p);
  // A failed mixer does not fail the launch: audio_open stays 0, and pausing and closing the
  // device are then skipped.
  if (special_mixer_open(p, h->mixer, a.allocator, h, kSpecialMixerQuiet) == Error::None)
    h->audio_open = 1;
  if (Error e = vm_create(sv, *h, a); e != Error::None) return fail(e);
  selvarinth2021_remove_stale_temps(*h->vm);
  selvarinth2021_search_archives(sv, *h->vm, a.game_root);
  if (!script_open(*h->vm)) return fail(Error::ScriptArchiveNotFound);
  out.payload = h;
  return Error::None;
}

SpecialOutput selvarinth2021_special_output(const SpecialRuntime& rt) {
  const Selvarinth2021Runtime& h = host_of(rt);
  return {h.video.window, h.screen_width, h.screen_height};
}

Error selvarinth2021_special_run(SpecialRuntime& rt) {
  Selvarinth2021Runtime& h = host_of(rt);
  const Selvarinth2021Services& sv = services_of(rt);
  Selvarinth2021Vm& vm = *h.vm;
  (void)selvarinth2021_present_screen(h);
  // Frames left by an earlier run, for example one ended by its budget, go on where they stopped
  // instead of starting the script anew.
  if (vm.frame_count == 0) KZ3_TRY(sv.load_start_mes(vm, "START.MES"));
  // Counts its steps from 0, so each run gets the full budget.
  Stepping s{h, vm, sv};
  KZ3_TRY(special_step_loop<kPollEvery>(s));
  // Shows a redraw requested after the last poll. An error in the loop returns before this.
  if (vm.redraw_pending) (void)selvarinth2021_show_screen(vm, false);
  return Error::None;
}

// Call it once for each successful launch; the record must still be there.
void selvarinth2021_special_teardown(SpecialRuntime& rt) {
  host_release(&host_of(rt));
  rt.payload = nullptr;
}

const SpecialRuntimeRow kSelvarinth2021SpecialRow = {
    .selvarinth2021 = &kSelvarinth2021Services,
    .bound = selvarinth2021_special_bound,
    .launch = selvarinth2021_special_launch,
    .output = selvarinth2021_special_output,
    .run = selvarinth2021_special_run,
    .teardown = selvarinth2021_special_teardown,
    .set_frame_rate = act_frame_rate,
    .mark_redraw = act_redraw,
    .reset_input = act_reset_input,
    .pause_audio = act_pause_audio,
    .capture_present = act_capture,
    .battle_menu = nullptr,
};

}  // namespace kz3
