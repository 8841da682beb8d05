// runtimes/selvarinth2021/selvarinth2021_arc.cpp: the game's archives. An
// archive file is an index (its length first, then entries of a name byte
// count, the name stored scrambled and three big-endian words: packed
// size, unpacked size, offset) and the entries' data; the whole file stays
// in memory. Lookups go through the four archives in order; a packed entry
// is decoded with the engine's LZSS, cut at its unpacked size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "core/ascii.h"
#include "core/byte_order.h"
#include "core/lzss.h"
#include "runtimes/selvarinth2021/selvarinth2021_private.h"

namespace kz3 {
namespace {

constexpr uint64_t kIndexEntryFixed = 13;  // the name byte count and three words

// A listed entry that is a regular file, never a link or a folder.
bool listed_regular(int dir, const DirReader::Entry& e) {
  if (e.type == DT_REG) return true;
  if (e.type != DT_UNKNOWN) return false;
  char name[256];
  if (e.name.size() >= sizeof name) return false;
  std::memcpy(name, e.name.data(), e.name.size());
  name[e.name.size()] = '\0';
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SelvarinthArc selvarinth_arc_parse(Allocator a, OwnedBytes file) {
  SelvarinthArc arc;
  const uint64_t size = file.size();
  if (size <= 3) return arc;
  const uint8_t* p = file.data();
  // The index's end in 64 bits: a length near 2^32 must not wrap round.
  const uint64_t end = uint64_t{load_le32(p)} + 4;
  if (size < end) return arc;
  // First the entries are counted and checked, then made in one array.
  uint64_t count = 0, names = 0;
  for (uint64_t at = 4; at < end;) {
    const uint64_t l = p[at];
    if (at + l + kIndexEntryFixed > end) return arc;
    ++count;
    names += l;
    at += l + kIndexEntryFixed;
  }
  Result<OwnedArray<SelvarinthArcEntry>> entries =
      OwnedArray<SelvarinthArcEntry>::make(a, static_cast<size_t>(count));
  Result<OwnedBytes> restored = OwnedBytes::make(a, static_cast<size_t>(names));
  if (!entries.ok() || !restored.ok()) return arc;
  uint64_t name_at = 0;
  size_t i = 0;
  for (uint64_t at = 4; at < end; ++i) {
    const uint8_t l = p[at];
    SelvarinthArcEntry& e = entries.value[i];
    e.name_at = name_at;
    e.name_length = l;
    // Byte k of a name of length L is stored less (L - k).
    for (uint8_t k = 0; k < l; ++k)
      restored.value.data()[name_at + k] = static_cast<uint8_t>(p[at + 1 + k] + (l - k));
    name_at += l;
    e.packed = load_be32(p + at + 1 + l);
    e.unpacked = load_be32(p + at + 5 + l);
    e.offset = load_be32(p + at + 9 + l);
    at += l + kIndexEntryFixed;
  }
  arc.allocator = a;
  arc.file = std::move(file);
  arc.names = std::move(restored.value);
  arc.entries = std::move(entries.value);
  arc.open = 1;
  return arc;
}

SelvarinthArc selvarinth_arc_open(const Selvarinth2021Vm& vm, int dir, std::string_view name) {
  // The first regular file of the listing with the name; it is opened
  // beneath the folder's handle as listed, no link followed, so that a
  // link swapped in at the name after the listing is refused.
  Result<OwnedBytes> bytes = Error::FileNotFound;
  {
    DirReader list(dir, ".");
    DirReader::Entry e;
    while (list.ok() && list.next(&e)) {
      if (!ascii_equal_any_case(e.name, name) || !listed_regular(dir, e)) continue;
      bytes = file_read_at(vm.allocator, dir, e.name, kSelvarinthArcMaxBytes);
      break;
    }
  }
  if (!bytes.ok()) return {};
  return selvarinth_arc_parse(vm.allocator, std::move(bytes.value));
}

void selvarinth_arc_close(SelvarinthArc& arc) { arc = SelvarinthArc{}; }

void selvarinth2021_open_archives(Selvarinth2021Vm& vm, int dir) {
  for (size_t i = 0; i < 4; ++i) {
    if (vm.archives[i].open) continue;
    vm.archives[i] = selvarinth_arc_open(vm, dir, kSelvarinthArcNames[i]);
  }
}

SelvarinthEntry selvarinth2021_load_entry(const Selvarinth2021Vm& vm, std::string_view name) {
  SelvarinthEntry out;
  for (const SelvarinthArc& arc : vm.archives) {
    if (!arc.open) continue;
    const std::string_view names = arc.names.text();
    for (const SelvarinthArcEntry& e : arc.entries) {
      if (e.name_length != name.size() ||
          !ascii_equal_any_case(names.substr(e.name_at, e.name_length), name))
        continue;
      const uint64_t size = arc.file.size();
      if (e.offset > size || size - e.offset < e.packed) {
        out.error = Error::InvalidArchive;
        return out;
      }
      const std::span<const uint8_t> packed(arc.file.data() + e.offset, e.packed);
      Result<OwnedBytes> bytes = e.packed == e.unpacked
                                     ? OwnedBytes::copy_of(vm.allocator, packed)
                                     : selvarinth2021_lzss_unpack(vm.allocator, packed, e.unpacked);
      if (!bytes.ok()) {
        out.error = bytes.error;
        return out;
      }
      out.found = true;
      out.bytes = std::move(bytes.value);
      return out;
    }
  }
  return out;
}

Result<OwnedBytes> selvarinth2021_lzss_unpack(Allocator a, std::span<const uint8_t> packed,
                                              uint64_t cap) {
  // The engine's decoder sizes its block by what the input can give, never
  // by the cap a 20-byte entry may claim; literals of the last group can
  // pass the cap, so the result is cut there.
  const size_t limit = cap > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(cap);
  Result<OwnedBytes> out = lzss_decompress_sized(a, packed, limit, nullptr);
  if (!out.ok()) return out;
  if (cap != 0 && out.value.size() > cap) out.value.truncate(static_cast<size_t>(cap));
  return out;
}

}  // namespace kz3
