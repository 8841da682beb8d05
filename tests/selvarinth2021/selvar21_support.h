// selvar21_support.h: what the selvarinth-2021 tests share: a real VM record
// over a temporary game and save folder, archives written in the test
// (scrambled names, packed data) and mounted into it, recording hooks with
// a fake clock and scripted polls, and a host record whose platform calls
// are recorded instead of reaching SDL.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtimes/selvarinth2021/selvarinth2021.h"
#include "selvarinth_pack.h"
#include "support/file_tree.h"

namespace kz3::selvar21_test {

using Bytes = std::vector<uint8_t>;
using Script = tools::SelvarinthScript;
using tools::SelvarinthArcItem;

inline Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The numbers on the operand stack, bottom first.
inline std::vector<int32_t> stack_numbers(const Selvarinth2021Vm& vm) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < vm.stack_depth; ++i) out.push_back(vm.stack[i].number);
  return out;
}

// What the recording hooks saw, and what they answer.
struct Record {
  struct Draw {
    int32_t x = 0, y = 0;
    std::string text;
    uint8_t colour = 0;
    uint32_t width = 0, height = 0;
  };
  std::vector<Draw> draws;
  int32_t draw_width = -1;  // the width a draw answers; -1: 0
  std::vector<std::string> lines;   // print_message
  std::vector<uint8_t> presented;  // 1 per present, forced or not
  std::vector<uint32_t> delays;
  // Each poll runs the next step on the input and answers it; none left:
  // the poll answers stop.
  std::deque<std::function<bool(Selvarinth2021Input&)>> polls;
  int poll_count = 0;
  std::vector<std::string> sounds;
  int stops = 0;
  std::vector<std::string> log;  // the runtime log's writes
  uint32_t now = 1000;           // the fake clock
};
Record& rec();

// Hooks that record into rec(); present answers true.
Selvarinth2021Hooks recording_hooks();

// A VM record as the launch makes it, over a temporary game and save folder,
// with a host record (no SDL behind it) and the recording hooks.
class VmRig {
 public:
  VmRig();
  ~VmRig();
  VmRig(const VmRig&) = delete;
  VmRig& operator=(const VmRig&) = delete;

  Selvarinth2021Vm& vm() { return *vm_; }
  Selvarinth2021Runtime& host() { return *host_; }
  const std::string& game() const { return game_; }
  const std::string& save() const { return save_; }

  // The archive (0 script, 1 layer, 2 data, 3 music) over these entries.
  void mount(size_t which, const std::vector<SelvarinthArcItem>& items);
  // "START.MES" of the script in the script archive, with `more` entries.
  void mount_start(const Script& s, const std::vector<SelvarinthArcItem>& more = {});
  // Jumps to "START.MES" and steps until no frame is left, the quit byte is
  // set or `limit` steps ran; the first error.
  Error run(uint64_t limit = 100000);
  // The top number on the stack (0 when empty), without popping it.
  int32_t top() const;

 private:
  std::string root_, game_, save_;
  Selvarinth2021Runtime* host_ = nullptr;
  Selvarinth2021Vm* vm_ = nullptr;
};

// A host record of the real hooks over recorded platform calls: a 640 x
// 400 frame buffer, made-up texture and renderer, the fake clock, and SDL
// events handed out from `events`.
struct PlatformRecord {
  std::deque<std::vector<uint8_t>> events;  // raw 56-byte SDL events
  int uploads = 0, clears = 0, copies = 0, presents = 0;
};
PlatformRecord& platform_rec();
extern const Selvarinth2021Platform kRecordedPlatform;

class HostRig {
 public:
  HostRig();
  ~HostRig();
  HostRig(const HostRig&) = delete;
  HostRig& operator=(const HostRig&) = delete;
  Selvarinth2021Runtime& h() { return *h_; }
  // The R, G, B, A bytes of the frame buffer's pixel (x, y).
  std::vector<uint8_t> pixel(int x, int y) const;

 private:
  Selvarinth2021Runtime* h_ = nullptr;
};

// Raw SDL events as the poll reads them.
std::vector<uint8_t> key_event(bool down, int32_t scan);
std::vector<uint8_t> mouse_event(uint32_t type, uint8_t button, int32_t x, int32_t y);
inline constexpr uint32_t kMotion = 0x400, kButtonDown = 0x401, kButtonUp = 0x402;
std::vector<uint8_t> quit_event();

}  // namespace kz3::selvar21_test
