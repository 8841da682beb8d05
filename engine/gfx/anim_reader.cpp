// gfx/anim_reader.cpp: reads draw call records in place in VM memory,
// every read checked against the record's slice, and decodes the S4, A8 and
// A layouts. Faults become numbered parse diagnostics: warnings drop the
// call and let the stream go on, errors end the step.
#include "gfx/anim_reader.h"

#include <cstdio>

namespace kz3 {

// Turns one draw call record into an AnimDecoded. anim_decode_draw_call takes the opcode byte and
// hands over to the decoder of the format's type, which pulls its operands through the anim_read
// functions; these share the reader's position, so operands must be read in record order. A read
// that does not fit goes through past_end to anim_reader_fault, which offers the diagnostic to the
// sink and picks the resulting Error. An unknown opcode takes the same route as a warning, so a
// call can end with Error::None and *ok false. The tables tie each diagnostic number to its
// message and severity, so their order matters.
const AnimParseKind kAnimParseKinds[kAnimParseKindCount] = {
    {{"lib/anim", "parse_s4_draw_call", 130}, "Invalid draw call opcode: %02x", AnimSeverity::Warning},
    {{"lib/anim", "parse_a8_draw_call", 207}, "Invalid draw call opcode: %02x", AnimSeverity::Warning},
    {{"lib/anim", "parse_a_draw_call", 298}, "Invalid draw call opcode: %02x", AnimSeverity::Warning},
    {{"lib/anim", "anim_parse_draw_call", 314}, "Invalid anim_type", AnimSeverity::Error},
    {{"lib/anim", "anim_parse_s4_instruction", 342}, "at %x", AnimSeverity::Warning},
    {{"lib/anim", "anim_parse_s4_instruction", 343}, "Invalid draw call index: %d", AnimSeverity::Warning},
    {{"lib/anim", "anim_parse_a_instruction", 379}, "at %x", AnimSeverity::Warning},
    {{"lib/anim", "anim_parse_a_instruction", 380}, "Invalid draw call index: %d", AnimSeverity::Warning},
    {{"lib/anim", "anim_s4_parse", 408}, "Too many streams in animation file", AnimSeverity::Warning},
    {{"lib/anim", "anim_s4_parse", 412}, "No streams in animation file", AnimSeverity::Warning},
    {{"lib/anim", "anim_s4_parse", 448}, "Streams %u and %u overlap (possibly broken file)", AnimSeverity::Plain},
    {{"lib/anim", "anim_a8_parse", 515}, "Declared draw call count doesn't match number of parsed calls", AnimSeverity::Warning},
    {{"lib/anim", "anim_a_parse", 561}, "Declared draw call count doesn't match number of parsed calls", AnimSeverity::Warning},
    {{"lib/anim", "anim_parse", 589}, "Invalid anim_type", AnimSeverity::Error},
    {{"lib/anim", "anim_print_draw_call", 695}, "Invalid draw call: %d", AnimSeverity::Plain},
    {{"lib/anim", "get_palette_no", 713}, "Couldn't locate palette @ 0x%x", AnimSeverity::Warning},
    {{"lib/anim", "anim_print_instruction", 755}, "Invalid opcode: %d", AnimSeverity::Error},
    {{"qolib/src/buffer", "buffer_read_bytes", 59}, "Out of bounds buffer read", AnimSeverity::Error},
};

// Indexed by the sub-kind in bits 32..34 of a diagnostic's value. The severity of these entries
// must stay Error: need returns past_end's answer, and a Warning here could turn it into None and
// let the read go past the slice.
const AnimParseKind kAnimBufferKinds[kAnimBufferSubKinds] = {
    {{"qolib/src/buffer", "buffer_read_pascal_string", 50}, "Invalid string length: %u", AnimSeverity::Error},
    {{"qolib/src/buffer", "buffer_read_bytes", 59}, "Out of bounds buffer read", AnimSeverity::Error},
    {{"qolib/include/qolib/buffer", "buffer_peek_u8", 43}, "Out of bounds buffer read", AnimSeverity::Error},
    {{"qolib/include/qolib/buffer", "buffer_peek_u16", 67}, "Out of bounds buffer read", AnimSeverity::Error},
    {{"qolib/include/qolib/buffer", "buffer_peek_u32", 93}, "Out of bounds buffer read", AnimSeverity::Error},
    {{"qolib/include/qolib/buffer", "bitbuffer_read_bit", 263}, "bitbuffer overflowed", AnimSeverity::Error},
};

const AnimParseKind kAnimWarnings[3] = {
    {{"anim", "anim_stream_draw", 306}, "Invalid draw call index: %u", AnimSeverity::Warning},
    {{"anim", "anim_stream_draw", 329}, "Failed to parse draw call %u", AnimSeverity::Warning},
    {{"anim", "anim_exec_copy_call", 535}, "Invalid draw call index: %d", AnimSeverity::Warning},
};

namespace {

// Must stay the index of the buffer entry in kAnimParseKinds; the sub-kinds below index
// kAnimBufferKinds instead.
constexpr uint8_t kKindBuffer = 17;
constexpr uint8_t kSubPeekU8 = 2;
constexpr uint8_t kSubPeekU16 = 3;

// With diagnostics disabled the sink is bypassed and the plain error returned. Otherwise the
// sub-kind is packed above the low 32 bits, so a failed u16 read carries 3 << 32.
Error past_end(AnimReader& r, uint8_t sub) {
  if (!r.enabled) return Error::EndOfBuffer;
  AnimParseDiag d;
  d.kind = kKindBuffer;
  d.value = uint64_t{sub} << 32;
  return anim_reader_fault(r, d);
}

Error need(AnimReader& r, uint64_t n, uint8_t sub) {
  // The largest position is reported as an overflow of its own, before any length check.
  if (r.pos == UINT64_MAX) return Error::OffsetOverflow;
  // Testing pos > len first keeps len - pos from wrapping, and pos + n is never formed, so it
  // cannot overflow. With len 10 and pos 9, one byte remains: a byte read passes and a u16 read
  // faults.
  if (r.pos > r.len || r.len - r.pos < n) return past_end(r, sub);
  return Error::None;
}

}  // namespace

const AnimParseKind& anim_parse_kind(const AnimParseDiag& d) {
  // Kinds beyond the table are treated as buffer faults, so the lookup below stays in bounds.
  const uint8_t kind = d.kind < kAnimParseKindCount ? d.kind : kKindBuffer;
  if (kind == kKindBuffer) {
    const uint32_t sub = uint32_t(d.value >> 32) & 7;
    // A sub-kind outside the table falls back to entry 1, the general out of bounds read.
    return kAnimBufferKinds[sub < kAnimBufferSubKinds ? sub : 1];
  }
  return kAnimParseKinds[kind];
}

size_t anim_format_parse(const AnimParseDiag& d, char* buf, size_t cap) {
  const AnimParseKind& k = anim_parse_kind(d);
  char msg[160];
  // Only the low 32 bits reach the message, which drops the sub-kind; messages without a
  // placeholder ignore the argument.
  std::snprintf(msg, sizeof msg, k.message, uint32_t(d.value));
  int n = 0;
  switch (k.severity) {
    case AnimSeverity::Warning:
      n = std::snprintf(buf, cap, "*WARNING*(%s:%s:%d): %s", k.loc.file, k.loc.function,
                        k.loc.line, msg);
      break;
    case AnimSeverity::Error:
      n = std::snprintf(buf, cap, "*ERROR*(%s:%s:%d): %s", k.loc.file, k.loc.function,
                        k.loc.line, msg);
      break;
    case AnimSeverity::Plain:
      n = std::snprintf(buf, cap, "%s", msg);
      break;
  }
  // snprintf returns the length it wanted, not what it stored, so a cut text reports cap - 1: a
  // 40-character line with cap 16 gives 15. This needs cap to be at least 1.
  return n < 0 ? 0 : (size_t(n) < cap ? size_t(n) : cap - 1);
}

Error anim_reader_fault(AnimReader& r, const AnimParseDiag& d) {
  const AnimParseKind& k = anim_parse_kind(d);
  if (r.enabled && r.sink.fn) {
    // An error from the sink takes precedence. If the sink returns None for an Error severity,
    // decoding must still stop, hence FatalCallbackReturned; a warning lets the caller go on.
    if (Error e = r.sink.fn(r.sink.ctx, d); e != Error::None) return e;
    return k.severity == AnimSeverity::Error ? Error::FatalCallbackReturned : Error::None;
  }
  // Without an active sink, warnings pass silently and errors are mapped to a code by their kind.
  if (k.severity != AnimSeverity::Error) return Error::None;
  switch (d.kind) {
    case 3:
    case 13:
      return Error::InvalidAnimationType;
    case 16:
      return Error::InvalidInstruction;
    default:
      return Error::EndOfBuffer;
  }
}

// Peeks: the position stays put, so a second call returns the same byte. anim_read_byte adds the
// advance.
Error anim_read_operand_byte(AnimReader& r, uint8_t* out) {
  if (Error e = need(r, 1, kSubPeekU8); e != Error::None) return e;
  *out = r.data[r.pos];
  return Error::None;
}

Error anim_read_byte(AnimReader& r, uint8_t* out) {
  if (Error e = anim_read_operand_byte(r, out); e != Error::None) return e;
  r.pos += 1;
  return Error::None;
}

// Little-endian, so bytes 34 12 give 0x1234. On failure the position does not move.
Error anim_read_u16(AnimReader& r, uint16_t* out) {
  if (Error e = need(r, 2, kSubPeekU16); e != Error::None) return e;
  *out = uint16_t(r.data[r.pos] | r.data[r.pos + 1] << 8);
  r.pos += 2;
  return Error::None;
}

Error anim_read_colour(AnimReader& r, uint8_t out[3]) {
  uint8_t b0 = 0, b1 = 0;
  if (Error e = anim_read_byte(r, &b0); e != Error::None) return e;
  if (Error e = anim_read_byte(r, &b1); e != Error::None) return e;
  // Each 4-bit channel is widened by 17, which maps 0..15 exactly onto 0..255. Bytes 0C A5 give
  // 170, 85, 204; the high half of the first byte is ignored.
  out[0] = uint8_t((b1 >> 4) * 17);
  out[1] = uint8_t((b1 & 15) * 17);
  out[2] = uint8_t((b0 & 15) * 17);
  return Error::None;
}

namespace {

struct Ops6 {
  uint16_t v[6]{};
};

Error read_u16s(AnimReader& r, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i)
    if (Error e = anim_read_u16(r, &out[i]); e != Error::None) return e;
  return Error::None;
}

// An S4 position: an 8-pixel column byte and a row u16.
Error read_s4_point(AnimReader& r, int32_t* x, int32_t* y) {
  uint8_t cx = 0;
  uint16_t ry = 0;
  if (Error e = anim_read_byte(r, &cx); e != Error::None) return e;
  if (Error e = anim_read_u16(r, &ry); e != Error::None) return e;
  *x = int32_t(cx) * 8;
  *y = ry;
  return Error::None;
}

// Both corners are inclusive, hence the extra 8-pixel column and the extra row. Columns 2 to 4
// with rows 10 to 19 give x 16, width 32 - 16 + 8 = 24 and height 10.
Error s4_rect(AnimReader& r, GfxRect* rect) {
  int32_t x0, y0, x1, y1;
  if (Error e = read_s4_point(r, &x0, &y0); e != Error::None) return e;
  if (Error e = read_s4_point(r, &x1, &y1); e != Error::None) return e;
  *rect = {x0, y0, x1 - x0 + 8, y1 - y0 + 1};
  return Error::None;
}

// Kinds 0..2 are warnings, so this returns None unless the sink fails; *ok is then the only sign
// that the call must be dropped.
Error invalid_opcode(AnimReader& r, uint8_t kind, uint8_t op, bool* ok) {
  *ok = false;
  AnimParseDiag d;
  d.kind = kind;
  d.value = op;
  return anim_reader_fault(r, d);
}

Error decode_s4(AnimReader& r, uint8_t op, uint32_t f, AnimDecoded* o, bool* ok) {
  // The high half of the opcode picks the operation and its low bits pick surfaces: bit 1 the
  // source, bit 0 the destination, each either f or 0. Opcode 0x21 is thus kind 1 from surface 0
  // to f.
  const uint32_t src = (op & 2) ? f : 0, dst = (op & 1) ? f : 0;
  switch (op >> 4) {
    case 1:
    case 2:
    case 3: {
      // Indexed by the high half, 1..3 here; entry 0 is only padding.
      static constexpr uint8_t kKinds[4] = {0, 0, 1, 3};
      o->kind = kKinds[op >> 4];
      o->tag = AnimTag::Copy;
      if (Error e = s4_rect(r, &o->rect); e != Error::None) return e;
      if (Error e = read_s4_point(r, &o->dst_point.x, &o->dst_point.y); e != Error::None) return e;
      o->src = src;
      o->dst = dst;
      return Error::None;
    }
    case 4:
      o->kind = 4;
      o->tag = AnimTag::SetColor;
      if (Error e = anim_read_byte(r, &o->colour_index); e != Error::None) return e;
      return anim_read_colour(r, o->colours[0]);
    case 5:
      o->kind = 5;
      o->tag = AnimTag::Compose;
      if (Error e = s4_rect(r, &o->rect); e != Error::None) return e;
      if (Error e = read_s4_point(r, &o->dst_point.x, &o->dst_point.y); e != Error::None) return e;
      if (Error e = read_s4_point(r, &o->bg_point.x, &o->bg_point.y); e != Error::None) return e;
      o->src = src;
      o->dst = dst;
      o->bg = (op & 4) ? f : 0;
      return Error::None;
    case 6:
      o->kind = 7;
      o->tag = AnimTag::Fill;
      // A fill has one surface, chosen by the source bit; bit 0 has no effect.
      o->src = o->dst = src;
      return s4_rect(r, &o->rect);
    case 8:
      o->kind = 8;
      o->tag = AnimTag::SetPalette;
      // Sixteen colours of two bytes each, so the record needs 32 bytes after the opcode.
      for (auto& colour : o->colours)
        if (Error e = anim_read_colour(r, colour); e != Error::None) return e;
      return Error::None;
    default:
      return invalid_opcode(r, 0, op, ok);
  }
}

void six(AnimDecoded* o, const Ops6& v) {
  o->rect = {v.v[0], v.v[1], v.v[2], v.v[3]};
  o->dst_point = {v.v[4], v.v[5]};
}

Error decode_a8(AnimReader& r, uint8_t op, uint32_t f, AnimDecoded* o, bool* ok) {
  const uint32_t src = (op & 2) ? f : 0, dst = (op & 1) ? f : 0;
  const uint8_t group = op >> 4;
  // Checked before any operand is read, so an unknown opcode consumes just its own byte.
  if (group < 1 || group > 6) return invalid_opcode(r, 1, op, ok);
  Ops6 v;
  // A fill (group 6) carries only the rectangle; the two unread values stay zero from Ops6.
  if (Error e = read_u16s(r, v.v, group == 6 ? 4 : 6); e != Error::None) return e;
  six(o, v);
  o->src = src;
  switch (group) {
    case 1: o->kind = 0; o->tag = AnimTag::Copy; o->dst = dst; break;
    case 2: o->kind = 1; o->tag = AnimTag::Copy; o->dst = dst; break;
    case 3: o->kind = 3; o->tag = AnimTag::Copy; o->dst = dst; break;
    case 4:
      o->kind = 5;
      o->tag = AnimTag::Compose;
      // The destination is fixed at surface 3, so bit 0 selects the background instead: 0x43 reads
      // both source and background from f.
      o->dst = 3;
      o->bg = dst;
      o->bg_point = o->dst_point;
      break;
    case 5:
      o->kind = 2;
      o->tag = AnimTag::Compose;
      o->dst = dst;
      o->bg = dst;
      o->bg_point = o->dst_point;
      break;
    default:
      o->kind = 7;
      o->tag = AnimTag::Fill;
      o->dst = src;
      o->dst_point = {};
      break;
  }
  return Error::None;
}

Error decode_a(AnimReader& r, uint8_t op, const AnimFormat& fmt, uint32_t f, AnimDecoded* o,
               bool* ok) {
  const uint8_t group = op >> 4;
  // Groups 1 to 4 ignore the low half of the opcode, while group 6 accepts only 0x60 to 0x66.
  const bool known = (group >= 1 && group <= 4) || (op >= 0x60 && op <= 0x66);
  if (!known) return invalid_opcode(r, 2, op, ok);
  Ops6 v;
  // All known A opcodes carry six values, even where the cases below replace some of them.
  if (Error e = read_u16s(r, v.v, 6); e != Error::None) return e;
  six(o, v);
  o->src = f;
  o->dst = 0;
  o->tag = AnimTag::Copy;
  switch (op) {
    case 0x60:
      // The point is signed, so a row below 8 becomes negative here.
      o->kind = 9, o->src = 4, o->dst = 11, o->dst_point.y -= 8;
      return Error::None;
    case 0x61:
      o->kind = 10, o->tag = AnimTag::Compose, o->src = o->bg = 10, o->dst = 4;
      // The record's size is overridden with a full 320x200, but its x and y are kept.
      o->rect.w = 320, o->rect.h = 200;
      return Error::None;
    case 0x62: o->kind = 11; return Error::None;
    case 0x63:
      o->kind = 12, o->src = 4, o->dst = 11, o->dst_point.y += 20;
      return Error::None;
    case 0x64: o->kind = 13, o->tag = AnimTag::Compose, o->src = 1, o->bg = 8; return Error::None;
    case 0x65: o->kind = 14, o->tag = AnimTag::Compose, o->src = 3, o->bg = 2; return Error::None;
    case 0x66: o->kind = 15; return Error::None;
    default: break;
  }
  switch (group) {
    case 1: o->kind = 0; break;
    case 2: o->kind = 1; break;
    case 3:
      if (fmt.a_view_copy_is_compose) {
        o->kind = 6, o->tag = AnimTag::Compose, o->bg = 2, o->bg_point = o->dst_point;
      } else {
        o->kind = 3;
      }
      break;
    default:
      // Only group 4 gets here: other groups were rejected above, and 0x60 to 0x66 have already
      // returned.
      o->kind = 5, o->tag = AnimTag::Compose, o->dst = 2, o->bg = 0, o->bg_point = o->dst_point;
      break;
  }
  return Error::None;
}

}  // namespace

// Callers must test both results: an error ends the step, None with *ok false drops this call, and
// only None with *ok true makes *out usable. After a failure *out may be partly filled.
Error anim_decode_draw_call(AnimReader& r, const AnimFormat& f, uint32_t surface_f,
                            AnimDecoded* out, bool* ok) {
  *ok = true;
  *out = AnimDecoded{};
  uint8_t op = 0;
  Error e = anim_read_byte(r, &op);
  if (e == Error::None) {
    switch (f.type) {
      case AnimType::S4: e = decode_s4(r, op, surface_f, out, ok); break;
      case AnimType::A8: e = decode_a8(r, op, surface_f, out, ok); break;
      case AnimType::A: e = decode_a(r, op, f, surface_f, out, ok); break;
    }
  }
  if (e != Error::None) *ok = false;
  return e;
}

}  // namespace kz3
