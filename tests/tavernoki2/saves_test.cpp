// FLAG files, data files and images: each System 4 operation over a save
// folder, the file writer's atomic replacement (a failing step leaves the
// old file, a link at the name is replaced, what a killed save left is
// swept by the next launch), System 7's data files in the
// arena and System 8's images with their palette.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/byte_order.h"
#include "support/killed_save.h"
#include "t2_rig.h"

namespace kz3::t2test {
namespace {

Bytes save_image(std::string_view mes) {
  Bytes b(4096, 0);
  std::memcpy(b.data(), mes.data(), mes.size());
  for (size_t i = 128; i < 2176; ++i) b[i] = static_cast<uint8_t>(i);
  for (size_t i = 2634; i < 4096; ++i) b[i] = static_cast<uint8_t>(i * 3);
  return b;
}

TEST(Tavernoki2Saves, SizesAndNames) {
  Rig rig({{"MES.ARC", t2_arc({{"START.MES", {0x00}}})}});
  Tavernoki2Machine& m = rig.m();
  const Bytes before(m.vm_image, m.vm_image + 4096);
  for (size_t n : {4095u, 4097u, 0u}) {
    rig.write_save("FLAG3", Bytes(n, 1));
    EXPECT_EQ(system(m, 4, {num(0), num(3)}), Error::InvalidTavernoki2SaveSize) << n;
  }
  EXPECT_EQ(system(m, 4, {num(0), num(4)}), Error::FileNotFound);
  Bytes no_nul(4096, 'A');
  rig.write_save("FLAG5", no_nul);
  EXPECT_EQ(system(m, 4, {num(0), num(5)}), Error::UnterminatedTavernoki2MesName);
  EXPECT_EQ(Bytes(m.vm_image, m.vm_image + 4096), before);
  EXPECT_EQ(system(m, 4, {num(9), num(5)}), Error::None);  // no such operation
}

TEST(Tavernoki2Saves, LoadRestoresTheImageAndTheScript) {
  Rig rig({{"MES.ARC", t2_arc({{"SAVED.MES", {0x00, 0x77}}})}});
  Tavernoki2Machine& m = rig.m();
  Bytes img = save_image("saved.mes");
  store_le32(img.data() + 2390, 0x12345);  // kept: cg_offset
  store_le32(img.data() + 2386, 99);
  store_le16(img.data() + 2236, 0x0001);
  rig.write_save("FLAG12", img);
  ASSERT_EQ(system(m, 4, {num(0), num(12)}), Error::None);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.vm_image)), "SAVED.MES");
  EXPECT_EQ(m.vm_image[8193], 0x77);
  EXPECT_EQ(rig.w32(2176), 2232u);
  EXPECT_EQ(rig.w16(2232), 2634);
  EXPECT_EQ(rig.w32(2386), 0u);
  EXPECT_EQ(rig.w32(2414), 0x2000u);
  EXPECT_EQ(rig.w32(2418), 0x802800u);
  EXPECT_EQ(rig.w32(2422), 0x802B20u);
  EXPECT_EQ(rig.w32(2390), 0x12345u);
  EXPECT_EQ(rig.w16(2236), 0x0011);
  EXPECT_EQ(m.vm_image[300], static_cast<uint8_t>(300));
  // Operation 2: the flag block and the fixed fields, not the flags bit.
  rig.set16(2236, 0);
  std::memset(m.vm_image + 128, 0, 2048);
  ASSERT_EQ(system(m, 4, {num(2), num(12)}), Error::None);
  EXPECT_EQ(m.vm_image[1000], static_cast<uint8_t>(1000));
  EXPECT_EQ(rig.w16(2236), 0);
  // Operation 6 clears the flag block and touches no file.
  ASSERT_EQ(system(m, 4, {num(6), num(99)}), Error::None);
  EXPECT_EQ(m.vm_image[1000], 0);
}

TEST(Tavernoki2Saves, WritesAndMerges) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  std::memcpy(m.vm_image, "START.MES", 10);
  m.vm_image[500] = 0x0F;
  ASSERT_EQ(system(m, 4, {num(1), num(1)}), Error::None);
  Bytes saved = rig.read_save("FLAG1");
  ASSERT_EQ(saved.size(), 4096u);
  EXPECT_EQ(Bytes(saved.begin(), saved.end()), Bytes(m.vm_image, m.vm_image + 4096));
  // Operation 3 ORs memory into the file's flag block: twice is once.
  Bytes other = save_image("START.MES");
  other[500] = 0xF0;
  rig.write_save("FLAG2", other);
  ASSERT_EQ(system(m, 4, {num(3), num(2)}), Error::None);
  const Bytes once = rig.read_save("FLAG2");
  ASSERT_EQ(system(m, 4, {num(3), num(2)}), Error::None);
  EXPECT_EQ(rig.read_save("FLAG2"), once);
  EXPECT_EQ(once[500], 0xFF);
  // Operations 4 and 5: the second block both ways.
  m.vm_image[2500] = 0x5A;
  ASSERT_EQ(system(m, 4, {num(5), num(2)}), Error::None);
  EXPECT_EQ(rig.read_save("FLAG2")[2500], 0x5A);
  m.vm_image[2500] = 0;
  ASSERT_EQ(system(m, 4, {num(4), num(2)}), Error::None);
  EXPECT_EQ(m.vm_image[2500], 0x5A);
}

TEST(Tavernoki2Saves, Slices) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  rig.write_save("FLAG7", save_image("A"));
  struct Case {
    uint32_t start, length;
    Error want;
    uint32_t last;  // the last byte copied (0: none)
  };
  const Case cases[] = {{1000, 0, Error::None, 0},
                        {1000, 462, Error::None, 4095},
                        {1000, 463, Error::Tavernoki2SaveSliceOutOfBounds, 0},
                        // The end wraps at 32 bits to 0x100, below the start.
                        {0xFFFFFF00u, 0x200, Error::None, 0}};
  for (const Case& c : cases) {
    std::memset(m.vm_image + 2634, 0, 4096 - 2634);
    EXPECT_EQ(system(m, 4, {num(7), num(7), num(c.start), num(c.length)}), c.want) << c.length;
    if (c.last) {
      EXPECT_EQ(m.vm_image[c.last], static_cast<uint8_t>(c.last * 3));
      EXPECT_EQ(m.vm_image[2634 + c.start - 1], 0);
    } else {
      EXPECT_EQ(m.vm_image[4095], 0) << c.length;
    }
  }
  // Operation 8 stores its slice; a wrapped range stores nothing but the
  // file is written back all the same.
  rig.write_save("FLAG8", save_image("B"));
  m.vm_image[2634] = 0xAB;
  ASSERT_EQ(system(m, 4, {num(8), num(8), num(0), num(1)}), Error::None);
  EXPECT_EQ(rig.read_save("FLAG8")[2634], 0xAB);
  Bytes changed = save_image("B");
  changed[3000] = 0x5A;
  rig.write_save("FLAG8", changed);
  const std::string flag8 = rig.save() + "/FLAG8";
  const timeval long_ago[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimes(flag8.c_str(), long_ago), 0);
  ASSERT_EQ(system(m, 4, {num(8), num(8), num(0xFFFFFF00u), num(0x200)}), Error::None);
  EXPECT_EQ(rig.read_save("FLAG8"), changed);
  struct stat st {};
  ASSERT_EQ(stat(flag8.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 0);  // written back
}

// A system-call table whose write fails with ENOSPC.
int failing_write_calls = 0;
const ReplaceOps kNoSpace = [] {
  ReplaceOps o = kReplaceOps;
  o.write = [](void*, int, const void*, size_t) -> ssize_t {
    ++failing_write_calls;
    errno = ENOSPC;
    return -1;
  };
  return o;
}();

TEST(Tavernoki2Saves, AFailedWriteLeavesTheOldFile) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  const Bytes old = save_image("OLD.MES");
  rig.write_save("FLAG1", old);
  m.replace_ops = &kNoSpace;
  m.vm_image[200] = 0xEE;
  EXPECT_EQ(system(m, 4, {num(1), num(1)}), Error::NoSpaceLeft);
  EXPECT_GT(failing_write_calls, 0);
  EXPECT_EQ(rig.read_save("FLAG1"), old);
  EXPECT_EQ(system(m, 4, {num(3), num(1)}), Error::NoSpaceLeft);
  EXPECT_EQ(rig.read_save("FLAG1"), old);
  m.replace_ops = nullptr;
  // A link at the name is replaced, its target left alone.
  const std::string target = rig.save() + "/elsewhere";
  rig.write_save("elsewhere", {1, 2, 3});
  ASSERT_EQ(::symlink(target.c_str(), (rig.save() + "/FLAG9").c_str()), 0);
  ASSERT_EQ(system(m, 4, {num(1), num(9)}), Error::None);
  struct stat st;
  ASSERT_EQ(::lstat((rig.save() + "/FLAG9").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(rig.read_save("elsewhere"), (Bytes{1, 2, 3}));
  EXPECT_EQ(tavernoki2_write_file(m, "a/b", {}), Error::UnsupportedTavernoki2AssetPath);
}

TEST(Tavernoki2Saves, ASaveKilledBeforeItsRenameIsSweptByTheNextLaunch) {
  Rig rig;
  const Bytes old = save_image("OLD.MES");
  rig.write_save("FLAG1", old);
  ASSERT_TRUE(testing::run_killed_save([&](const ReplaceOps& ops) {
    rig.m().replace_ops = &ops;
    (void)system(rig.m(), 4, {num(1), num(1)});
  }));
  EXPECT_EQ(testing::default_temps(rig.save()).size(), 1u);
  const std::string live = testing::live_writer_temp();
  rig.write_save(live, {1});
  rig.relaunch();
  ASSERT_TRUE(rig.launched()) << error_name(rig.launch_error());
  EXPECT_EQ(testing::default_temps(rig.save()), std::set<std::string>{live});
  EXPECT_EQ(rig.read_save("FLAG1"), old);
}

TEST(Tavernoki2Saves, DataFiles) {
  Rig rig;
  Tavernoki2Machine& m = rig.m();
  rig.write_game("DATA.ARC", t2_arc({{"PACKED.DAT", lzss_literals({9, 8, 7})}}));
  rig.write_game("loose.dat", {1, 2, 3, 4});
  ASSERT_EQ(system(m, 7, {num(0), str("LOOSE.DAT"), num(0x100)}), Error::None);
  EXPECT_EQ(m.view.arena[0x103], 4);
  ASSERT_EQ(system(m, 7, {num(0), str("packed.dat"), num(0x200)}), Error::None);
  EXPECT_EQ(m.view.arena[0x202], 7);
  EXPECT_EQ(system(m, 7, {num(0), str("none.dat"), num(0)}), Error::MissingTavernoki2File);
  EXPECT_EQ(system(m, 7, {num(0), str("loose.dat"), num(kTavernoki2ArenaSize - 3)}),
            Error::Tavernoki2FileOutsideArena);
  // A name that is not a string is a fatal source diagnostic.
  EXPECT_EQ(system(m, 7, {num(0), num(5)}), Error::Tavernoki2SourceFatal);
  // Operation 1 writes an arena slice; at the arena's end an empty file.
  ASSERT_EQ(system(m, 7, {num(1), str("OUT.DAT"), num(0x100), num(4)}), Error::None);
  EXPECT_EQ(rig.read_save("OUT.DAT"), (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(system(m, 7, {num(1), str("END.DAT"), num(kTavernoki2ArenaSize), num(0)}), Error::None);
  EXPECT_TRUE(rig.save_exists("END.DAT"));
  EXPECT_EQ(system(m, 7, {num(1), str("X.DAT"), num(kTavernoki2ArenaSize), num(1)}),
            Error::Tavernoki2FileOutsideArena);
  EXPECT_EQ(system(m, 7, {num(2), str("X.DAT")}), Error::None);
}

TEST(Tavernoki2Saves, Images) {
  Bytes pal(1024, 0);
  pal[4 * 1 + 0] = 10;
  pal[4 * 1 + 1] = 20;
  pal[4 * 1 + 2] = 30;
  pal[4 * 1 + 3] = 40;
  Rig rig({{"BG.ARC", t2_arc({{"A.GP8", t2_gp8(600, 184, 40, 2, Bytes(80, 1), pal)},
                              {"B.GP8", t2_gp8(601, 0, 40, 1, Bytes(40, 1))}})}});
  Tavernoki2Machine& m = rig.m();
  m.view.sequences[4].state = 1;
  ASSERT_EQ(system(m, 8, {str("a.gp8")}), Error::None);
  EXPECT_EQ(m.view.sequences[4].state, 255);
  EXPECT_EQ(m.display.surfaces[0].pixels[185 * 640 + 639], 1);
  EXPECT_EQ(rig.w16(t2_sysvar(T2SysVar::CgX)), 600);
  EXPECT_EQ(rig.w16(t2_sysvar(T2SysVar::CgW)), 40);
  EXPECT_EQ(rig.w16(t2_sysvar(T2SysVar::CgH)), 2);
  EXPECT_EQ(m.image_palette[1][2], 30);  // flags bit 0x2000: the palette is kept
  EXPECT_EQ(m.image_palette[1][3], 40);
  // Greyscale keeps green three times and the fourth byte as it was.
  m.greyscale = 1;
  m.image_palette[1][3] = 0;
  ASSERT_EQ(system(m, 8, {str("A.GP8")}), Error::None);
  EXPECT_EQ(m.image_palette[1][0], 20);
  EXPECT_EQ(m.image_palette[1][2], 20);
  EXPECT_EQ(m.image_palette[1][3], 0);
  EXPECT_EQ(system(m, 8, {str("B.GP8")}), Error::Tavernoki2Gp8OutsideSurface);
  EXPECT_EQ(system(m, 8, {str("C.GP8")}), Error::MissingTavernoki2File);
  rig.set16(t2_sysvar(T2SysVar::DstSurface), 5);
  EXPECT_EQ(system(m, 8, {str("A.GP8")}), Error::InvalidTavernoki2Surface);
  rig.set16(t2_sysvar(T2SysVar::DstSurface), 0);
  rig.set32(kT2CgOffset, kTavernoki2ArenaSize - 10);
  EXPECT_EQ(system(m, 8, {str("A.GP8")}), Error::Tavernoki2FileOutsideArena);
}

}  // namespace
}  // namespace kz3::t2test
