// selvar21_support.cpp: the recording hooks, the VM rig and the host rig of
// the selvarinth-2021 tests.
#include "selvar21_support.h"

#include <sys/stat.h>

#include <cstring>

namespace kz3::selvar21_test {
namespace {

// Stands in for the window, sound and clock around the code under test: the callbacks write what
// they are asked into two shared records, rec() and platform_rec(), and answer from queues the
// test fills. VmRig resets the first record and HostRig both, so a test queues polls or events
// after making its rig, and rigs alive together share one record.
bool rec_poll(Selvarinth2021Runtime*, Selvarinth2021Input& in) {
  Record& r = rec();
  ++r.poll_count;
  if (r.polls.empty()) return false;
  // The step leaves the queue before it runs, so it may push further polls itself.
  auto step = std::move(r.polls.front());
  r.polls.pop_front();
  return step(in);
}
bool rec_present(Selvarinth2021Runtime* h, const uint8_t*, uint64_t, const Rgb*) {
  rec().presented.push_back(h && h->force_present ? 1 : 0);
  // Cleared once recorded, so one forced request marks one present and the next counts as 0 unless
  // it is set again.
  if (h) h->force_present = 0;
  return true;
}
int32_t rec_draw(Selvarinth2021Runtime*, uint8_t*, uint64_t, uint32_t width, uint32_t height,
                 int32_t x, int32_t y, const char* text, size_t length, uint8_t colour) {
  Record& r = rec();
  r.draws.push_back({x, y, std::string(text, length), colour, width, height});
  return r.draw_width < 0 ? 0 : r.draw_width;
}
void rec_message(Selvarinth2021Runtime*, const char* text, size_t length) {
  rec().lines.emplace_back(text, length);
}
void rec_sound(Selvarinth2021Runtime*, const uint8_t* bytes, size_t length, bool loop) {
  rec().sounds.push_back(std::string(reinterpret_cast<const char*>(bytes), length) +
                         (loop ? "+loop" : ""));
}
void rec_stop(Selvarinth2021Runtime*) { ++rec().stops; }
void rec_delay(Selvarinth2021Runtime*, uint32_t ms) {
  rec().delays.push_back(ms);
  // Moving the clock by the pause lets code that compares ticks see time pass without sleeping.
  rec().now += ms;
}
bool rec_log(void*, const void* bytes, size_t length) {
  rec().log.emplace_back(static_cast<const char*>(bytes), length);
  return true;
}

uint32_t fake_ticks() { return rec().now; }
// Moves the same clock as rec_delay but adds nothing to delays, which lists only pauses made
// through the VM's hook.
void fake_delay(uint32_t ms) { rec().now += ms; }
int32_t next_event(SDL_Event* e) {
  PlatformRecord& p = platform_rec();
  if (p.events.empty()) return 0;
  // Copies a fixed 56 bytes, so each queued event must be at least that long, as the builders
  // below make them.
  std::memcpy(e, p.events.front().data(), 56);
  p.events.pop_front();
  return 1;
}
int32_t upload(SDL_Texture*, const SDL_Rect*, const void*, int32_t pitch) {
  EXPECT_EQ(pitch, 640 * 4);
  ++platform_rec().uploads;
  return 0;
}
int32_t clear(SDL_Renderer*) {
  ++platform_rec().clears;
  return 0;
}
int32_t copy(SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*) {
  ++platform_rec().copies;
  return 0;
}
void show(SDL_Renderer*) { ++platform_rec().presents; }

// Backing for two distinct, non-null handles at offsets 0 and 8; the recorded calls never look
// behind them.
alignas(16) uint8_t g_handles[16];

}  // namespace

Record& rec() {
  static Record r;
  return r;
}

PlatformRecord& platform_rec() {
  static PlatformRecord r;
  return r;
}

const Selvarinth2021Platform kRecordedPlatform = {
    .ticks = fake_ticks,
    .delay = fake_delay,
    .poll_event = next_event,
    .update_texture = upload,
    .render_clear = clear,
    .render_copy = copy,
    .present_frame = show,
};

Selvarinth2021Hooks recording_hooks() {
  Selvarinth2021Hooks h;
  h.poll_events = rec_poll;
  h.present = rec_present;
  h.draw_text = rec_draw;
  h.print_message = rec_message;
  h.play_sound = rec_sound;
  h.stop_sound = rec_stop;
  h.delay = rec_delay;
  return h;
}

VmRig::VmRig() {
  rec() = Record{};
  root_ = testing::make_temp_folder("kz3-selvar21-");
  game_ = root_ + "/game";
  save_ = root_ + "/save";
  mkdir(game_.c_str(), 0755);
  mkdir(save_.c_str(), 0755);
  host_ = new Selvarinth2021Runtime();
  host_->hooks.session = nullptr;
  host_->hooks.log_write = rec_log;
  host_->io = &kRecordedPlatform;
  host_->force_present = 0;  // so that the record tells forced presents
  Result<Selvarinth2021Vm*> made = selvarinth2021_vm_new({}, game_.c_str(), save_.c_str());
  EXPECT_TRUE(made.ok());
  vm_ = made.value;
  vm_->host = host_;
  vm_->hooks = recording_hooks();
  // Host and VM now point at each other, so hooks handed the host can reach the VM and the
  // reverse.
  host_->vm = vm_;
}

VmRig::~VmRig() {
  // The VM goes first because it still points to the host.
  selvarinth2021_vm_destroy(vm_);
  delete host_;
  testing::remove_tree(root_);
}

void VmRig::mount(size_t which, const std::vector<SelvarinthArcItem>& items) {
  const Bytes file = tools::selvarinth_arc_write(items);
  Result<OwnedBytes> copy = OwnedBytes::copy_of({}, file);
  // A failed ASSERT leaves only this function; the calling test runs on.
  ASSERT_TRUE(copy.ok());
  vm_->archives[which] = selvarinth_arc_parse({}, std::move(copy.value));
  ASSERT_TRUE(vm_->archives[which].open);
}

void VmRig::mount_start(const Script& s, const std::vector<SelvarinthArcItem>& more) {
  std::vector<SelvarinthArcItem> items = {{"START.MES", s.finish()}};
  items.insert(items.end(), more.begin(), more.end());
  mount(0, items);
}

Error VmRig::run(uint64_t limit) {
  if (Error e = selvarinth2021_jump_script(*vm_, "START.MES"); e != Error::None) return e;
  // Running out of `limit` also ends in Error::None, so a script that never finishes shows up only
  // in the state the test checks afterwards.
  for (uint64_t i = 0; i < limit && vm_->frame_count != 0 && !vm_->quit; ++i)
    if (Error e = selvarinth2021_vm_step(*vm_); e != Error::None) return e;
  return Error::None;
}

int32_t VmRig::top() const {
  return vm_->stack_depth ? vm_->stack[vm_->stack_depth - 1].number : 0;
}

HostRig::HostRig() {
  platform_rec() = PlatformRecord{};
  rec() = Record{};
  h_ = new Selvarinth2021Runtime();
  h_->io = &kRecordedPlatform;
  h_->frame_bytes = 640 * 400 * 4;
  // The trailing () zeroes all 1,024,000 bytes, so untouched pixels read as 0, 0, 0, 0.
  h_->frame = new uint8_t[h_->frame_bytes]();
  h_->video.texture = reinterpret_cast<SDL_Texture*>(&g_handles[0]);
  h_->video.renderer = reinterpret_cast<SDL_Renderer*>(&g_handles[8]);
}

HostRig::~HostRig() {
  // Freed through h_, hence before h_ itself; texture and renderer are not heap objects and stay.
  delete[] h_->frame;
  delete h_;
}

std::vector<uint8_t> HostRig::pixel(int x, int y) const {
  // Rows are 640 pixels of 4 bytes: (2, 1) starts at (640 + 2) * 4 = 2568. Nothing checks the
  // range, so x must stay in 0 to 639 and y in 0 to 399.
  const uint8_t* p = h_->frame + (static_cast<size_t>(y) * 640 + x) * 4;
  return {p, p + 4};
}

std::vector<uint8_t> key_event(bool down, int32_t scan) {
  std::vector<uint8_t> e(56, 0);
  const uint32_t type = down ? 0x300 : 0x301;
  std::memcpy(e.data(), &type, 4);
  // SDL2 keeps the scancode at offset 16. The state and repeat bytes stay 0 even for a press, so
  // only the type tells down from up.
  std::memcpy(e.data() + 16, &scan, 4);
  return e;
}

std::vector<uint8_t> mouse_event(uint32_t type, uint8_t button, int32_t x, int32_t y) {
  std::vector<uint8_t> e(56, 0);
  std::memcpy(e.data(), &type, 4);
  // Byte 16 is the button in a button event but part of the held-buttons mask in a motion event,
  // so motion ignores `button`; x and y sit at 20 and 24 in both.
  if (type != kMotion) e[16] = button;
  std::memcpy(e.data() + 20, &x, 4);
  std::memcpy(e.data() + 24, &y, 4);
  return e;
}

std::vector<uint8_t> quit_event() {
  std::vector<uint8_t> e(56, 0);
  const uint32_t type = 0x100;
  std::memcpy(e.data(), &type, 4);
  return e;
}

}  // namespace kz3::selvar21_test
