// fuzz_classic_script_load: the statement scripts' loader on arbitrary files
// with the preferred load positions (slots 89 and 99), the memory layout, the
// archive-game flag, the code page and the font kind from the input; two
// loads in turn, so the second sees the first's range. No access outside
// the memory or the code copy, every buffer freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtimes/classic/graphics/classic_graphics.h"

namespace {

struct Loaded {
  const uint8_t* p = nullptr;
  size_t n = 0;
};

kz3::Result<kz3::OwnedBytes> fuzz_load(kz3::ClassicMachine* m, kz3::Allocator a,
                                       std::string_view) {
  const auto* file = reinterpret_cast<const Loaded*>(m);
  if (!file->p) return kz3::Error::FileNotFound;
  return kz3::OwnedBytes::copy_of(a, {file->p, file->n});
}

struct Rig {
  kz3::ClassicMemory memory;
  kz3::ClassicTextOutput text;
  kz3::ClassicStatementContext state;
  kz3::ClassicLayer layers[kz3::kClassicLayers];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* rig = new Rig;
  if (size < 8) return 0;
  std::memset(rig->memory.bytes, 0, sizeof rig->memory.bytes);
  rig->state = kz3::ClassicStatementContext{};
  rig->text = kz3::ClassicTextOutput{};
  kz3::ClassicMemory& m = rig->memory;
  kz3::ClassicStatementContext& s = rig->state;
  kz3::classic_write_system_slot(m, 99, static_cast<uint16_t>(data[0] | data[1] << 8));
  kz3::classic_write_system_slot(m, 89, static_cast<uint16_t>(data[2] | data[3] << 8));
  m.bytes[kz3::kClassicModeByte] = data[4] & 1;
  s.archive_game = data[4] >> 1 & 1;
  rig->text.code_page = data[5] % 4;
  rig->text.font_kind = data[6] % 6;
  const size_t split = 8 + (size - 8) * data[7] / 256;
  Loaded file;
  s.memory = &m;
  s.text = &rig->text;
  s.layers = rig->layers;
  s.hooks.context = reinterpret_cast<kz3::ClassicMachine*>(&file);
  s.hooks.load_file = fuzz_load;
  const char* names[2] = {"FIRST.MES", "SECOND.M"};
  const size_t from[2] = {8, split};
  const size_t to[2] = {split, size};
  for (int i = 0; i < 2; ++i) {
    file = {data + from[i], to[i] - from[i]};
    kz3::Result<uint16_t> r = kz3::classic_load_file_to_memory(s, names[i]);
    if (r.ok() && s.loaded_size + s.load_position > 0x10000) __builtin_trap();
    if (kz3::classic_mes_name(m).size() > 31) __builtin_trap();
    // A slot moved by the first load decides where the second goes.
    kz3::classic_write_system_slot(m, 99, static_cast<uint16_t>(r.value * 7));
  }
  return 0;
}
