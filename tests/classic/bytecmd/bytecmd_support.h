// bytecmd_support.h: the byte-command dialect's test rig: a state over a
// real memory image, planes and text output (the graphics tests' rig), with
// fake hooks that serve files from a table, answer the wait-frame hook from
// a script of inputs, and record presents, audio commands and flag saves.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "classic/graphics/graphics_support.h"
#include "runtimes/classic/bytecmd/classic_bytecmd.h"
#include "runtimes/classic/classic_hooks.h"

namespace kz3::testing {

struct ByteRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  ClassicTextOutput text;
  LineRecorder recorder;
  std::unique_ptr<ByteCommandState> state = std::make_unique<ByteCommandState>();
  std::map<std::string, Bytes> files;
  std::vector<std::string> loads;          // names asked of the load hook
  std::deque<ClassicInput> inputs;         // answered in order, then `idle`
  ClassicInput idle{};
  uint32_t waits = 0;
  uint32_t presents = 0;
  uint32_t stop_at_present = 0;            // 0: never; else HostStopRequested at this one
  std::vector<ClassicAudioTag> audio;
  std::vector<std::pair<uint8_t, Bytes>> saves;  // block, its 3,072 bytes
  std::map<uint8_t, Bytes> stored;         // blocks the load-flags hook finds

  static ByteRig& of(ClassicMachine* m) { return *reinterpret_cast<ByteRig*>(m); }
  static Result<OwnedBytes> load(ClassicMachine* m, Allocator a, std::string_view name) {
    ByteRig& r = of(m);
    r.loads.emplace_back(name);
    auto it = r.files.find(std::string(name));
    if (it == r.files.end()) return Error::FileNotFound;
    return OwnedBytes::copy_of(a, it->second);
  }
  static Error wait(ClassicMachine* m, ClassicInput* out) {
    ByteRig& r = of(m);
    ++r.waits;
    *out = r.idle;
    if (!r.inputs.empty()) {
      *out = r.inputs.front();
      r.inputs.pop_front();
    }
    return Error::None;
  }
  static Error present(ClassicMachine* m) {
    ByteRig& r = of(m);
    ++r.presents;
    return r.presents == r.stop_at_present ? Error::HostStopRequested : Error::None;
  }
  static void play(ClassicMachine* m, AudioCommand& c) { of(m).audio.push_back(c.tag); }
  static Error save(ClassicMachine* m, uint8_t block, const uint8_t* bytes) {
    of(m).saves.emplace_back(block, Bytes(bytes, bytes + kClassicFlagBlock));
    return Error::None;
  }
  static Error load_flags(ClassicMachine* m, uint8_t block, uint8_t* bytes, ClassicFlagLoad* out) {
    ByteRig& r = of(m);
    auto it = r.stored.find(block);
    if (it == r.stored.end()) return Error::None;
    const size_t n = it->second.size() < kClassicFlagBlock ? it->second.size() : kClassicFlagBlock;
    std::memcpy(bytes, it->second.data(), n);
    out->found = true;
    out->count = static_cast<uint32_t>(n);
    return Error::None;
  }

  ByteRig() {
    ByteCommandState& s = *state;
    s.memory = memory.get();
    s.planes = &planes.p;
    s.text = &text;
    s.allocator = Allocator{};
    s.hooks.context = reinterpret_cast<ClassicMachine*>(this);
    s.hooks.load_file = &ByteRig::load;
    s.hooks.save_flags = &ByteRig::save;
    s.hooks.load_flags = &ByteRig::load_flags;
    s.hooks.wait_frame = &ByteRig::wait;
    s.hooks.play_audio = &ByteRig::play;
    s.hooks.present = &ByteRig::present;
    classic_bytecmd_init(s);
    planes.p.line_double = 1;
    text.publisher = recorder.publisher();
    text.publish_enabled = 1;
    text_defaults(*memory);
  }

  // Loads `code` as T.MES and runs it from the top: the result, with the
  // program counter after the run in `end`. The present that the load's
  // poll point asks of the first pass is left out: the tests count the
  // presents of what the code does.
  MesRunResult run(const Bytes& code, uint32_t depth = 0) {
    files["T.MES"] = code;
    Result<uint16_t> at = classic_mes_load(*state, "T.MES");
    EXPECT_TRUE(at.ok());
    state->quiet_steps = 0;
    end = at.value;
    return classic_mes_run(*state, end, depth);
  }
  uint16_t end = 0;

  uint16_t letter(char v) const { return classic_letter_value(*state, static_cast<uint8_t>(v)); }
  uint16_t word(uint16_t at) const {
    return static_cast<uint16_t>(state->data[at] | state->data[static_cast<uint16_t>(at + 1)] << 8);
  }
  uint16_t result() const { return letter('S'); }
  uint8_t flag(uint32_t n) const {
    const uint8_t b = state->data[kByteCommandFlags + n / 2];
    return (n & 1) ? b >> 4 : b & 0x0F;
  }
  std::string line() const { return std::string(text.line, text.pending); }
};

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes quote(std::string_view s) {
  Bytes b{0x22};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0x22);
  return b;
}

}  // namespace kz3::testing
