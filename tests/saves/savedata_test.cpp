// Save files over a real save folder and a VM memory image of the vexa
// layout (8,192-byte slots, flag bytes at 128, letters at 4,228).
#include <memory>
#include <vector>

#include "rows/game_descriptor.h"
#include "save_fixture.h"
#include "saves/savedata.h"
#include "vm/vm.h"

namespace kz3 {
namespace {

using testing::FaultCall;
using testing::SaveDir;

// The flag bytes end at 128 + 4,096 = 4,224, so four bytes lie between them and the first letter.
// The 26 letters take two bytes apiece and end at 4,280, well inside the slot.
constexpr uint32_t kSave = 8192, kFlagArea = 128, kFlagSize = 4096, kLetters = 4228;

// Adds a zeroed VM memory image, a VM and host services that record what they are asked to the
// save folder of the base. The hooks and services keep `this`, and the memory record keeps
// pointers to members, so an object must stay where it was built: copying or moving it would leave
// those pointers on the old one.
struct SaveVm : SaveDir {
  SaveVm() : image(kVmMemorySize, 0), vm(std::make_unique<GameVmState>()) {
    memory.image = image.data();
    memory.size = image.size();
    memory.layout = &kLayoutVexa;
    memory.profile = &kProfileVexa;
    memory.masks = &kFlagMasksDefault;
    backend.memory = &memory;
    // Records the script name and answers success, so a test can see which name a load hands on
    // without a script being run.
    backend.mes_hook = {this, [](void* ctx, std::string_view name) {
                          static_cast<SaveVm*>(ctx)->mes.emplace_back(name);
                          return Error::None;
                        }};
    vm->memory = &memory;
    vm->descriptor = game_descriptor(GameId::Vexa);
    vm->service_context = this;
    // Every request gets `diag_answer`, but only diagnostics are recorded. Changing the answer
    // lets a test play a host that asks to exit or one that simply returns.
    vm->services.text_command_execute = [](void* ctx, GameVmState&, const HostRequest& r) {
      auto& self = *static_cast<SaveVm*>(ctx);
      if (r.kind == HostRequestKind::VmDiagnostic) self.diagnostics.push_back(*r.diagnostic);
      return self.diag_answer;
    };
    services.vm = vm.get();
  }
  std::span<uint8_t> mem() { return {image.data(), image.size()}; }
  std::string file_of(size_t n, char fill) { return std::string(n, fill); }
  // Reads letter i, counted from A = 0, low byte first: the bytes 01 10 give 0x1001.
  uint16_t var16(uint32_t i) { return static_cast<uint16_t>(image[kLetters + 2 * i] | image[kLetters + 2 * i + 1] << 8); }
  uint16_t flags() { return vm_sysvar_read(memory, SysVar::Flags).value; }

  // `memory.image` points into this vector, so a resize that reallocates it would leave the VM
  // memory dangling.
  std::vector<uint8_t> image;
  VmMemory memory;
  std::unique_ptr<GameVmState> vm;
  EngineServiceTable services;
  std::vector<std::string> mes;
  std::vector<VmDiagnostic> diagnostics;
  // The default is a host that asks to exit, which the save name code passes back as its own
  // error.
  Error diag_answer = Error::ExitRequested;
};

// The one offset serves both sides: bytes 2,432 to 2,631 of memory go to the same place in the
// file. The rest of memory is zero, so copying too much would show as zeros among the 0xAA bytes.
TEST(SaveData, WriteReplacesOnlyItsRange) {
  SaveVm s;
  s.put("FLAG01", s.file_of(kSave, '\xAA'));
  std::memset(s.image.data() + 2432, 0x55, 200);
  const SaveIo io = savedata_write(s.backend, "FLAG01", s.mem(), 2432, 200);
  EXPECT_EQ(io.error, Error::None);
  EXPECT_EQ(io.count, 200u);
  std::string want = s.file_of(kSave, '\xAA');
  want.replace(2432, 200, std::string(200, '\x55'));
  EXPECT_TRUE(s.get("FLAG01") == want);
  EXPECT_TRUE(s.notices.empty());
}

// The write ends at 90 + 11 = 101, one past the 100 bytes. The read asks for no bytes at all, yet
// its start of 101 already lies outside. The folder stays empty because a write that got as far as
// opening would have created the file.
TEST(SaveData, RangesOutsideMemoryAreRefusedBeforeOpening) {
  SaveVm s;
  std::vector<uint8_t> small(100);
  EXPECT_EQ(savedata_write(s.backend, "FLAG01", small, 90, 11).error, Error::OutOfBounds);
  EXPECT_EQ(savedata_read(s.backend, "FLAG01", small, 101, 0).error, Error::OutOfBounds);
  EXPECT_TRUE(s.names().empty());
}

// A missing file is no error to the caller: `error` stays None, and only `failed`, `found` and the
// zero count tell it apart from a good read.
TEST(SaveData, ReadOfMissingFileWarnsAndCreatesNothing) {
  SaveVm s;
  // A marker inside the requested range, which would change if the read filled the range with
  // zeros.
  s.image[10] = 7;
  const SaveIo io = savedata_read(s.backend, "FLAG03", s.mem(), 0, 100);
  EXPECT_EQ(io.error, Error::None);
  EXPECT_EQ(io.count, 0u);
  EXPECT_TRUE(io.failed);
  EXPECT_FALSE(io.found);
  // The whole console text is compared, so a second message would fail here too.
  EXPECT_EQ(s.console.err(),
            "*WARNING*(kz3/savedata:open_save:57): Save file \"FLAG03\" doesn't exist\n");
  EXPECT_TRUE(s.names().empty());
  EXPECT_EQ(s.image[10], 7);
}

// The new file has the full 8,192 bytes although only four are written: zeros everywhere except
// 100 to 103. The warning about the missing file is still printed.
TEST(SaveData, WriteOfMissingFileCreatesZerosFirst) {
  SaveVm s;
  std::memset(s.image.data() + 100, 'x', 4);
  const SaveIo io = savedata_write(s.backend, "flag05", s.mem(), 100, 4);
  EXPECT_EQ(io.error, Error::None);
  std::string want(kSave, '\0');
  want.replace(100, 4, "xxxx");
  EXPECT_TRUE(s.get("flag05") == want);
  EXPECT_NE(s.console.err().find("Save file \"flag05\" doesn't exist"), std::string::npos);
}

// Old contents are 'o' and new ones 'n', so a partly replaced slot cannot pass for either. The
// folder sync is left out of the list because its failure does not undo the save, as the next test
// shows.
TEST(SaveData, EachFailingStepKeepsTheOldSlotAndTellsTheHost) {
  const FaultCall calls[] = {FaultCall::OpenRead, FaultCall::Create, FaultCall::Write,
                             FaultCall::Sync,     FaultCall::Close,  FaultCall::Rename};
  for (FaultCall call : calls) {
    // A new fixture for each call, since a fault fires once and then stays spent.
    SaveVm s;
    s.put("FLAG01", s.file_of(kSave, 'o'));
    std::memset(s.image.data(), 'n', kSave);
    s.faults.call = call;
    // Differs from the default EIO, so the recorded errno must come from the failed call and
    // survive the clean-up after it.
    s.faults.err = ENOSPC;
    // The first close is the old file's, after it was read.
    s.faults.nth = call == FaultCall::Close ? 2 : 1;
    // The caller sees success even though nothing was saved. The failure is reported only through
    // the backend state and the notice to the host.
    const SaveIo io = savedata_write(s.backend, "FLAG01", s.mem(), 0, kSave);
    EXPECT_TRUE(s.faults.fired) << int(call);
    EXPECT_EQ(io.error, Error::None) << int(call);
    EXPECT_EQ(s.state.last_errno, ENOSPC) << int(call);
    const bool at_open = call == FaultCall::OpenRead || call == FaultCall::Create;
    // Failures while opening the old file or creating the temporary one count as open errors.
    // Write, sync, close and rename all count as close errors.
    EXPECT_EQ(s.state.last_error, error_code(at_open ? Error::OpenFailed : Error::CloseFailed))
        << int(call);
    EXPECT_TRUE(s.get("FLAG01") == s.file_of(kSave, 'o')) << int(call);
    // The temporary file must be gone as well, whichever step failed.
    EXPECT_EQ(s.names(), (std::set<std::string>{"FLAG01"})) << int(call);
    ASSERT_EQ(s.notices.size(), 1u) << int(call);
    EXPECT_EQ(s.notices[0], "Save file \"FLAG01\" was not written: No space left on device");
  }
}

// By the time the folder is synced the new file already has its name, so a failure there gives
// neither a notice nor a warning and the full count is returned.
TEST(SaveData, FailedFolderSyncStillSaves) {
  SaveVm s;
  s.put("FLAG01", s.file_of(kSave, 'o'));
  std::memset(s.image.data(), 'n', kSave);
  s.faults.call = FaultCall::SyncDir;
  const SaveIo io = savedata_write(s.backend, "FLAG01", s.mem(), 0, kSave);
  EXPECT_TRUE(s.faults.fired);
  EXPECT_EQ(io.count, kSave);
  EXPECT_TRUE(s.get("FLAG01") == s.file_of(kSave, 'n'));
  EXPECT_TRUE(s.notices.empty());
  EXPECT_TRUE(s.console.err().empty());
}

TEST(SaveData, LoadSlotAppliesTheWholeImage) {
  SaveVm s;
  std::string slot(kSave, '\0');
  // Ten bytes: nine characters and the terminating zero, which ends the name in the slot.
  std::memcpy(slot.data(), "START.MES", 10);
  // Lies past the flags and the letters, so it arrives only if the load copies more than those
  // areas.
  slot[5000] = 'q';
  s.put("FLAG02", slot);
  EXPECT_EQ(savedata_load_slot(s.backend, "FLAG02"), Error::None);
  EXPECT_EQ(s.image[5000], 'q');
  ASSERT_EQ(s.mes.size(), 1u);
  EXPECT_EQ(s.mes[0], "START.MES");
  EXPECT_EQ(s.flags() & 0x8000, 0x8000);
}

// Memory must stay byte for byte the same in every case, and no script may be named. A missing
// file differs from a damaged one: it changes nothing but answers None.
TEST(SaveData, LoadSlotAppliesNothingUnlessWhole) {
  // 4 GiB and 3 bytes, sparse: zeros that must not load as an empty save.
  constexpr int64_t kHuge = (int64_t{1} << 32) + 3;
  // A size of -1 means that no file is made.
  struct Case { const char* what; int64_t size; Error want; };
  const Case cases[] = {{"missing", -1, Error::None},
                        {"4,000 bytes", 4000, Error::IndeterminateSaveData},
                        {"empty", 0, Error::IndeterminateSaveData},
                        {"4 GiB", kHuge, Error::FileTooBig}};
  for (const Case& c : cases) {
    SaveVm s;
    if (c.size == kHuge) {
      s.put("FLAG02", "");
      // Growing an empty file leaves a hole, so the test needs no 4 GiB of disk. Cut to 32 bits,
      // the size would read as 3.
      ASSERT_EQ(truncate(s.path("FLAG02").c_str(), c.size), 0);
    } else if (c.size >= 0) {
      s.put("FLAG02", s.file_of(static_cast<size_t>(c.size), 'z'));
    }
    // Fills 100 bytes beyond the slot too, so a copy running past its end would be seen.
    std::memset(s.image.data(), 'm', kSave + 100);
    const std::vector<uint8_t> before = s.image;
    EXPECT_EQ(savedata_load_slot(s.backend, "FLAG02"), c.want) << c.what;
    EXPECT_TRUE(s.image == before) << c.what;
    EXPECT_TRUE(s.mes.empty()) << c.what;
    EXPECT_EQ(s.names().size(), c.size >= 0 ? 1u : 0u) << c.what;
    if (c.size == kHuge) {
      EXPECT_NE(s.console.err().find("Failed to open save file \"FLAG02\": File too large"),
                std::string::npos);
      // The size of the file decides, not the range: even 52 bytes near the start are refused.
      const SaveIo io = savedata_read(s.backend, "FLAG02", s.mem(), 128, 52);
      EXPECT_EQ(io.error, Error::FileTooBig);
      EXPECT_EQ(io.count, 0u);
    }
  }
}

TEST(SaveData, LoadVariablesRestoresOnlyTheNamedLetters) {
  SaveVm s;
  std::string file(kSave, '\0');
  // Letter i holds 0x1000 + i + 1, so A is 0x1001 and Z is 0x101A. None equals the 0x7777 put in
  // memory below.
  for (int i = 0; i < 26; ++i) {
    file[kLetters + 2 * i] = static_cast<char>(i + 1);
    file[kLetters + 2 * i + 1] = 0x10;
  }
  s.put("FLAG04", file);
  for (uint32_t i = 0; i < 26; ++i)
    ASSERT_EQ(vm_mem_write16(s.memory, kLetters + 2 * i, 0x7777), Error::None);
  // The string is a list of single letters, not a range: B to Y keep their values.
  EXPECT_EQ(savedata_load_variables(s.backend, "FLAG04", "AZ"), Error::None);
  EXPECT_EQ(s.var16(0), 0x1001);
  EXPECT_EQ(s.var16(25), 0x101A);
  for (uint32_t i = 1; i < 25; ++i) EXPECT_EQ(s.var16(i), 0x7777) << i;

  // A digit stops the list after A, with the warning.
  ASSERT_EQ(vm_mem_write16(s.memory, kLetters, 0x7777), Error::None);
  // The bad name is not an error to the caller. A was restored before it, and B after it is never
  // reached.
  EXPECT_EQ(savedata_load_variables(s.backend, "FLAG04", "A1B"), Error::None);
  EXPECT_EQ(s.var16(0), 0x1001);
  EXPECT_EQ(s.var16(1), 0x7777);
  EXPECT_NE(s.console.err().find("*WARNING*(kz3/savedata:savedata_load_variables:205): "
                                 "Invalid variable name: 1\n"),
            std::string::npos);
}

TEST(SaveData, LoadVariablesOfShortOrMissingFiles) {
  SaveVm s;
  // The file ends after A: B is indeterminate.
  s.put("FLAG04", std::string(kLetters, '\0') + std::string("\x05\x00", 2));
  // Letters are applied one at a time, so A keeps its new value of 5 although the call fails at B.
  EXPECT_EQ(savedata_load_variables(s.backend, "FLAG04", "AB"), Error::IndeterminateSaveData);
  EXPECT_EQ(s.var16(0), 5);
  EXPECT_EQ(savedata_load_variables(s.backend, "FLAG09", "A"), Error::None);
  EXPECT_EQ(s.names(), (std::set<std::string>{"FLAG04"}));
}

// The file holds the low four bits of each index and memory the high four. At index 0xA5 the file
// has 0x05 and memory 0xA0, and the saved byte must be 0xA5.
TEST(SaveData, UnionNeverClearsABit) {
  SaveVm s;
  std::string file(kSave, '\0');
  for (uint32_t i = 0; i < kFlagSize; ++i) file[kFlagArea + i] = static_cast<char>(i & 0x0F);
  // Outside the flag area, where memory holds zero: the file's own byte must survive.
  file[10] = 'k';
  s.put("FLAG00", file);
  for (uint32_t i = 0; i < kFlagSize; ++i) s.image[kFlagArea + i] = static_cast<uint8_t>(i & 0xF0);
  EXPECT_EQ(savedata_save_union_var4(s.backend, "FLAG00"), Error::None);
  const std::string out = s.get("FLAG00");
  ASSERT_EQ(out.size(), kSave);
  for (uint32_t i = 0; i < kFlagSize; ++i)
    ASSERT_EQ(static_cast<uint8_t>(out[kFlagArea + i]), i & 0xFF) << i;
  EXPECT_EQ(out[10], 'k');
}

// A name may have six characters: "FLAG07" fits, while "FLAG005" has seven and overflows. Only one
// argument exists, so a format that takes a second one is refused, but naming the first twice with
// `%1$u` works, and `%1$*1$u` with 3 uses it as both width and value.
TEST(SaveData, SaveNames) {
  struct Case { const char* format; uint32_t n; const char* name; Error error; };
  const Case cases[] = {
      {"FLAG%02u", 7, "FLAG07", Error::None},
      {"FLAG%u", 12, "FLAG12", Error::None},
      {"%02u.dat", 3, "03.dat", Error::None},
      {"%1$02u", 7, "07", Error::None},
      {"%1$u%1$u", 42, "4242", Error::None},
      {"%1$*1$u", 3, "  3", Error::None},
      {"%*u", 3, "", Error::InvalidSaveNameFormat},
      {"%%%x", 31, "%1f", Error::None},
      {"%#o", 8, "010", Error::None},
      {"%c%c", 65, "", Error::InvalidSaveNameFormat},
      {"S%c", 65, "SA", Error::None},
      {"FLAG%03u", 5, "", Error::SaveNameOverflow},
      {"%u%u", 5, "", Error::InvalidSaveNameFormat},
      {"%1$u%u", 5, "", Error::InvalidSaveNameFormat},
      {"FLAG%", 5, "", Error::InvalidSaveNameFormat},
      {"%s", 5, "", Error::InvalidSaveNameFormat},
      {"%lu", 5, "", Error::InvalidSaveNameFormat},
      {"%99999999999u", 5, "", Error::SaveNameOverflow},
      {"%2$u", 5, "", Error::InvalidSaveNameFormat},
  };
  SaveVm s;
  for (const Case& c : cases) {
    auto r = _sys_save_name_fmt(s.services, c.format, c.n);
    EXPECT_EQ(r.error, c.error) << c.format;
    if (r.ok()) {
      EXPECT_EQ(r.value, c.name) << c.format;
    }
  }
  // Bad formats and overflows are plain errors and never reach the host.
  EXPECT_TRUE(s.diagnostics.empty());
}

// The name would also be seven characters long, but the number is reported to the host first, so
// the host's answer comes back instead of SaveNameOverflow.
TEST(SaveData, SaveNumberOfOneHundredIsReported) {
  SaveVm s;
  EXPECT_EQ(_sys_save_name_fmt(s.services, "FLAG%02u", 100).error, Error::ExitRequested);
  ASSERT_EQ(s.diagnostics.size(), 1u);
  EXPECT_EQ(s.diagnostics[0].kind, static_cast<uint8_t>(DiagnosticKind::runtime));
  EXPECT_EQ(s.diagnostics[0].runtime_record[15], 16);
  EXPECT_EQ(s.diagnostics[0].runtime_record[0], 100);
  // A host that returns from the report does not make the number acceptable: the call still fails.
  s.diag_answer = Error::None;
  EXPECT_EQ(_sys_save_name_fmt(s.services, "FLAG%02u", 100).error, Error::FatalExitReturned);
}

TEST(SaveData, FlagFileMergesSharedFlags) {
  SaveVm s;
  // The shortest file that loads. One byte less is refused at the end of the test.
  std::string file(3628, '\0');
  file[2129] = 3;   // kept against a set memory byte
  file[2130] = 9;   // above 5: always taken
  file[2131] = 2;   // taken into a clear memory byte
  file[2024] = 'x';
  file[2025] = 'y';
  s.put("FLAG00", file);
  s.image[2129] = 1;
  s.image[2130] = 1;
  EXPECT_EQ(sys_load_flag_file(s.services, s.backend), Error::None);
  EXPECT_EQ(s.image[2129], 1);
  EXPECT_EQ(s.image[2130], 9);
  EXPECT_EQ(s.image[2131], 2);
  // 128 + 1,896 = 2,024, so these bytes keep the offset they had in the file.
  EXPECT_EQ(s.image[kFlagArea + 1896], 'x');
  EXPECT_EQ(s.image[kFlagArea + 1897], 'y');

  s.put("FLAG00", std::string(3627, '\0'));
  EXPECT_EQ(sys_load_flag_file(s.services, s.backend), Error::IndeterminateSavedFlags);
}

TEST(SaveData, MissingFlagFileChangesNothing) {
  SaveVm s;
  const std::vector<uint8_t> before = s.image;
  EXPECT_EQ(sys_load_flag_file(s.services, s.backend), Error::None);
  EXPECT_TRUE(s.image == before);
  EXPECT_TRUE(s.names().empty());
}

// The file is missing, so the read has to print its warning through the platform context, and an
// error from there becomes the result of the read.
TEST(SaveData, HookErrorsEndTheOperation) {
  SaveVm s;
  platform_context_set_sticky(s.platform, Error::ExitRequested);
  EXPECT_EQ(savedata_read(s.backend, "FLAG07", s.mem(), 0, 10).error, Error::ExitRequested);
  platform_context_set_attached(s.platform, false);
  SaveVm d;
  platform_context_set_attached(d.platform, false);
  EXPECT_EQ(savedata_read(d.backend, "FLAG07", d.mem(), 0, 10).error, Error::AppPolicyNotBound);
}

}  // namespace
}  // namespace kz3
