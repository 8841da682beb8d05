// Tests of the VM's own services over a real asset store: script and data
// files opened from their archives and released, the diagnostic and
// missing-parameter forwards, and the u32 callback adapter.
#include "assets/archive_support.h"
#include "assets/asset.h"
#include "core/log.h"
#include "platform/platform_context.h"
#include "vm_fixture.h"

namespace kz3 {
namespace {

using test::ArcEnv;
using test::build_awd;
using test::CountingHeap;
using test::VmFixture;

VmDiagnostic vm_diagnostic_of(DiagnosticKind kind, uint64_t value) {
  VmDiagnostic d;
  d.kind = static_cast<uint8_t>(kind);
  d.value = value;
  return d;
}

struct Store {
  CountingHeap heap;
  ArcEnv env{heap.allocator()};
  AssetStore assets;
  VmServiceContext context;
  Store() {
    assets.allocator = heap.allocator();
    assets.io = env.io;
    add(AssetType::Mes, "mes.awd", {{"START.MES", 85, {1, 2, 3}}});
    add(AssetType::Data, "data.awd", {{"TABLE.DAT", 85, {9}}});
    context.assets = &assets;
  }
  ~Store() {
    asset_store_teardown(assets);
    EXPECT_EQ(heap.live, 0);
  }
  void add(AssetType t, const std::string& name, const std::vector<test::AudioItem>& items) {
    Result<ArchiveHandle*> a = env.open(name, build_awd(false, items), GameId::Vorimel, 0);
    ASSERT_TRUE(a.ok() && a.value);
    ASSERT_EQ(asset_set_archive(assets, t, a.value), Error::None);
  }
};

TEST(VmServices, OpenAndReleaseFiles) {
  Store s;
  // Mode 0 reads the mes archive and keeps the name in its slot; mode 1
  // reads the data archive and keeps the name in the data slot.
  LoadedFile f;
  ASSERT_EQ(vm_service_open_file(&s.context, 0, "start.mes", &f), Error::None);
  ASSERT_EQ(f.found, 1);
  EXPECT_EQ(std::vector<uint8_t>(f.bytes, f.bytes + f.size), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(f.name, "START.MES");
  EXPECT_EQ(s.assets.mes_name.name.text(), "start.mes");
  ASSERT_EQ(vm_service_release_file(&s.context, f), Error::None);
  EXPECT_EQ(f.data, nullptr);
  EXPECT_EQ(f.found, 0);
  // Releasing an empty result is refused, not a second release.
  EXPECT_EQ(vm_service_release_file(&s.context, f), Error::InvalidAssetHandle);

  LoadedFile d;
  ASSERT_EQ(vm_service_open_file(&s.context, 1, "TABLE.DAT", &d), Error::None);
  ASSERT_EQ(d.found, 1);
  EXPECT_EQ(d.size, 1u);
  EXPECT_EQ(s.assets.data_name.name.text(), "TABLE.DAT");
  EXPECT_EQ(s.assets.mes_name.name.text(), "start.mes");
  ASSERT_EQ(vm_service_release_file(&s.context, d), Error::None);

  // A name only the other archive holds, and a name none holds: not found,
  // no error, and noted as missing under the type asked for.
  for (const auto& [mode, name] : {std::pair<uint32_t, const char*>{1, "START.MES"}, {0, "NONE.MES"}}) {
    LoadedFile m;
    m.found = 7;
    ASSERT_EQ(vm_service_open_file(&s.context, mode, name, &m), Error::None) << name;
    EXPECT_EQ(m.found, 0) << name;
    EXPECT_EQ(m.data, nullptr) << name;
  }
  ASSERT_EQ(s.assets.missing_count, 2u);
  EXPECT_EQ(s.assets.missing[0].type, AssetType::Data);
  EXPECT_EQ(s.assets.missing[1].type, AssetType::Mes);
  EXPECT_EQ(s.assets.data_name.name.text(), "TABLE.DAT");

  VmServiceContext unbound;
  LoadedFile u;
  EXPECT_EQ(vm_service_open_file(&unbound, 0, "START.MES", &u), Error::UnboundOperation);
  EXPECT_EQ(u.found, 0);
}

TEST(VmServices, DiagnosticForwards) {
  VmFixture f(GameId::Vorimel);
  PlatformContext platform;
  platform_context_set_attached(platform, true);
  std::vector<std::string> lines;
  FatalReporter reporter;
  reporter.service.ctx = &lines;
  reporter.service.send = [](void* c, const FatalMessage& m) {
    if (m.tag == FatalTag::LogText) static_cast<std::vector<std::string>*>(c)->emplace_back(m.text, m.len);
    return Error::None;
  };
  kz3::testing::MemoryConsole log;
  VmDiagSink sink{&platform, f.vm.get(), &reporter, &log.console};
  VmServiceContext c;
  c.diag = &sink;
  c.vm = f.vm.get();
  // A diagnostic is fatal: the sink's line, then its error.
  EXPECT_EQ(vm_service_forward(&c, vm_diagnostic_of(DiagnosticKind::procedure_call, 151)),
            Error::FatalExitRequested);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "ERROR(kz3/vm:vm_call_procedure:1090): Invalid procedure number: 151\n"});
  // A missing parameter is a warning the reader goes on after.
  MissingParamReport r{"vm_stmt_call", 2};
  EXPECT_EQ(vm_service_forward_event(&c, r), Error::None);
  EXPECT_NE(log.err().find("Too few parameters at vm_stmt_call\n"), std::string::npos) << log.err();
  // Without sinks neither forward pretends to succeed.
  VmServiceContext none;
  EXPECT_EQ(vm_service_forward(&none, VmDiagnostic{}), Error::VmDiagnosticContextUnavailable);
  EXPECT_EQ(vm_service_forward_event(&none, r), Error::VmDiagnosticContextUnavailable);
}

TEST(VmServices, CallbackU32Adapter) {
  struct Offset {
    uint32_t base;
    std::vector<uint32_t> seen;
  } o{1000, {}};
  CallbackU32 record{&o, [](void* ctx, uint32_t argument) {
                       auto& self = *static_cast<Offset*>(ctx);
                       self.seen.push_back(argument);
                       return self.base + argument;
                     }};
  for (uint32_t argument : {0u, 7u, 0xFFFFFFFFu - 1000}) {
    Result<uint32_t> v = callback_u32_adapter(&record, argument);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value, 1000 + argument);
  }
  EXPECT_EQ(o.seen, (std::vector<uint32_t>{0, 7, 0xFFFFFFFFu - 1000}));
  CallbackU32 empty;
  EXPECT_EQ(callback_u32_adapter(&empty, 1).error, Error::UnboundOperation);
  EXPECT_EQ(callback_u32_adapter(nullptr, 1).error, Error::UnboundOperation);
}

}  // namespace
}  // namespace kz3
