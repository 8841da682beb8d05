// assets/exe/exe.h: resources of the games' Windows executables and libraries:
// the flat resource table of NE and PE files, the PE image laid out by
// address with its resource tree, and the cursors and icons made from it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/error.h"
#include "assets/cg/cg.h"

namespace kz3 {

// --- The flat resource table of NE and PE files -------------------------

struct ExeResource {
  std::string_view type_name;      // "#6" for numbered types
  std::string_view resource_name;
  uint64_t offset = 0;             // into the file bytes
  uint64_t size = 0;
};

// Owns its lists and strings; refers to the caller's file bytes.
struct ExeResourceTable {
  Allocator allocator{};
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  ExeResource* resources = nullptr;
  uint64_t count = 0;
  OwnedBytes names;         // storage of every name the resources point into
  OwnedBytes first_string;  // none while data() is null
  OwnedBytes entry_script;  // likewise
  bool is_pe = false;

  ExeResourceTable() = default;
  ExeResourceTable(ExeResourceTable&& o) noexcept;
  ExeResourceTable& operator=(ExeResourceTable&& o) noexcept;
  ExeResourceTable(const ExeResourceTable&) = delete;
  ExeResourceTable& operator=(const ExeResourceTable&) = delete;
  ~ExeResourceTable();
};

// A table holds at most this many resources (shared directories of a
// damaged file would otherwise multiply them).
inline constexpr uint64_t kExeMaxResources = 65536;
// ... and looks at most this many name entries of a PE resource directory.
inline constexpr uint64_t kExeMaxVisits = uint64_t{1} << 20;

// Picks the reader by the MZ header's signature: "NE" or "PE\0\0".
Result<ExeResourceTable> exe_read_resources(std::span<const uint8_t> file);
Result<ExeResourceTable> exe_read_ne_resources(std::span<const uint8_t> file,
                                               uint64_t header);
Result<ExeResourceTable> exe_read_pe_resources(std::span<const uint8_t> file,
                                               uint64_t header);
// The bytes of the first resource whose two names match without regard to
// ASCII case; empty with found false when none does.
std::span<const uint8_t> exe_find_resource(const ExeResourceTable& t,
                                           std::string_view type_name,
                                           std::string_view resource_name,
                                           bool* found);
void exe_resource_strings_release(ExeResourceTable& t);

// --- The PE image and its resource tree -----------------------------------

struct PeImage {
  Allocator allocator{};
  OwnedBytes image;
  OwnedBytes valid;  // 1 where the image byte came from the file
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;
};

// Images longer than this are refused.
inline constexpr uint64_t kPeMaxImage = uint64_t{256} << 20;

Result<PeImage> exe_load_pe_image(Allocator a, std::span<const uint8_t> file);

// Every read checks bounds (EndOfBuffer) and, with a validity map, that
// each byte came from the file (UninitializedImageRead).
struct ImageReader {
  const uint8_t* bytes = nullptr;
  uint64_t end = 0;
  const uint8_t* valid = nullptr;
  uint64_t valid_length = 0;
  uint64_t position = 0;

  Error read(void* out, uint64_t n);
  Error u16(uint16_t* v);
  Error u32(uint32_t* v);
  uint64_t remaining() const { return position < end ? end - position : 0; }
};

ImageReader exe_image_reader(const PeImage& img);

struct ResourceNode {
  ResourceNode* children = nullptr;
  uint64_t count = 0;
  uint32_t id = 0;        // bit 31: a named entry
  uint32_t data_rva = 0;  // leaves only
  uint32_t size = 0;
  bool leaf = false;
};

// Type, name and language: deeper directories are read as empty.
inline constexpr uint32_t kResourceDepth = 3;
inline constexpr uint64_t kResourceMaxNodes = 65536;

struct ResourceTree {
  ResourceNode root{};
  bool present = false;
};

Result<ResourceTree> exe_read_resource_tree(Allocator a, ImageReader reader);
void exe_resource_node_release(ResourceNode& node, Allocator a);

struct BitmapInfoHeader {
  uint32_t header_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  int32_t x_pixels_per_meter = 0;
  int32_t y_pixels_per_meter = 0;
  uint32_t colors_used = 0;
  uint32_t colors_important = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
};

Result<BitmapInfoHeader> exe_read_bitmap_info_header(ImageReader& r);

// --- Cursors and icons ------------------------------------------------------

enum class CursorWarningKind : uint8_t {
  NoCursors = 0,
  EmptyGroupCursor = 1,
  ExtraGroupCursor = 2,
  EmptyGroupIcon = 3,
  CursorLayout = 4,
  IconLayout = 5,
  CursorResourceLayout = 6,
  IconResourceLayout = 7,
  MissingCursor = 8,
  MissingIcon = 9,
};

struct CursorWarning {
  uint32_t group_id = 0;
  CursorWarningKind kind = CursorWarningKind::NoCursors;
};

std::string_view cursor_warning_name(CursorWarningKind k);

using CursorWarnFn = void (*)(void* ctx, const CursorWarning& w);

// Prints "Brenn95 cursor resource: <name>" to standard error as one line.
void brenn95_cursor_warning(void* ctx, const CursorWarning& w);

struct DibInfo {
  uint64_t xor_offset = 0;
  uint64_t and_offset = 0;
  BitmapInfoHeader header{};
  uint32_t xor_stride = 0;  // 0: the default of the converter
  uint32_t and_stride = 0;
  uint16_t palette_count = 0;
  uint8_t palette[256 * 4] = {};  // blue, green, red, reserved
  bool keep_inverted = false;
};

Error exe_read_palette(ImageReader& r, DibInfo& dib, uint32_t count);

struct MonoCursor {
  Allocator allocator{};
  OwnedBytes data;
  OwnedBytes mask;
  uint32_t width = 0;
  uint32_t height = 0;
};

Result<CgRef> exe_dib_to_rgba(Allocator a, ImageReader& r, const DibInfo& dib);
Result<MonoCursor> exe_dib_to_mono(Allocator a, ImageReader& r, const DibInfo& dib);
void exe_mono_cursor_release(MonoCursor& m);

struct GroupImage {
  uint32_t data_rva = 0;
  uint32_t size = 0;
  bool found = false;
};

// kind 0: cursor group (image type 1), 1: icon group (image type 3).
Result<GroupImage> exe_find_group_image(ImageReader& r, const ResourceNode& group,
                                        const ResourceNode& image_type,
                                        uint32_t group_id, uint8_t kind,
                                        void* warn_ctx, CursorWarnFn warn);

// The platform's cursor functions as the loader reaches them. create_color
// receives width x height RGBA pixels (top row first); it answers
// Brenn95CursorSurface when it cannot wrap them, and a null handle when no
// cursor could be made.
struct CursorPlatform {
  void* ctx = nullptr;
  Error (*create_color)(void* ctx, const uint8_t* rgba, uint32_t width,
                        uint32_t height, uint32_t hot_x, uint32_t hot_y,
                        void** cursor) = nullptr;
  void* (*create_mono)(void* ctx, const uint8_t* data, const uint8_t* mask,
                       uint32_t width, uint32_t height, uint32_t hot_x,
                       uint32_t hot_y) = nullptr;
  void (*free_cursor)(void* ctx, void* cursor) = nullptr;
};

// The platform layer's cursor facade in these slots.
CursorPlatform exe_cursor_platform();

// The native runtime's own record, kept unchanged for its use.
struct CursorHostRecord {
  void* ctx = nullptr;
  void* ops[3] = {};
};

struct CursorEntry {
  void* cursor = nullptr;
  uint32_t group_id = 0;
};

struct CursorSet {
  Allocator allocator{};
  CursorHostRecord host{};
  CursorPlatform platform{};
  CursorEntry* cursors = nullptr;
  uint64_t count = 0;
  uint64_t cap = 0;
};

Result<CursorSet> exe_load_cursor_resources(Allocator a, const CursorHostRecord& host,
                                            const CursorPlatform& platform,
                                            std::span<const uint8_t> file);
void exe_cursor_list_release(CursorSet& set);

// --- The cursor timer registry ----------------------------------------------

// The part of an animated cursor's record that the timer registry uses.
struct CursorTimerLink {
  uint64_t token = 0;      // not 0 while registered
  uint64_t use_count = 0;  // timer callbacks running the record's tick
  CursorTimerLink* next = nullptr;
  void* owner = nullptr;  // the record this link belongs to
};

struct CursorTimerRegistry {
  std::mutex mutex;
  std::condition_variable cond;
  CursorTimerLink* head = nullptr;
  uint64_t next_token = 1;
};

// Unlinks the record and waits until no timer callback runs it; afterwards
// it may be freed.
void exe_cursor_registry_remove(CursorTimerRegistry& reg, CursorTimerLink& rec);

}  // namespace kz3
