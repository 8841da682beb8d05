// The host callbacks' lines, the trace sink and the native saves: the
// diagnostic lines, names and handles, guest strings and hitbox tables, the
// asset-load lines, and the FLAG files moved to and from guest memory,
// replaced atomically and never created, with their trace line; a save
// killed before its rename is swept by the next session; a failing sink
// loses only its line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "brenn95/brenn95_fixture.h"
#include "support/killed_save.h"

namespace kz3::b95test {
namespace {

// The digest that a native-save line is expected to give for a FLAG file of 8,192 zero bytes.
constexpr const char* kZerosDigest =
    "9f1dcbc35c350d6027f98be0f5c8b43b42ca52b7604459c0c42be3aa88913d47";

// Cuts one value out of a JSON line as raw text, without a parser. The first match of the quoted
// key wins at whatever depth it stands, and a string value keeps its quotes, so expectations must
// include them. With the line {"a":[1,2],"b":3}, key a gives [1,2] and key b gives 3. Values must
// hold no escaped quotes, since a quote flips in_string.
std::string field(const std::string& line, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  const size_t at = line.find(k);
  if (at == std::string::npos) return "<none>";
  size_t end = at + k.size();
  int depth = 0;
  bool in_string = false;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '"') in_string = !in_string;
    // Brackets and commas inside a string are part of the value and must neither change the depth
    // nor end the scan.
    if (in_string) continue;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the object around the value, so the value was its
      // last member and ends here.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return line.substr(at + k.size(), end - at - k.size());
}

TEST(Brenn95Callbacks, DiagnosticLinesGoToTheErrorStream) {
  ::testing::internal::CaptureStderr();
  brenn95_graphic_diagnostic_name(0);
  brenn95_graphic_diagnostic_name(30);
  // The fatal call both writes its line and hands back the error that its caller passes on; the
  // plain diagnostics write and return nothing that is checked.
  EXPECT_EQ(brenn95_fatal_diagnostic(1), Error::NativeGraphicsFatal);
  brenn95_audio_diagnostic_name(3);
  EXPECT_EQ(brenn95_vio_write_unsupported(), Error::Brenn95AudioFatal);
  brenn95_log_message("hello");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "native graphic diagnostic gfx_confirm_quit\n"
            "native graphic diagnostic effect\n"
            "native graphic fatal ttf\n"
            "Brenn95 audio: too_many_channels\n"
            "Brenn95 audio fatal: vio_write_unsupported\n"
            "hello\n");
}

TEST(Brenn95Callbacks, NamesHandlesStringsAndHitboxes) {
  Brenn95Rig rig;
  ASSERT_EQ(rig.create(), Error::None);
  Brenn95Runtime& r = rig.rt();
  // 259 characters and their NUL fill 260 bytes exactly, the longest name accepted; the next line
  // looks for the NUL in the last of them.
  EXPECT_EQ(brenn95_set_names(r, std::string(259, 'a'), "b"), Error::None);
  EXPECT_EQ(r.guest[22864 + 259], 0);
  EXPECT_EQ(brenn95_set_names(r, "c", std::string(260, 'd')), Error::Brenn95RuntimeNameTooLong);
  EXPECT_EQ(r.guest[22864], 'c');  // the first is written before the second is checked

  const Brenn95HandleKey key{1, 2, 3};
  // Handles count up from 1 in order of registration, and a key already known gets its old handle
  // back. After the three calls there are two handles, so 0 and 3 are both refused below.
  EXPECT_EQ(brenn95_register_handle(r, key).value, 1u);
  EXPECT_EQ(brenn95_register_handle(r, {1, 2, 4}).value, 2u);
  EXPECT_EQ(brenn95_register_handle(r, key).value, 1u);
  // The key is compared by its members: 4 is the third member of the second key, the one value in
  // which the two keys differ.
  EXPECT_EQ(brenn95_lookup_handle(r, 2).value.pc, 4u);
  EXPECT_EQ(brenn95_lookup_handle(r, 0).error, Error::InvalidBrenn95GuestPointer);
  EXPECT_EQ(brenn95_lookup_handle(r, 3).error, Error::InvalidBrenn95GuestPointer);

  // Strings behind a guest pointer into the current bank, and literals.
  uint8_t* bank = r.banks.banks[0].data;
  // Two strings on either side of the length limit: 259 characters at 100 with their NUL at 359,
  // and 260 at 400 with their NUL at 660.
  std::memset(bank + 100, 'x', 259);
  bank[359] = 0;
  std::memset(bank + 400, 'y', 260);
  bank[660] = 0;
  MesParamList p;
  // A Number entry is taken as an offset into the current bank, a String entry as an offset into
  // the code bytes.
  p.entries[0] = {100, MesParamKind::Number};
  p.entries[1] = {400, MesParamKind::Number};
  p.entries[2] = {0, MesParamKind::String};
  p.entries[3] = {3, MesParamKind::Block};
  p.count = 4;
  // The byte 6 opens and closes a literal. Offset 0 gives "hi", closed at index 3, while the 6 at
  // index 4 opens a literal that the code ends without closing.
  const std::vector<uint8_t> code = {6, 'h', 'i', 6, 6, 'x'};
  EXPECT_EQ(brenn95_string_param(r.loader, p, 0, code).bytes.size(), 259u);
  EXPECT_EQ(brenn95_string_param(r.loader, p, 1, code).error, Error::Brenn95StringTooLong);
  // The same 260 characters are refused here too, but the map variant reports the limit under its
  // own error.
  EXPECT_EQ(brenn95_map_string_param(r, p, 1, code).error, Error::Brenn95MapStringTooLong);
  EXPECT_EQ(bytes_text({brenn95_string_param(r.loader, p, 2, code).bytes.begin(),
                        brenn95_string_param(r.loader, p, 2, code).bytes.end()}),
            "hi");
  EXPECT_TRUE(brenn95_string_param(r.loader, p, 3, code).bytes.empty());
  EXPECT_EQ(brenn95_numeric_param(p, 3).error, Error::InvalidNumericParameter);
  // Entry 5 has not been filled at this point and reads as 0, where the Block entry above is
  // refused.
  EXPECT_EQ(brenn95_numeric_param(p, 5).value, 0);
  // Offset 1 holds 'h', not the opening 6, so this is no literal. Offset 4 opens one that runs off
  // the end, and offset 9 lies past the six bytes; both of those answer EndOfCode.
  p.entries[4] = {1, MesParamKind::String};
  EXPECT_EQ(brenn95_literal_string_param(p, 4, code).error, Error::InvalidLiteralStringParameter);
  p.entries[4] = {4, MesParamKind::String};
  EXPECT_EQ(brenn95_literal_string_param(p, 4, code).error, Error::EndOfCode);
  p.entries[4] = {9, MesParamKind::String};
  EXPECT_EQ(brenn95_literal_string_param(p, 4, code).error, Error::EndOfCode);
  // A bank of 16 bytes with no NUL in it.
  ASSERT_EQ(brenn95_alloc_bank(r.banks, 5, 16), Error::None);
  std::memset(r.banks.banks[5].data, 'q', 16);
  r.loader.current_bank = 5;
  // From offset 2 the scan reaches the bank's end without a NUL. Offset 16 equals the bank's size,
  // so there is no first byte to read and the error is a different one.
  p.entries[5] = {2, MesParamKind::Number};
  EXPECT_EQ(brenn95_string_param(r.loader, p, 5, code).error, Error::UnterminatedBrenn95String);
  p.entries[5] = {16, MesParamKind::Number};
  EXPECT_EQ(brenn95_string_param(r.loader, p, 5, code).error, Error::Brenn95StringOutOfBounds);
  // Index 16 is refused as an index, whereas 6 is a valid index whose bank has not been allocated.
  // The two errors keep these cases apart.
  r.loader.current_bank = 16;
  EXPECT_EQ(brenn95_string_param(r.loader, p, 0, code).error, Error::Brenn95BankIndexOutOfBounds);
  r.loader.current_bank = 6;
  EXPECT_EQ(brenn95_string_param(r.loader, p, 0, code).error, Error::UnallocatedBrenn95Bank);

  // Hitbox tables.
  auto record = [](int16_t id, uint16_t l, uint16_t t, uint16_t rr, uint16_t b) {
    // A record is ten bytes, five little-endian words: id, left, top, right, bottom.
    std::vector<uint8_t> v(10);
    store_le16(&v[0], static_cast<uint16_t>(id));
    store_le16(&v[2], l);
    store_le16(&v[4], t);
    store_le16(&v[6], rr);
    store_le16(&v[8], b);
    return v;
  };
  // Both records cover the point, so the first one wins. The right and bottom edges belong to the
  // box, and a hit ends the search before the absent end mark matters.
  const std::vector<uint8_t> two = cat({record(5, 0, 0, 639, 399), record(7, 0, 0, 639, 399)});
  EXPECT_EQ(brenn95_hitbox_lookup(two, 639, 399).value, 5);
  const std::vector<uint8_t> end_only = {0xFF, 0xFF};
  EXPECT_EQ(brenn95_hitbox_lookup(end_only, 1, 1).value, 0xFFFF);
  // The point misses the one record and the end mark gives 0xFFFF. The table is then cut twice: at
  // 11 bytes half the end mark is left, at 6 bytes the record itself breaks off after its third
  // word.
  std::vector<uint8_t> miss = cat({record(3, 100, 100, 110, 110), {0xFF, 0xFF}});
  EXPECT_EQ(brenn95_hitbox_lookup(miss, 1, 1).value, 0xFFFF);
  miss.resize(11);
  EXPECT_EQ(brenn95_hitbox_lookup(miss, 1, 1).error, Error::UnterminatedBrenn95HitboxTable);
  miss.resize(6);
  EXPECT_EQ(brenn95_hitbox_lookup(miss, 1, 1).error, Error::TruncatedBrenn95HitboxRecord);
}

TEST(Brenn95Trace, AssetLoadLinesAndNamesThatAreNotUtf8) {
  Brenn95Rig rig;
  // The first two bytes, 130 and 160, are not valid UTF-8, so the trace must write the name as an
  // array of byte values instead of a JSON string.
  const std::string name = "\x82\xA0.MES";
  rig.game_file("KZ3WIN.INI", settings_ini("MES;CG", name));
  rig.game_file("MES/" + name, bytes_text(script_of({})));
  // One record of zeros and the end mark, 12 bytes in all, which is the size checked after the
  // load.
  rig.game_file("CG/HIT.DAT", std::string(10, '\0') + "\xFF\xFF");
  ASSERT_EQ(rig.play({}), Error::None);
  const std::vector<std::string> loads = rig.launcher.events("asset-load");
  // Playing the script loads just the script itself; HIT.DAT is not read until it is asked for
  // below.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(field(loads[0], "name"), "[130,160,46,77,69,83]");
  EXPECT_EQ(field(loads[0], "path"), "[77,69,83,47,130,160,46,77,69,83]");
  EXPECT_EQ(field(loads[0], "kind"), "\"MES\"");
  EXPECT_EQ(field(loads[0], "size"), "3");
  // The load also leaves the raw name and its relative path in guest memory, NUL-terminated and
  // byte for byte, whatever form the trace line uses.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.rt().guest + 22344)), name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.rt().guest + 23904)), "MES/" + name);

  Brenn95AssetResult too_long;
  const std::string long_name(260, 'n');
  too_long.base_name = long_name;
  too_long.relative_path = "p";
  // A marker over the name's first byte. It must survive the refusal, which shows that the length
  // is checked before anything is copied.
  rig.rt().guest[22344] = 'k';
  EXPECT_EQ(brenn95_trace_asset_load(&rig.rt(), too_long), Error::Brenn95RuntimeNameTooLong);
  EXPECT_EQ(rig.rt().guest[22344], 'k');

  // The search path handed in must equal the one the settings gave, "MES;CG". A differing path is
  // refused even though the file exists.
  EXPECT_EQ(brenn95_load_hitbox(rig.rt(), "HIT.DAT", "MES").error,
            Error::Brenn95AssetSearchPathChanged);
  Result<std::span<const uint8_t>> hit = brenn95_load_hitbox(rig.rt(), "HIT.DAT", "MES;CG");
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit.value.size(), 12u);
  EXPECT_STREQ(rig.rt().hitbox_name, "HIT.DAT");
  EXPECT_EQ(field(rig.launcher.events("asset-load").back(), "kind"), "\"hitbox\"");
}

// A rig whose script runs one native save, with FLAG0..FLAG9 as given.
struct SaveRig : Brenn95Rig {
  // Plays a script of one system 33 statement. Its first parameter is the selector, its second the
  // number of the FLAG file; absent parameters count as 0.
  Error run_save(std::initializer_list<kz3::tools::B95Param> params) {
    Brenn95Mes m;
    m.system(33, params);
    m.end();
    return play(m.finish());
  }
  // FLAG1 (8,192 bytes) and a START.MES whose one statement writes the image
  // into it; answers FLAG1's bytes.
  std::string flag1_and_its_save() {
    const std::string old(8192, 'o');
    save_file("FLAG1", old);
    Brenn95Mes m;
    m.system(33, {b95_num(1), b95_num(1)});
    m.end();
    game_file("MES/START.MES", bytes_text(m.finish()));
    return old;
  }
  std::string line() {
    const std::vector<std::string> l = launcher.events("native-save");
    return l.empty() ? "<none>" : l.back();
  }
};

TEST(Brenn95Save, SelectorsMoveTheImageBetweenFileAndMemory) {
  {
    SaveRig rig;
    rig.save_file("FLAG0", std::string(8192, '\0'));
    // The file number is left out, so FLAG0 is used. Selector 2 reads without writing, hence the
    // same digest before and after.
    ASSERT_EQ(rig.run_save({b95_num(2)}), Error::None);
    const std::string l = rig.line();
    EXPECT_EQ(field(l, "action"), "\"none\"");
    EXPECT_EQ(field(l, "synchronized_write"), "false");
    EXPECT_EQ(field(l, "file_prefix_sha256_before"), std::string("\"") + kZerosDigest + "\"");
    EXPECT_EQ(field(l, "file_prefix_sha256_after"), std::string("\"") + kZerosDigest + "\"");
    EXPECT_EQ(field(l, "path"), "\"FLAG0\"");
    EXPECT_EQ(field(l, "mes_before"), "\"START.MES\"");
    EXPECT_EQ(field(l, "selected_indices_count"), "0");
    // The inner call cuts out the command_frame object first, so the operation found is the one
    // inside it.
    EXPECT_EQ(field(field(l, "command_frame"), "operation"), "{\"system\":33}");
    EXPECT_EQ(rig.rt().guest[40], 0);  // the flag block came from the file
  }
  {
    // 9,000 bytes: written whole, its last 808 kept.
    SaveRig rig;
    std::string old(9000, '\0');
    // The tail holds the low byte of its own position, so bytes that were shifted or zeroed would
    // show in the comparison.
    for (size_t i = 8192; i < 9000; ++i) old[i] = static_cast<char>(i);
    rig.save_file("FLAG1", old);
    ASSERT_EQ(rig.run_save({b95_num(1), b95_num(1)}), Error::None);
    const std::string now = rig.save_bytes("FLAG1");
    ASSERT_EQ(now.size(), 9000u);
    // The image starts with the running script's name and its NUL, copied from guest memory over
    // the file's zeros.
    EXPECT_EQ(now.substr(0, 10), std::string("START.MES\0", 10));
    EXPECT_EQ(now.substr(8192), old.substr(8192));
    EXPECT_EQ(field(rig.line(), "action"), "\"write_existing_file\"");
    EXPECT_EQ(field(rig.line(), "synchronized_write"), "true");
  }
  {
    // Selector 3 ORs the flag block: no bit of the file is cleared, the
    // file's other bytes stay.
    SaveRig rig;
    std::string old(8192, '\0');
    // Bytes 100 and 132 lie in the flag block, byte 3000 outside it. The script sets bits that
    // byte 132 lacks: 0x30 | 0x05 = 0x35.
    old[100] = 0x0F;
    old[132] = 0x30;
    old[3000] = 0x55;
    rig.save_file("FLAG2", old);
    Brenn95Mes m;
    m.set_flags(200, {5});  // byte 132's low nibble
    m.system(33, {b95_num(3), b95_num(2)});
    m.end();
    ASSERT_EQ(rig.play(m.finish()), Error::None);
    const std::string now = rig.save_bytes("FLAG2");
    EXPECT_EQ(now[100], 0x0F);
    EXPECT_EQ(now[132], 0x35);
    EXPECT_EQ(now[3000], 0x55);
    EXPECT_EQ(now.substr(0, 10), std::string(10, '\0'));  // the name is outside the block
  }
  {
    // Selector 0 brings the whole image and the script it names.
    SaveRig rig;
    std::string image(8192, '\0');
    std::memcpy(image.data(), "NEXT.MES", 8);
    // Variables are words from 1952 on, so this puts 77 into variable 10.
    store_le16(reinterpret_cast<uint8_t*>(image.data()) + 1952 + 20, 77);
    rig.save_file("FLAG3", image);
    Brenn95Mes next;
    // Stores 88 in variable 11, the word after. Finding both 77 and 88 shows that the image was
    // loaded and that the script it names then ran on top of it.
    next.raw({12, 11}).raw(kz3::tools::b95_number(88)).end();
    rig.game_file("MES/NEXT.MES", bytes_text(next.finish()));
    // An absent selector is read as selector 0.
    ASSERT_EQ(rig.run_save({b95_absent(), b95_num(3)}), Error::None);
    EXPECT_EQ(rig.word(1952 + 20), 77);
    EXPECT_EQ(rig.word(1952 + 22), 88);
    EXPECT_EQ(field(rig.line(), "action"), "\"reload_mes\"");
    EXPECT_EQ(field(rig.line(), "mes_after"), "\"NEXT.MES\"");
  }
  {
    // Selector 7 with one variable listed twice: written, counted twice.
    SaveRig rig;
    rig.save_file("FLAG4", std::string(8192, '\0'));
    ASSERT_EQ(rig.run_save({b95_num(7), b95_num(4), b95_str("\x05\x05")}), Error::None);
    EXPECT_EQ(field(rig.line(), "selected_indices_count"), "2");
    EXPECT_EQ(field(rig.line(), "synchronized_write"), "true");
  }
}

TEST(Brenn95Save, RefusalsLeaveFileAndMemoryAsTheyWere) {
  struct Case {
    const char* what;
    std::string file;  // FLAG5's bytes ("" none)
    std::vector<kz3::tools::B95Param> params;
    Error want;
    // Whether a native-save line is expected. A refused save and an unhandled selector both leave
    // the trace without one.
    bool line;
  };
  // Selector 4 comes with slot 12 and still succeeds, so the slot is not checked for a selector
  // that does nothing. With selector 1 the slots end at 9, and one byte short of 8,192 is already
  // too small.
  const Case cases[] = {
      {"selector 4", "", {b95_num(4), b95_num(12)}, Error::None, false},
      {"selector 9", "", {b95_num(9)}, Error::None, false},
      {"slot 10", "", {b95_num(1), b95_num(10)}, Error::InvalidSaveSlot, false},
      {"a missing file is not created", "", {b95_num(1), b95_num(5)}, Error::FileNotFound, false},
      {"8,191 bytes", std::string(8191, '\0'), {b95_num(1), b95_num(5)}, Error::SaveTooSmall, false},
      {"a string selector", "", {b95_str("x")}, Error::InvalidNumericParameter, false},
      {"selector 7 without a list", std::string(8192, '\0'), {b95_num(7), b95_num(5)},
       Error::InvalidLiteralStringParameter, false},
  };
  for (const Case& c : cases) {
    SaveRig rig;
    if (!c.file.empty()) rig.save_file("FLAG5", c.file);
    Brenn95Mes m;
    m.system(33, c.params);
    m.end();
    EXPECT_EQ(rig.play(m.finish()), c.want) << c.what;
    EXPECT_EQ(rig.launcher.events("native-save").empty(), !c.line) << c.what;
    // Where no file was set up the save must not have made one, which save_bytes reports as
    // "<missing>".
    EXPECT_EQ(rig.save_bytes("FLAG5"), c.file.empty() ? "<missing>" : c.file) << c.what;
  }
  // FLAG1 as a link: refused, its target untouched.
  SaveRig link;
  // The target has the full 8,192 bytes, so the refusal can come from the link alone and not from
  // the size check.
  const std::string target = link.root + "/target";
  kz3::testing::write_file(target, std::string(8192, 'k'));
  ASSERT_EQ(symlink(target.c_str(), (link.save + "/FLAG1").c_str()), 0);
  EXPECT_EQ(link.run_save({b95_num(1), b95_num(1)}), Error::SymLinkLoop);
  EXPECT_EQ(kz3::testing::read_file(target), std::string(8192, 'k'));
}

// Stands in for the rename step of a replace and fails in the manner of a system call: -1 with
// errno set.
int fail_rename(void*, int, const char*, const char*, unsigned) {
  errno = EIO;
  return -1;
}

TEST(Brenn95Save, AFailedReplaceLeavesTheFileByteIdentical) {
  SaveRig rig;
  const std::string old = rig.flag1_and_its_save();
  // The runtime must exist before its replace_ops can be set, so it is made here and play then
  // runs the START.MES already written.
  ASSERT_EQ(rig.create(), Error::None);
  // A copy in which just the rename differs, so the steps before it run for real. The runtime
  // keeps a pointer to it, so it must outlive the play.
  ReplaceOps ops = kReplaceOps;
  ops.rename = fail_rename;
  rig.rt().replace_ops = &ops;
  EXPECT_NE(rig.play({}), Error::None);
  EXPECT_EQ(rig.save_bytes("FLAG1"), old);
  // The temporary file written before the failed rename must be gone as well.
  EXPECT_EQ(kz3::testing::list_dir(rig.save), (std::set<std::string>{"FLAG1"}));
}

// A session (its runtime made and played in a child process) killed in the
// middle of a save leaves the old file and one temporary; the next
// session's set-up removes that, never a live writer's.
TEST(Brenn95Save, ASaveKilledBeforeItsRenameIsSweptByTheNextSession) {
  SaveRig rig;
  const std::string old = rig.flag1_and_its_save();
  // The runtime is made inside the callback, in the child, so this process has none yet and the
  // create further down is a real new session.
  ASSERT_TRUE(kz3::testing::run_killed_save([&](const ReplaceOps& ops) {
    if (rig.create() != Error::None) return;
    rig.rt().replace_ops = &ops;
    (void)rig.play({});
  }));
  EXPECT_EQ(kz3::testing::default_temps(rig.save).size(), 1u);
  // A name that marks its writer as still running; the sweep must tell it from the dead child's
  // temporary.
  const std::string live = kz3::testing::live_writer_temp();
  rig.save_file(live, "a live writer's");
  // Creating the runtime does the sweep, so both temporaries must be in place before this call.
  ASSERT_EQ(rig.create(), Error::None);
  EXPECT_EQ(kz3::testing::default_temps(rig.save), std::set<std::string>{live});
  EXPECT_EQ(rig.save_bytes("FLAG1"), old);
}

TEST(Brenn95Save, AFailingSinkLosesOnlyItsLines) {
  SaveRig rig;
  rig.save_file("FLAG1", std::string(8192, '\0'));
  Brenn95Mes m;
  m.system(33, {b95_num(1), b95_num(1)});
  m.end();
  rig.game_file("MES/START.MES", bytes_text(m.finish()));
  ASSERT_EQ(rig.create(), Error::None);
  rig.rt().launcher_hooks.present = 0;
  // Opening /dev/full succeeds, but a write to it fails with ENOSPC, which is reported as
  // NoSpaceLeft.
  rig.rt().trace_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(*rig.rt().trace_fd, 0);
  ::testing::internal::CaptureStderr();
  const Error e = rig.play({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The command lines are the interpreter's own: their write fails the call.
  EXPECT_EQ(e, Error::NoSpaceLeft);
  EXPECT_NE(err.find("Brenn95 file observation write failed: NoSpaceLeft"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Brenn95 asset load write failed: NoSpaceLeft"), std::string::npos) << err;
  // A native save whose line cannot be written is done all the same.
  Brenn95Interpreter& in = rig.rt().interp;
  const std::vector<uint8_t> code = {0};
  // No script is running for the direct call below, so the interpreter is given a position in a
  // one-byte code buffer, which must stay alive until the call returns.
  brenn95_set_cursor(in, code, 0);
  MesParamList p;
  // Selector 1 and FLAG1, the same parameters as the statement in the script.
  p.entries[0] = {1, MesParamKind::Number};
  p.entries[1] = {1, MesParamKind::Number};
  p.count = 2;
  ::testing::internal::CaptureStderr();
  const Brenn95SaveResult s = brenn95_trace_native_save(rig.rt(), in, p);
  const std::string save_err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.error, Error::None);
  EXPECT_EQ(s.action, Brenn95SaveAction::WriteExistingFile);
  // The file held zeros, so the script's name at its start proves that the image was written
  // although its line was lost.
  EXPECT_EQ(rig.save_bytes("FLAG1").substr(0, 9), "START.MES");
  EXPECT_NE(save_err.find("Brenn95 native save write failed: NoSpaceLeft"), std::string::npos);
}

}  // namespace
}  // namespace kz3::b95test
