// fuzz_brenn95_native_save: the native save of the brenn95 runtime on the
// process's runtime. The first byte is the selector, the second the slot,
// the third the length of the index list, then the list, then the FLAG
// file's bytes (written before the call). A refused call leaves the file as
// it was; an accepted one keeps the file's length and its bytes past the
// image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_brenn95.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kz3;
  if (size < 3) return 0;
  Brenn95Runtime& r = kz3::fuzz_b95::fresh();
  const size_t list = data[2] < size - 3 ? data[2] : size - 3;
  std::vector<uint8_t> code{6};
  code.insert(code.end(), data + 3, data + 3 + list);
  code.push_back(6);
  brenn95_set_cursor(r.interp, code, 0);
  const std::string file(reinterpret_cast<const char*>(data + 3 + list), size - 3 - list);
  const std::string path = kz3::fuzz_b95::rig().root + "/save/FLAG" + std::to_string(data[1] % 10);
  kz3::fuzz_b95::write(path, file);
  MesParamList p;
  p.entries[0] = {uint64_t{data[0]} % 12, MesParamKind::Number};
  p.entries[1] = {uint64_t{data[1]} % 11, MesParamKind::Number};
  p.entries[2] = {0, MesParamKind::String};
  p.count = 3;
  const Brenn95SaveResult s = brenn95_trace_native_save(r, r.interp, p);
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string now;
  if (f) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) now.append(buf, n);
    std::fclose(f);
  }
  if (s.error != Error::None && now != file) std::abort();
  if (s.error == Error::None &&
      (now.size() != file.size() ||
       (now.size() > kBrenn95SaveImage && now.substr(kBrenn95SaveImage) != file.substr(kBrenn95SaveImage))))
    std::abort();
  std::remove(path.c_str());
  return 0;
}
