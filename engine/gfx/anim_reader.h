// gfx/anim_reader.h: the bounded reader over one draw call record, the
// catalogue of the parse diagnostics, and the decoders of the three draw
// call layouts (S4, A8, A) into decoded draw operations.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/anim.h"
#include "core/diag_record.h"
#include "core/error.h"

namespace kz3 {

struct AnimReaderSink {
  void* ctx = nullptr;
  Error (*fn)(void* ctx, const AnimParseDiag& d) = nullptr;
};

struct AnimReader {
  const uint8_t* data = nullptr;
  uint64_t len = 0;
  uint64_t pos = 0;
  AnimReaderSink sink{};
  uint8_t enabled = 0;
};

enum class AnimSeverity : uint8_t { Warning, Error, Plain };
struct AnimParseKind {
  SourceLoc loc;
  const char* message;  // one value at most; kind 15 appends the address
  AnimSeverity severity;
};
inline constexpr uint8_t kAnimParseKindCount = 18;
// Kinds 0..16; kind 17 by sub-kind below.
extern const AnimParseKind kAnimParseKinds[kAnimParseKindCount];
inline constexpr uint8_t kAnimBufferSubKinds = 6;
extern const AnimParseKind kAnimBufferKinds[kAnimBufferSubKinds];
// The animation warnings of the module (kinds 0..2).
extern const AnimParseKind kAnimWarnings[3];

// The kind (or buffer sub-kind) a record selects.
const AnimParseKind& anim_parse_kind(const AnimParseDiag& d);
// "<message>" with its value formatted; the plain lines carry no prefix.
size_t anim_format_parse(const AnimParseDiag& d, char* buf, size_t cap);

Error anim_reader_fault(AnimReader& r, const AnimParseDiag& d);
Error anim_read_operand_byte(AnimReader& r, uint8_t* out);
Error anim_read_byte(AnimReader& r, uint8_t* out);
Error anim_read_u16(AnimReader& r, uint16_t* out);
Error anim_read_colour(AnimReader& r, uint8_t out[3]);

// Decodes the record at the reader into `out`. *ok is false when a fault
// was reported and the call is dropped (the answer then says whether the
// step ends).
Error anim_decode_draw_call(AnimReader& r, const AnimFormat& f, uint32_t surface_f,
                            AnimDecoded* out, bool* ok);

}  // namespace kz3
