// graphics_support.h: small rigs for the classic graphics tests: planes over
// test-owned buffers, a memory image, a text output that records its
// published lines, a statement state with a file table behind its load hook,
// and an MSB-first bit writer for the pictures' bit streams.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace kz3::testing {

using Bytes = std::vector<uint8_t>;

// Four zeroed planes with the start palette.
struct TestPlanes {
  std::vector<uint8_t> buffers[4];
  ClassicPlanes p;
  TestPlanes() {
    for (int i = 0; i < 4; ++i) {
      buffers[i].assign(kClassicPlaneBytes, 0);
      p.planes[i] = buffers[i].data();
    }
    for (int i = 0; i < 16; ++i) p.palette16[i] = kClassicStartPalette[i % 8];
  }
  uint8_t at(int plane, int x, int y) const { return buffers[plane][y * 640 + x]; }
  void set(int plane, int x, int y, uint8_t v) { buffers[plane][y * 640 + x] = v; }
};

// Published lines, as the host would see them.
struct LineRecorder {
  std::vector<std::string> lines;
  static void publish(void* ctx, const char* text, size_t n, const void*) {
    static_cast<LineRecorder*>(ctx)->lines.emplace_back(text, n);
  }
  TextLinePublisher publisher() { return {this, &LineRecorder::publish}; }
};

inline std::unique_ptr<ClassicMemory> make_memory() { return std::make_unique<ClassicMemory>(); }

inline void put_word(ClassicMemory& m, uint32_t at, uint16_t v) {
  m.bytes[at] = static_cast<uint8_t>(v);
  m.bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t word_at(const ClassicMemory& m, uint32_t at) {
  return static_cast<uint16_t>(m.bytes[at] | m.bytes[at + 1] << 8);
}

// The text variables of a fresh machine: window 0, 0, 79, 399, colour 7,
// line height 16, character width 2.
inline void text_defaults(ClassicMemory& m) {
  classic_write_system_var(m, 13, 0);
  classic_write_system_var(m, 14, 0);
  classic_write_system_var(m, 15, 79);
  classic_write_system_var(m, 16, 399);
  classic_write_system_var(m, 19, 7);
  classic_write_system_var(m, 21, 0x0210);
}

// A statement state over its own memory, planes, text and layers; the load
// hook serves the files of `files`.
struct StatementRig {
  std::unique_ptr<ClassicMemory> memory = make_memory();
  TestPlanes planes;
  ClassicTextOutput text;
  LineRecorder recorder;
  ClassicLayer layers[kClassicLayers] = {};
  std::unique_ptr<StatementDialectState> state = std::make_unique<StatementDialectState>();
  std::map<std::string, Bytes> files;

  static Result<OwnedBytes> load(ClassicMachine* m, Allocator a, std::string_view name) {
    auto* rig = reinterpret_cast<StatementRig*>(m);
    auto it = rig->files.find(std::string(name));
    if (it == rig->files.end()) return Error::FileNotFound;
    return OwnedBytes::copy_of(a, it->second);
  }

  StatementRig() {
    StatementDialectState& s = *state;
    s.memory = memory.get();
    s.planes = &planes.p;
    s.text = &text;
    s.layers = layers;
    s.hooks.context = reinterpret_cast<ClassicMachine*>(this);
    s.hooks.load_file = &StatementRig::load;
    text.publisher = recorder.publisher();
    text.publish_enabled = 1;
    text_defaults(*memory);
  }
};

// Bits most significant first.
struct BitWriter {
  Bytes bytes;
  uint32_t used = 0;
  BitWriter& put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
      ++used;
    }
    return *this;
  }
  BitWriter& ones(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) put(1, 1);
    return *this;
  }
};

inline void append_le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void append_be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

}  // namespace kz3::testing
