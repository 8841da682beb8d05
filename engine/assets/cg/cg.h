// assets/cg/cg.h: the engine's decoded images (CgImage), the image decoders of
// the games' CG formats, the PNG codec over libpng, and the diagnostics the
// image code reports through a CgDiagHook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/alloc.h"
#include "core/pixel_rows.h"
#include "core/error.h"
#include "core/log.h"

namespace kz3 {

// A decoded image, reference counted by its holders (plain counter, engine
// thread only; only CgRef::share and cg_free change it). Direct images hold width x height RGBA pixels, rows top to
// bottom; indexed images hold width x height palette indices and a 1,024-byte
// palette of {blue, green, red, reserved} entries.
struct CgImage {
  Allocator allocator{};
  uint8_t* pixels = nullptr;
  uint64_t pixels_len = 0;
  uint8_t* palette = nullptr;
  uint64_t palette_len = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 24;
  bool has_alpha = false;
  uint32_t refcount = 1;
};

// Images of more than 2^26 pixels are refused (direct and indexed alike)
// before anything is allocated: no game image comes near it, and a claimed
// size must not make a few bytes of input cost gigabytes.
inline constexpr uint64_t kCgMaxPixels = (uint64_t{1} << 26) + 1;

Result<CgImage*> cg_alloc(Allocator a, uint32_t width, uint32_t height);
Result<CgImage*> cg_alloc_indexed(Allocator a, uint32_t width, uint32_t height);
// Gives back one reference; the last frees the buffers and the record.
// Null is accepted. A count already at 0 answers UnownedImage.
Error cg_free(CgImage* image);

// One reference to a CgImage, move-only: share() is its copy and the only
// place a count rises; reset() and the destructor give it back (cg_free).
// Raw pointers cross only the tables of operations (the VM's services),
// through adopt() and release().
class CgRef {
 public:
  CgRef() = default;
  // Takes over a reference the caller holds (cg_alloc's or a decoder's).
  static CgRef adopt(CgImage* image) {
    CgRef r;
    r.p_ = image;
    return r;
  }
  CgRef(CgRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  CgRef& operator=(CgRef&& o) noexcept {
    if (this != &o) {
      (void)reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  CgRef(const CgRef&) = delete;
  CgRef& operator=(const CgRef&) = delete;
  ~CgRef() { (void)reset(); }

  // A second reference to the same image; ReferenceOverflow at the count's
  // limit, UnownedImage for a count already given back.
  Result<CgRef> share() const;
  // Gives the reference back; the answer is cg_free's.
  Error reset() {
    CgImage* p = p_;
    p_ = nullptr;
    return cg_free(p);
  }
  // Hands the reference to a raw holder; the count stays.
  CgImage* release() {
    CgImage* p = p_;
    p_ = nullptr;
    return p;
  }
  CgImage* get() const { return p_; }
  CgImage* operator->() const { return p_; }
  CgImage& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  CgImage* p_ = nullptr;
};

struct CgHeader {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 0;
  bool has_alpha = false;
};
// `zeroed` false: the decoder writes every pixel byte itself.
Result<CgImage*> cg_alloc_from_header(Allocator a, const CgHeader& h,
                                      bool indexed, bool zeroed = true);

// The BGR row conversions (cg_bgr_row_to_rgba, cg_bgr_row_add_rgba) are in
// core/pixel_rows.h.

// --- Diagnostics --------------------------------------------------------

enum class CgDiagKind : uint8_t {
  ZeroDimension = 0,       // width, height
  AkbUnpackedSize = 1,     // expected, actual, compressed
  Gp8PixelSize = 2,        // expected, actual
  GxxPixelSize = 3,        // expected, actual, depth
  GxxDecodeBpp = 4,        // depth
  GxxWriteBpp = 5,         // depth
  InvalidType = 6,         // type
  DoubleFree = 7,          // none
  Gp4ReadPastEnd = 8,      // none
  Gp4InvalidRead = 9,      // x, y
  Gp4InvalidWrite = 10,    // x, y
  GccUnpackedSize = 11,    // expected, actual
  GccBlockMismatch = 12,   // none
  GccUnsupportedType = 13, // none
  GccAlphaWidth = 14,      // none
  GccAlphaHeight = 15,     // none
  PngSite = 16,            // site
  PngMessage = 17,         // text, is_error
  // One line after the first kPixelReportLimit reports of kinds 9 and 10
  // of a decode: how many further ones were counted but not printed.
  Gp4PixelSummary = 18,    // reads, writes
};

// How many out-of-image pixel reports one decode prints before it only counts.
inline constexpr uint64_t kPixelReportLimit = 16;

struct CgDiagnostic {
  CgDiagKind kind = CgDiagKind::ZeroDimension;
  uint64_t expected = 0;
  uint32_t actual = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  int32_t type = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  bool compressed = false;
  uint16_t site = 0;
  const char* text = nullptr;
  uint64_t text_len = 0;
  bool is_error = false;
  uint64_t reads = 0;
  uint64_t writes = 0;
};

struct CgDiagHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const CgDiagnostic& d) = nullptr;
  bool enabled = false;
};

inline void cg_diag_emit(const CgDiagHook& hook, const CgDiagnostic& d) {
  if (hook.enabled && hook.fn) hook.fn(hook.ctx, d);
}

// The decoder catalogue: one line per diagnostic on the console's streams.
Error cg_diag_report(const CgDiagnostic& d, LogConsole& console);

// Image-writing diagnostics.
enum class PngWriteStage : uint8_t {
  CreateWriteStruct = 0,
  CreateInfoStruct = 1,
  WriteHeader = 2,
  WriteImage = 3,
  WriteEnd = 4,
  InitIo = 5,
};

struct CgWriteDiagnostic {
  uint8_t tag = 0;            // 0 unsupported, 1 GXX write, 2 nested, 3 libpng, 4 PNG write
  uint32_t cg_type = 0;       // tag 0
  const char* text = nullptr; // tags 1, 3, 4
  uint64_t text_len = 0;
  uint16_t site = 0;          // tag 1: 189 or 219
  CgDiagnostic nested{};      // tag 2
  bool is_error = false;      // tag 3
  PngWriteStage stage = PngWriteStage::CreateWriteStruct;  // tag 4
};

// The engine's CG write hook: prints through the sink's console; problems
// become the sink's sticky error (the first one wins).
void cg_diag_report_write(const WarningSink& sink, const CgWriteDiagnostic& d);

// --- Decoding -------------------------------------------------------------

enum class CgType : uint8_t {
  Akb = 0,
  Gp4 = 1,
  Gp8 = 2,
  G16 = 3,
  G24 = 4,
  G32 = 5,
  Gcc = 6,
  Gpr = 7,
  Gpx = 8,
  Png = 9,
  Mmo = 10,
};

// The CG type of a three-letter extension (ASCII case ignored); false when
// it names none.
bool cg_type_from_extension(std::string_view ext, CgType* out);

struct CgSizeDetails {
  uint64_t expected = 0;
  uint64_t actual = 0;
  bool mismatch = false;
};

struct CgStreamDetails {
  uint64_t oob_reads = 0;
  uint64_t oob_writes = 0;
  uint64_t expected = 0;
  uint64_t actual = 0;
  bool size_mismatch = false;
  uint64_t mismatched_blocks = 0;
  bool read_past_end = false;
  bool alpha_width_small = false;
  bool alpha_height_small = false;
};

struct CgPngDetails {
  uint64_t warnings = 0;
  uint64_t missing = 0;
  bool padded = false;
};

struct CgDecodeDetails {
  CgSizeDetails size{};
  CgStreamDetails stream{};
  CgPngDetails png{};
};

// A decoder's answer: the image with one reference for the caller.
struct CgDecodeResult {
  CgImage* image = nullptr;
  CgDecodeDetails details{};
};

using CgBytes = std::span<const uint8_t>;

Result<CgDecodeResult> akb_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> mmo_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> gcc_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> gp8_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> gxx_decode(Allocator a, CgBytes data, uint32_t depth,
                                  bool g16_top_down, const CgDiagHook& hook);
Result<CgDecodeResult> gp4_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> gpr_decode(Allocator a, CgBytes data, const CgDiagHook& hook);
Result<CgDecodeResult> gpx_decode(Allocator a, CgBytes data, const CgDiagHook& hook);

// The pixel-stream coder of GPR and GPX: mode 0 index bytes, 1 direct
// colour, 2 the alpha bytes of a direct image. Writes in place.
Error pixel_stream_unpack(CgImage& image, CgBytes stream, bool column_order,
                          uint8_t mode);

// --- PNG ------------------------------------------------------------------

struct PngMessage {
  const char* text = nullptr;
  uint64_t len = 0;
  bool is_error = false;
};

struct PngMessageHook {
  void* ctx = nullptr;
  void (*fn)(void* ctx, const PngMessage& m) = nullptr;
  bool enabled = false;
};

// libpng's error pointer during one decode or write.
struct PngDiagnostics {
  PngMessageHook message{};
  CgDiagHook cg{};
  uint64_t warnings = 0;
};

// Where cg_write_png sends the encoded bytes. flush may be null.
struct PngOutputStream {
  void* ctx = nullptr;
  bool (*write)(void* ctx, const uint8_t* bytes, size_t n) = nullptr;
  bool (*flush)(void* ctx) = nullptr;
};

struct PngDecodeResult {
  CgImage* image = nullptr;
  uint64_t warnings = 0;
  uint64_t missing = 0;
  bool padded = false;
};

struct PngWriteResult {
  uint64_t warnings = 0;
  bool written = false;
  bool failed = false;  // failed_stage is meaningful
  PngWriteStage failed_stage = PngWriteStage::CreateWriteStruct;
};

struct PngEncodeResult {
  OwnedBytes bytes;
  uint64_t warnings = 0;
  bool written = false;
  bool failed = false;
  PngWriteStage failed_stage = PngWriteStage::CreateWriteStruct;
};

Result<PngDecodeResult> cg_png_decode(void* ctx, Allocator a, CgBytes data,
                                      const CgDiagHook& hook);
Result<PngEncodeResult> cg_png_encode(void* ctx, Allocator a,
                                      const CgImage& image);
Result<PngWriteResult> cg_write_png(const CgImage& image,
                                    const PngOutputStream& out,
                                    const PngMessageHook& message_hook,
                                    const CgDiagHook& cg_hook);

// The PNG codec pair handed to the engine at set-up.
struct ImageCodecHooks {
  void* ctx = nullptr;
  Result<PngDecodeResult> (*decode)(void* ctx, Allocator a, CgBytes data,
                                    const CgDiagHook& hook) = nullptr;
  Result<PngEncodeResult> (*encode)(void* ctx, Allocator a,
                                    const CgImage& image) = nullptr;
};

inline constexpr ImageCodecHooks kPngCodecHooks = {nullptr, cg_png_decode,
                                                   cg_png_encode};

// The multi-format entry: dispatches on the type; does not keep the bytes.
Result<CgDecodeResult> cg_decode(Allocator a, CgBytes data, CgType type,
                                 const ImageCodecHooks& codecs,
                                 const CgDiagHook& hook, bool g16_top_down);

}  // namespace kz3
