// rkt/file_test.cpp: nested MES runs of rkt_file 2 over named files the test
// serves and a fake VM frame: the header skip, the four-entry cache, and
// the VM's code slice around a run that fails or that loads more files.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "rkt/rkt_fixture.h"

namespace kz3::testing {
namespace {

// What one fake frame saw of the installed code.
struct Seen {
  uint8_t first = 0;
  uint64_t length = 0;
  uint32_t ip = 0;
  uint8_t base_known = 0;
};

class RktFile : public RktTest {
 protected:
  void SetUp() override {
    RktTest::SetUp();
    start(GameId::SelvarinthRkt);
    current = this;
    sys->vm->service_context = this;
    sys->vm->services.open_file = [](void* ctx, uint32_t, std::string_view name, LoadedFile* out) {
      auto& self = *static_cast<RktFile*>(ctx);
      auto it = self.files.find(std::string(name));
      if (it == self.files.end()) return Error::None;
      out->found = 1;
      out->bytes = reinterpret_cast<const uint8_t*>(it->second.data());
      out->size = it->second.size();
      out->name = name;
      ++self.open;
      return Error::None;
    };
    sys->vm->services.release_file = [](void* ctx, LoadedFile&) {
      --static_cast<RktFile*>(ctx)->open;
      return Error::None;
    };
    d.frame_step = [](GameVmState& vm) {
      const VmReader& r = vm.reader;
      current->seen.push_back({r.code && r.code_length ? r.code[0] : uint8_t{0}, r.code_length,
                               r.ip, vm.code_base_known});
      return current->frame ? current->frame(vm) : Error::None;
    };
  }
  void TearDown() override {
    current = nullptr;
    RktTest::TearDown();
  }

  Error run(std::string_view name) { return sys_call(8, Params().num(2).str(name)); }
  static std::string with_count(uint32_t count, size_t size, uint8_t fill) {
    std::string s(size, static_cast<char>(fill));
    std::memcpy(s.data(), &count, 4);
    return s;
  }

  static inline RktFile* current = nullptr;
  std::map<std::string, std::string> files;
  std::vector<Seen> seen;
  std::function<Error(GameVmState&)> frame;
  int open = 0;
};

TEST_F(RktFile, HeaderIsSkippedOnlyWhenItFits) {
  std::string two = with_count(2, 20, 0xAA);
  two[12] = static_cast<char>(0xC0);
  files["two.mes"] = two;
  files["big.mes"] = with_count(4097, 40, 0xAA);
  files["long.mes"] = with_count(3, 12, 0xAA);
  ASSERT_EQ(run("two.mes"), Error::None);
  ASSERT_EQ(run("big.mes"), Error::None);
  ASSERT_EQ(run("long.mes"), Error::None);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 0xC0);
  EXPECT_EQ(seen[0].length, 8u);
  EXPECT_EQ(seen[0].ip, 0u);
  EXPECT_EQ(seen[0].base_known, 0);
  EXPECT_EQ(seen[1].length, 40u);  // the whole file from byte 0
  EXPECT_EQ(seen[1].first, 0x01);
  EXPECT_EQ(seen[2].length, 12u);
  EXPECT_EQ(seen[2].first, 0x03);
  EXPECT_EQ(open, 0);
  // A missing file runs nothing.
  EXPECT_EQ(run("none.mes"), Error::None);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(RktFile, FifthFileTakesTheFirstEntry) {
  for (int i = 1; i <= 5; ++i) files["f" + std::to_string(i)] = std::string(8, char('0' + i));
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(run("f" + std::to_string(i)), Error::None);
  const char want[] = {'5', '2', '3', '4'};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(d.cache[i].data, nullptr);
    EXPECT_EQ(d.cache[i].data[0], want[i]) << i;
    EXPECT_EQ(d.cache[i].length, 8u);
  }
}

// A failing run used to leave the VM's code slice pointing into the buffer
// it released.
TEST_F(RktFile, FailingRunPutsTheCodeSliceBack) {
  static const uint8_t outer[16] = {1, 2, 3};
  VmReader& r = sys->vm->reader;
  r.code = outer;
  r.code_length = sizeof outer;
  r.ip = 7;
  sys->vm->code_base = 99;
  sys->vm->code_base_known = 1;
  files["bad.mes"] = std::string(8, 'x');
  frame = [](GameVmState&) { return Error::InvalidOpcode; };
  EXPECT_EQ(run("bad.mes"), Error::InvalidOpcode);
  EXPECT_EQ(r.code, outer);
  EXPECT_EQ(r.code_length, sizeof outer);
  EXPECT_EQ(r.ip, 7u);
  EXPECT_EQ(sys->vm->code_base, 99u);
  EXPECT_EQ(sys->vm->code_base_known, 1);
  // Its buffer left the cache; the next file takes the free entry.
  EXPECT_EQ(d.cache[0].data, nullptr);
  EXPECT_EQ(open, 0);
}

// The fifth file used to free the first entry's buffer while a run was
// still executing it.
TEST_F(RktFile, FifthFileInsideTheFirstRunKeepsItsBuffer) {
  files["outer"] = std::string(8, 'O');
  for (int i = 2; i <= 5; ++i) files["f" + std::to_string(i)] = std::string(8, char('0' + i));
  uint8_t after = 0;
  bool inner = false;
  frame = [&](GameVmState& vm) {
    if (inner) return Error::None;
    inner = true;
    for (int i = 2; i <= 5; ++i)
      if (Error e = run("f" + std::to_string(i)); e != Error::None) return e;
    // The outer run's code is still there to execute.
    after = vm.reader.code[0];
    return Error::None;
  };
  ASSERT_EQ(run("outer"), Error::None);
  EXPECT_EQ(after, 'O');
  EXPECT_EQ(d.cache[0].data[0], '5');
  EXPECT_EQ(d.runs, nullptr);
}

}  // namespace
}  // namespace kz3::testing
