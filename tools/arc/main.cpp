// kz3-arc: packs, lists and extracts the games' ARC archives. Packing writes
// the probed index layout (name width, field order, keys) that the library
// finds again; listing and extracting go through the library's reader. It
// also prints the classic data set of a game folder and reads its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arc_pack.h"
#include "file_util.h"
#include "runtimes/classic/containers/classic_data.h"

using kz3::tools::ArcListing;
using kz3::tools::ArcPackEntry;
using kz3::tools::ArcPackOptions;

namespace {

// Dispatches on the first argument to one of four commands and turns its answer into the exit
// status. The archive commands go through arc_pack.h, whose functions answer an empty text for
// success and a reason otherwise; the classic command loads a data set, prints it or one file of
// it, and frees it. Listings and file bytes go to standard output and errors to standard error, so
// that output can be piped. A command that cannot use its arguments answers kExitUsage without a
// message, and main then prints the usage text.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };
// Stands in when --game is absent. It has to stay below kGameCount, or arc_read_file refuses it.
constexpr uint8_t kDefaultGame = 12;  // any GameId of the probed layout

void usage(FILE* f) {
  std::fprintf(f,
               "usage: kz3-arc COMMAND ...\n"
               "  pack OUT [--width N] [--order so|os] [--keys K,O,S] [--lzss] FILE...\n"
               "        writes an ARC archive of the files (names upper-cased); width 12,\n"
               "        16, 20, 24, 30, 32 or 256 (default 12); so: size then offset\n"
               "        (default), os: offset then size; K the name key byte, O and S the\n"
               "        offset and size keys (default 0,0,0); --lzss packs every entry\n"
               "  list ARC [--game ID]     the layout and the entries (name, offset, size)\n"
               "  extract ARC DIR [--game ID]\n"
               "        writes every entry into DIR: the stored bytes, or with --game the\n"
               "        bytes that GameId ID (0 to 22) reads (decoded)\n"
               "  classic DIR [NAME]       the classic data set of a game folder: each\n"
               "        container (index, kind, path), member (name, container, location,\n"
               "        size, skip, compression), archive entry and volume set; with NAME\n"
               "        the bytes the runtime reads for that DOS name, to standard output\n");
}

// Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. Any character left
// after the number refuses the text, and *out changes only on success.
bool parse_u32(const char* text, uint32_t max, uint32_t* out) {
  // strtoull would turn an empty text into 0 with nothing left over, which the test below could
  // not tell from a real 0.
  if (!text[0]) return false;
  char* end = nullptr;
  // Overflow shows only in errno, which strtoull leaves as it was on success; an old value would
  // refuse a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (*end || errno || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Splits at the first two commas: "0x5A,1,2" gives name key 90, offset key 1 and size key 2. A
// third comma stays in the last part, where parse_u32 refuses it. A failure can leave the offset
// key already set, so the caller must drop the options.
bool parse_keys(const char* text, ArcPackOptions* o) {
  std::string s(text);
  // Without a first comma, a + 1 would wrap to 0 and the second search would start over, so b
  // takes the npos of a.
  const size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  if (b == std::string::npos) return false;
  uint32_t k = 0;
  if (!parse_u32(s.substr(0, a).c_str(), 255, &k) ||
      !parse_u32(s.substr(a + 1, b - a - 1).c_str(), 0xFFFFFFFFu, &o->offset_key) ||
      !parse_u32(s.substr(b + 1).c_str(), 0xFFFFFFFFu, &o->size_key))
    return false;
  o->name_key = static_cast<uint8_t>(k);
  return true;
}

// Options and names may be mixed: the first bare argument is the output, the others are files in
// index order. The output is written only after every file was read and arc_pack has accepted the
// set.
int command_pack(int argc, char** argv) {
  ArcPackOptions o;
  const char* out = nullptr;
  std::vector<const char*> files;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(a, "--lzss") == 0) {
      o.lzss = true;
    } else if (std::strcmp(a, "--width") == 0 && v) {
      // Only the upper bound is tested here; arc_pack compares the width with the list the reader
      // tries.
      if (!parse_u32(v, 256, &o.width)) return kExitUsage;
      ++i;
    } else if (std::strcmp(a, "--order") == 0 && v) {
      if (std::strcmp(v, "so") != 0 && std::strcmp(v, "os") != 0) return kExitUsage;
      o.size_first = v[0] == 's';
      ++i;
    } else if (std::strcmp(a, "--keys") == 0 && v) {
      if (!parse_keys(v, &o)) return kExitUsage;
      ++i;
    } else if (a[0] == '-' && a[1]) {
      // Also reached by an option whose value is missing, since the branches above need v. A lone
      // "-" is no option and counts as a name.
      return kExitUsage;
    } else if (!out) {
      out = a;
    } else {
      files.push_back(a);
    }
  }
  if (!out) return kExitUsage;
  std::vector<ArcPackEntry> entries;
  for (const char* f : files) {
    ArcPackEntry e;
    const char* slash = std::strrchr(f, '/');
    // Only the last path component is stored: data/title.mes goes in as title.mes, which arc_pack
    // upper-cases. Files of the same name from two folders therefore collide and are refused
    // there.
    e.name = slash ? slash + 1 : f;
    std::string error;
    if (!kz3::tools::read_file(f, &e.data, &error)) {
      std::fprintf(stderr, "kz3-arc: %s\n", error.c_str());
      return kExitFailed;
    }
    entries.push_back(std::move(e));
  }
  std::vector<uint8_t> bytes;
  const std::string why = kz3::tools::arc_pack(o, entries, &bytes);
  if (!why.empty()) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", out, why.c_str());
    return kExitFailed;
  }
  std::string error;
  if (!kz3::tools::write_file_replace(out, bytes, &error)) {
    std::fprintf(stderr, "kz3-arc: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("%s: %zu entries, %zu bytes\n", out, entries.size(), bytes.size());
  return kExitOk;
}

// ARC [DIR] [--game ID]
bool parse_read_args(int argc, char** argv, size_t positional, std::vector<const char*>* args,
                     uint32_t* game, bool* game_given) {
  // A --game at the very end has no value, falls to the option branch and is refused. The
  // positional count must match exactly, so the callers can index args without further tests.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--game") == 0 && i + 1 < argc) {
      if (!parse_u32(argv[++i], 22, game)) return false;
      *game_given = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return false;
    } else {
      args->push_back(argv[i]);
    }
  }
  return args->size() == positional;
}

// Asks for the stored form without loading, so no entry's bytes are fetched and the data pointer
// may be null.
int command_list(int argc, char** argv) {
  std::vector<const char*> args;
  uint32_t game = kDefaultGame;
  bool given = false;
  if (!parse_read_args(argc, argv, 1, &args, &game, &given)) return kExitUsage;
  ArcListing l;
  const std::string why =
      kz3::tools::arc_read_file(args[0], static_cast<uint8_t>(game), false, true, &l, nullptr);
  if (!why.empty()) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", args[0], why.c_str());
    return kExitFailed;
  }
  std::printf("# width %u, order %s, keys %u,0x%08X,0x%08X, %zu entries\n", l.width,
              l.size_first ? "so" : "os", l.name_key, l.offset_key, l.size_key,
              l.entries.size());
  for (const auto& e : l.entries) std::printf("%s\t%u\t%u\n", e.name.c_str(), e.offset, e.size);
  return kExitOk;
}

// Loads the whole archive into memory before touching the disk, so a damaged entry or a bad name
// stops the command while the folder is still as it was. Without --game the stored bytes are
// taken, with it the decoded ones.
int command_extract(int argc, char** argv) {
  std::vector<const char*> args;
  uint32_t game = kDefaultGame;
  bool given = false;
  if (!parse_read_args(argc, argv, 2, &args, &game, &given)) return kExitUsage;
  ArcListing l;
  std::vector<std::vector<uint8_t>> data;
  const std::string why =
      kz3::tools::arc_read_file(args[0], static_cast<uint8_t>(game), true, !given, &l, &data);
  if (!why.empty()) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", args[0], why.c_str());
    return kExitFailed;
  }
  // Every name is checked before anything is written.
  for (const auto& e : l.entries) {
    if (!kz3::tools::arc_plain_file_name(e.name)) {
      std::fprintf(stderr, "kz3-arc: %s: entry \"%s\" is not a plain file name; nothing written\n",
                   args[0], e.name.c_str());
      return kExitFailed;
    }
  }
  // An existing path is accepted here whatever it is; O_DIRECTORY in the open below then fails if
  // it is not a folder.
  if (mkdir(args[1], 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", args[1], std::strerror(errno));
    return kExitFailed;
  }
  // The files are created relative to this descriptor, so they land in the same folder even if its
  // path is renamed meanwhile.
  const int dir = open(args[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", args[1], std::strerror(errno));
    return kExitFailed;
  }
  int status = kExitOk;
  // data[i] belongs to entries[i] because read_open appends both in index order and a load that
  // failed has already returned. The first write error ends the loop; files written before it
  // stay.
  for (size_t i = 0; i < l.entries.size(); ++i) {
    std::string error;
    if (!kz3::tools::write_file_new(dir, l.entries[i].name, data[i], &error)) {
      std::fprintf(stderr, "kz3-arc: %s/%s\n", args[1], error.c_str());
      status = kExitFailed;
      break;
    }
  }
  close(dir);
  if (status == kExitOk) std::printf("%zu entries written to %s\n", l.entries.size(), args[1]);
  return status;
}

// A name or path as the scan found it: bytes outside printable ASCII (and
// the backslash) as \xNN, so that each field stays on its line.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) {
    // char may be signed: 0x83 would compare as negative and print as FFFFFF83 instead of 83.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == '\\') {
      // Room for the backslash, the x, two digits and the closing NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes all of the bytes to standard output.
bool write_stdout(std::span<const uint8_t> bytes) {
  // write may take fewer bytes than asked, on a pipe for instance, so the loop goes on from where
  // it stopped. A signal only repeats the call; a result of 0 counts as failure, since repeating
  // it could loop forever.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Prints tab-separated rows under headings that start with #. Names and paths pass through
// printable, so a tab or line break in one cannot split a row.
void print_classic(const kz3::ClassicDataSet& ds) {
  std::printf("# %zu containers: index, kind, path\n", ds.containers.size());
  for (size_t i = 0; i < ds.containers.size(); ++i)
    std::printf("%zu\t%u\t%s\n", i, kz3::classic_container_kind(ds.containers[i]),
                printable(ds.containers[i].path.text()).c_str());
  std::printf("# %zu members: name, container, location, size, skip, compression\n",
              ds.members.size());
  for (const kz3::ClassicMember& m : ds.members)
    std::printf("%s\t%llu\t%u\t%u\t%u\t%u\n", printable(m.name.text()).c_str(),
                static_cast<unsigned long long>(m.container), m.location, m.size, m.skip,
                static_cast<unsigned>(m.compression));
  const kz3::ClassicHashedArchive& ar = ds.archive;
  // Without an archive the count is 0, and the heading is still printed.
  const size_t entries = ds.archive_present ? ar.name_hashes.size() : 0;
  std::printf("# %zu archive entries: index, offset, packed, stored size\n", entries);
  // The count comes from the hashes but the records from another array, so the second test keeps
  // the read inside the records if they are fewer.
  for (size_t i = 0; i < entries && 6 * i + 6 <= ar.entries.size(); ++i) {
    // A record is six bytes: a 24-bit offset, a flag byte and a 16-bit size, low byte first. 10 27
    // 00 01 34 12 prints as offset 10000, packed 1, size 4660.
    const uint8_t* e = ar.entries.data() + 6 * i;
    std::printf("%zu\t%u\t%u\t%u\n", i, static_cast<unsigned>(e[0] | e[1] << 8 | e[2] << 16),
                static_cast<unsigned>(e[3] & 1), static_cast<unsigned>(e[4] | e[5] << 8));
  }
  if (ds.archive_present) {
    std::printf("# archive segments: path, start, base, length\n");
    for (size_t i = 0; i < ar.paths.size(); ++i)
      std::printf("%s\t%llu\t%llu\t%llu\n", printable(ar.paths[i].text()).c_str(),
                  static_cast<unsigned long long>(ar.starts[i]),
                  static_cast<unsigned long long>(ar.bases[i]),
                  static_cast<unsigned long long>(ar.lengths[i]));
  }
  std::printf("# %zu volume sets: set, volume, start, length, path\n", ds.volume_sets.size());
  for (size_t v = 0; v < ds.volume_sets.size(); ++v) {
    const kz3::ClassicJoinedFile& j = ds.volume_sets[v].segments;
    for (size_t i = 0; i < j.paths.size(); ++i)
      std::printf("%zu\t%zu\t%llu\t%llu\t%s\n", v, i,
                  static_cast<unsigned long long>(j.starts[i]),
                  static_cast<unsigned long long>(j.lengths[i]),
                  printable(j.paths[i].text()).c_str());
  }
  std::printf("# volume members: set, name, location, size, compression\n");
  for (size_t v = 0; v < ds.volume_sets.size(); ++v)
    for (const kz3::ClassicVolumeMember& m : ds.volume_sets[v].members)
      std::printf("%zu\t%s\t%llu\t%u\t%u\n", v, printable(m.name.text()).c_str(),
                  static_cast<unsigned long long>(m.location), m.size,
                  static_cast<unsigned>(m.compression));
}

// One argument prints the data set, two write a single file's bytes. The folder is made absolute
// before loading.
int command_classic(int argc, char** argv) {
  if (argc < 1 || argc > 2 || (argv[0][0] == '-' && argv[0][1])) return kExitUsage;
  // realpath writes into a buffer of the caller without knowing its size, so it must hold PATH_MAX
  // bytes.
  char folder[PATH_MAX];
  if (!realpath(argv[0], folder)) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", argv[0], std::strerror(errno));
    return kExitFailed;
  }
  kz3::Result<kz3::ClassicDataSet*> ds = kz3::classic_machine_load({}, folder);
  if (!ds.ok()) {
    std::fprintf(stderr, "kz3-arc: %s: %s\n", argv[0],
                 std::string(kz3::error_name(ds.error)).c_str());
    return kExitFailed;
  }
  // From here on failures set the status instead of returning, so that the data set is freed on
  // every path.
  int status = kExitOk;
  if (argc == 1) {
    print_classic(*ds.value);
  } else {
    // The bytes the runtime reads for the name, as it names files.
    kz3::Result<kz3::OwnedBytes> bytes = kz3::classic_read_file(*ds.value, {}, argv[1]);
    if (!bytes.ok()) {
      std::fprintf(stderr, "kz3-arc: %s: %s\n", argv[1],
                   std::string(kz3::error_name(bytes.error)).c_str());
      status = kExitFailed;
    } else if (!write_stdout(bytes.value.bytes())) {
      std::fprintf(stderr, "kz3-arc: standard output: %s\n", std::strerror(errno));
      status = kExitFailed;
    }
  }
  kz3::classic_data_set_free(ds.value);
  return status;
}

}  // namespace

// The commands get the arguments after their own name, so argv[0] is their first argument. Asking
// for help is a success on standard output; a missing command is an error.
int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    usage(stdout);
    return kExitOk;
  }
  // An unknown command leaves this value in place and so ends in the usage text.
  int r = kExitUsage;
  if (command == "pack") r = command_pack(argc - 2, argv + 2);
  else if (command == "list") r = command_list(argc - 2, argv + 2);
  else if (command == "extract") r = command_extract(argc - 2, argv + 2);
  else if (command == "classic") r = command_classic(argc - 2, argv + 2);
  if (r == kExitUsage) usage(stderr);
  return r;
}
