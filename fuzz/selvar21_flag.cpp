// Fuzzes the restore of a selvarinth-2021 FLAG file: the input is the
// file's bytes, of any length. Flags, words, system values and memory are
// restored by the file's length, then the saved script is started again
// when an archive holds it ("START.MES" and "A.MES" do).
#include "fuzz_selvar21.h"
#include "runtimes/selvarinth2021/selvarinth2021.h"

using namespace kz3;

namespace {

// An archive of two tiny scripts, their names scrambled.
std::vector<uint8_t> scripts_archive() {
  std::vector<uint8_t> index, data;
  const uint8_t script[] = {0, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 1};
  for (std::string_view name : {std::string_view("START.MES"), std::string_view("A.MES")}) {
    index.push_back(static_cast<uint8_t>(name.size()));
    for (size_t k = 0; k < name.size(); ++k)
      index.push_back(static_cast<uint8_t>(name[k] - (name.size() - k)));
    for (int w = 0; w < 3; ++w) index.insert(index.end(), {0, 0, 0, 0});
  }
  const uint32_t base = 4 + static_cast<uint32_t>(index.size());
  // Sizes and offsets: both entries share the same bytes.
  size_t at = 0;
  for (std::string_view name : {std::string_view("START.MES"), std::string_view("A.MES")}) {
    at += 1 + name.size();
    for (int w = 0; w < 3; ++w) {
      const uint32_t v = w < 2 ? sizeof script : base;
      index[at + 4 * w] = static_cast<uint8_t>(v >> 24);
      index[at + 4 * w + 1] = static_cast<uint8_t>(v >> 16);
      index[at + 4 * w + 2] = static_cast<uint8_t>(v >> 8);
      index[at + 4 * w + 3] = static_cast<uint8_t>(v);
    }
    at += 12;
  }
  std::vector<uint8_t> out = {static_cast<uint8_t>(index.size()), 0, 0, 0};
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), script, script + sizeof script);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<Selvarinth2021Vm*> made =
      selvarinth2021_vm_new(fuzz::kept_allocator(), "/nonexistent", "/nonexistent");
  if (!made.ok()) return 0;
  Selvarinth2021Vm& vm = *made.value;
  const std::vector<uint8_t> arc = scripts_archive();
  Result<OwnedBytes> file = OwnedBytes::copy_of({}, arc);
  if (file.ok()) vm.archives[0] = selvarinth_arc_parse({}, std::move(file.value));
  if (!vm.archives[0].open) __builtin_trap();
  (void)selvarinth2021_jump_script(vm, "START.MES");
  const Error e = selvarinth2021_restore_flag(vm, {data, size});
  if (e == Error::None && vm.frame_count == 0) __builtin_trap();
  for (int i = 0; i < 8 && vm.frame_count != 0; ++i) (void)selvarinth2021_vm_step(vm);
  selvarinth2021_vm_destroy(&vm);
  return 0;
}
