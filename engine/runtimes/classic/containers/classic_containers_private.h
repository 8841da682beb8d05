// classic_containers_private.h: what the container index's files share: the
// positioned read, the appending of containers and members, the probe's view
// of one file and the probes of each layout, and the "mdataX" index finder
// that loose files and disk images both use.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "core/byte_order.h"
#include "runtimes/classic/containers/classic_containers.h"

namespace kz3 {

// Closes a descriptor when it goes out of scope.
class ClassicFd {
 public:
  explicit ClassicFd(int fd = -1) : fd_(fd) {}
  ~ClassicFd() {
    if (fd_ >= 0) close(fd_);
  }
  ClassicFd(const ClassicFd&) = delete;
  ClassicFd& operator=(const ClassicFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads at a file offset until `out` is full or the file ends; answers the
// bytes read. An offset the file cannot be positioned at is "Unseekable"
// (also for the system's invalid argument, no such device or address,
// illegal seek and value too large), other failures their own error.
Result<size_t> classic_read_at(int fd, uint64_t offset, std::span<uint8_t> out);
Result<uint64_t> classic_file_size(int fd);

// A name field: its bytes up to the first NUL (all of them when none).
inline std::string_view classic_field_text(const uint8_t* p, size_t width) {
  const void* z = std::memchr(p, 0, width);
  const size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : width;
  return {reinterpret_cast<const char*>(p), n};
}

// Every byte in 0x21 to 0x7E.
inline bool classic_printable(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) < 0x21 || static_cast<uint8_t>(c) > 0x7E) return false;
  return true;
}

// The name test of a scrambled index's first entry: at least 3 printable
// characters, one of them a dot.
inline bool classic_plausible_first_name(std::string_view s) {
  return s.size() >= 3 && s.find('.') != std::string_view::npos && classic_printable(s);
}

// Whether a name, once upper-cased, ends in ".MES".
bool classic_names_script(std::string_view name);

// Where a probe's members go: appended to the member list, or gathered in
// `front` to go before every member listed so far.
struct ClassicMemberSink {
  ClassicDataSet& ds;
  ClassicArray<ClassicMember>* front = nullptr;
};

// Appends a member, its name upper-cased (at most 16 bytes kept). A location
// that does not fit 32 bits cannot be listed: the member is left out.
Error classic_add_member(ClassicMemberSink& sink, std::string_view name, uint64_t container,
                         uint64_t location, uint32_t size, uint32_t skip,
                         ClassicCompression compression);
// Appends a container and answers its index.
Result<uint64_t> classic_add_container(ClassicDataSet& ds, std::string_view path,
                                       ClassicContainerKind kind);

inline constexpr size_t kClassicHeaderBytes = 544;

// One probe's view of its file.
struct ClassicProbeFile {
  ClassicDataSet& ds;
  int fd = -1;
  uint64_t size = 0;
  std::span<const uint8_t> header;  // the first min(544, size) bytes
  std::string_view name;            // the file's own name
  std::string_view path;            // relative to the game folder
};

enum class ClassicProbeStep : uint8_t {
  Next,           // not this layout: the next one is tried
  Recognised,     // this layout: the container and its members are listed
  NotRecognised,  // the file is no container; later layouts are not tried
};

// The layouts, in the order the probe tries them.
Result<ClassicProbeStep> classic_probe_block_image(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_fat_image(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_signed_archive(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_mdata(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_named(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_counted(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_position(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_seeded(const ClassicProbeFile& f);
Result<ClassicProbeStep> classic_probe_chained(const ClassicProbeFile& f);

inline constexpr std::string_view kClassicMdataMark = "mdataX";

// Whether "mdataX" lies wholly in header bytes h to min(h + 64, header end).
inline bool classic_mdata_marked(std::span<const uint8_t> header, size_t h) {
  if (header.size() <= h) return false;
  const size_t end = header.size() < h + 64 ? header.size() : h + 64;
  const std::string_view s(reinterpret_cast<const char*>(header.data()) + h, end - h);
  return s.find(kClassicMdataMark) != std::string_view::npos;
}

// Finds the index of an "mdataX" file whose header starts at h: the long
// form (length at h + 500, index at h + 504) when the header holds h + 504
// bytes, else or failing that the short form (h + 160, h + 164). `read`
// (offset, bytes) answers the bytes it read. Answers whether an index was
// read whole into `index`, and where it ends in the file.
template <class Read>
Result<bool> classic_mdata_find_index(Allocator a, std::span<const uint8_t> header, uint64_t h,
                                      uint64_t file_length, Read&& read, OwnedBytes* index,
                                      uint64_t* index_end) {
  const auto form = [&](uint64_t length_at, uint64_t index_at) -> Result<bool> {
    if (header.size() < index_at) return false;
    const uint32_t length = load_le32(&header[length_at]);
    if (length < 24 || length > 131072 || length % 24 != 0) return false;
    if (index_at + length > file_length) return false;
    Result<OwnedBytes> buf = OwnedBytes::make(a, length);
    if (!buf.ok()) return buf.error;
    Result<size_t> got = read(index_at, buf.value.bytes());
    if (!got.ok()) return got.error;
    if (got.value != length) return false;
    *index = std::move(buf.value);
    *index_end = index_at + length;
    return true;
  };
  Result<bool> found = form(h + 500, h + 504);
  if (!found.ok() || found.value) return found;
  return form(h + 160, h + 164);
}

// Calls `entry` (name, offset, length) for each entry of an unscrambled
// "mdataX" or named index, up to the first empty name.
template <class Entry>
Error classic_index24_entries(std::span<const uint8_t> index, Entry&& entry) {
  for (size_t at = 0; at + 24 <= index.size(); at += 24) {
    const std::string_view name = classic_field_text(&index[at], 16);
    if (name.empty()) break;
    if (Error e = entry(name, load_le32(&index[at + 16]), load_le32(&index[at + 20]));
        e != Error::None)
      return e;
  }
  return Error::None;
}

}  // namespace kz3
