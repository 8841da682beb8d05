// opcode_support.h: the opcode-loop dialect's test rig: a state over a real
// memory image, planes and text output, with fake hooks that serve files from
// a table, answer the wait frames from a script of inputs, and record
// presents, audio commands and saved flag blocks; and the byte loop run the
// way the classic loop runs it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classic/graphics/graphics_support.h"
#include "runtimes/classic/classic_hooks.h"
#include "runtimes/classic/opcode/classic_opcode.h"

namespace kz3::testing {

struct OpcodeRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  ClassicTextOutput text;
  LineRecorder recorder;
  std::unique_ptr<OpcodeLoopState> state = std::make_unique<OpcodeLoopState>();
  std::map<std::string, Bytes> files;
  std::vector<std::string> loads;             // every name asked for
  std::deque<ClassicInput> inputs;            // answered in order, then empty
  std::map<uint8_t, Bytes> flag_files;        // what the load-flags hook finds
  std::vector<std::pair<uint8_t, Bytes>> saved_flags;
  std::vector<ClassicAudioTag> audio;
  uint32_t waits = 0;
  uint32_t presents = 0;
  uint32_t stop_at_present = 0;  // the present that answers a host stop (0: none)

  static OpcodeRig& of(ClassicMachine* m) { return *reinterpret_cast<OpcodeRig*>(m); }
  static Result<OwnedBytes> load(ClassicMachine* m, Allocator a, std::string_view name) {
    OpcodeRig& r = of(m);
    r.loads.emplace_back(name);
    auto it = r.files.find(std::string(name));
    if (it == r.files.end()) return Error::FileNotFound;
    return OwnedBytes::copy_of(a, it->second);
  }
  static Error wait(ClassicMachine* m, ClassicInput* out) {
    OpcodeRig& r = of(m);
    ++r.waits;
    *out = ClassicInput{};
    if (!r.inputs.empty()) {
      *out = r.inputs.front();
      r.inputs.pop_front();
    }
    return Error::None;
  }
  static Error present(ClassicMachine* m) {
    OpcodeRig& r = of(m);
    ++r.presents;
    return r.presents == r.stop_at_present ? Error::HostStopRequested : Error::None;
  }
  static Error save(ClassicMachine* m, uint8_t block, const uint8_t* bytes) {
    of(m).saved_flags.emplace_back(block, Bytes(bytes, bytes + kClassicFlagBlock));
    return Error::None;
  }
  static Error load_flags(ClassicMachine* m, uint8_t block, uint8_t* bytes, ClassicFlagLoad* out) {
    OpcodeRig& r = of(m);
    auto it = r.flag_files.find(block);
    if (it == r.flag_files.end()) return Error::None;
    const size_t n = it->second.size() < kClassicFlagBlock ? it->second.size() : kClassicFlagBlock;
    std::memcpy(bytes, it->second.data(), n);
    *out = {true, static_cast<uint32_t>(n)};
    return Error::None;
  }
  static void play(ClassicMachine* m, AudioCommand& c) { of(m).audio.push_back(c.tag); }

  OpcodeRig() {
    OpcodeLoopState& s = *state;
    s.memory = memory.get();
    s.planes = &planes.p;
    s.text = &text;
    s.hooks.context = reinterpret_cast<ClassicMachine*>(this);
    s.hooks.load_file = &OpcodeRig::load;
    s.hooks.wait_frame = &OpcodeRig::wait;
    s.hooks.present = &OpcodeRig::present;
    s.hooks.save_flags = &OpcodeRig::save;
    s.hooks.load_flags = &OpcodeRig::load_flags;
    s.hooks.play_audio = &OpcodeRig::play;
    for (uint32_t i = 0; i < 16; ++i)
      s.saved_palette[i] = s.target_palette[i] = kClassicStartPalette[i % 8];
    s.small[0x1B26] = 7;
    s.small[0x1B34] = 79;
    s.small[0x1B36] = 0x8F;
    s.small[0x1B37] = 0x01;
    text.publisher = recorder.publisher();
    text.publish_enabled = 1;
    text_defaults(*memory);
  }

  // Runs the byte loop over the file `name` as the classic loop does.
  Error run(std::string_view name = "START.MES") {
    const ClassicBlockRun r{state.get(), classic_opcode_execute, classic_plane_xor_rect, nullptr,
                            nullptr};
    return classic_block_run(r, name);
  }
  // Puts `code` at `at` of the code memory and executes one opcode there.
  ClassicOpcodeResult exec(const Bytes& code, uint16_t at = 0x100) {
    for (size_t i = 0; i < code.size(); ++i) state->code[static_cast<uint16_t>(at + i)] = code[i];
    pc = static_cast<uint16_t>(at + 1);
    return classic_opcode_execute(*state, code[0], pc);
  }
  std::string pending() const { return std::string(text.line, text.pending); }
  uint16_t small16(uint32_t at) const {
    return static_cast<uint16_t>(state->small[at] | state->small[at + 1] << 8);
  }
  void set_small16(uint32_t at, uint16_t v) {
    state->small[at] = static_cast<uint8_t>(v);
    state->small[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t pc = 0;
};

// A script file: the start word 0x0010 (14 dictionary bytes of zero), then
// `code` at 0x10.
inline constexpr uint16_t kScriptStart = 0x10;
inline Bytes opcode_script(const Bytes& code) {
  Bytes f = {0x10, 0x00};
  f.resize(kScriptStart, 0);
  f.insert(f.end(), code.begin(), code.end());
  return f;
}

inline void put16(Bytes& b, uint32_t v) { append_le16(b, v); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// An expression that pushes one immediate of two bytes.
inline Bytes imm(uint16_t v) { return {0x02, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0x00}; }
// A position operand.
inline Bytes at16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// A string item of an argument list.
inline Bytes str(std::string_view s) {
  Bytes b = {0x11};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0x00);
  return b;
}

}  // namespace kz3::testing
