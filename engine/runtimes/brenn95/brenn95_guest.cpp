// runtimes/brenn95/brenn95_guest.cpp: how the native services read their
// arguments: numbers, literal strings and strings behind guest pointers from
// a statement's parameter list, code banks, the hitbox tables of mouse hit
// tests and the pointer position the frame step keeps. Every read is checked
// and a failed read changes nothing.
#include <cstring>

#include "runtimes/brenn95/brenn95_private.h"

namespace kz3 {
namespace {

Brenn95String string_error(Error e) { return {{}, e}; }

// The text behind a guest pointer: the bank's bytes from `offset` to the
// first NUL.
struct PointerErrors {
  // Each caller supplies its own three errors, so ordinary and map strings can share one scan yet
  // fail distinctly.
  Error out_of_bounds;
  Error unterminated;
  Error too_long;
};
// The result is a view into the bank, not a copy, so it changes if the bank is written and must
// not outlive it.
Brenn95String text_at(std::span<const uint8_t> bank, uint64_t offset, const PointerErrors& errors) {
  if (offset >= bank.size()) return string_error(errors.out_of_bounds);
  const auto* start = bank.data() + offset;
  const void* nul = std::memchr(start, 0, bank.size() - offset);
  if (!nul) return string_error(errors.unterminated);
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
  // A text of exactly the field size is refused, which leaves room for a closing NUL in a field of
  // that size.
  if (n >= kBrenn95NameField) return string_error(errors.too_long);
  return {{start, n}, Error::None};
}

// Literals get the same length limit as pointer strings. Errors from the literal itself are passed
// on before the length is looked at.
Brenn95String literal_limited(const MesParamList& p, size_t n, std::span<const uint8_t> code,
                              Error too_long) {
  Brenn95String s = brenn95_literal_string_param(p, n, code);
  if (s.error == Error::None && s.bytes.size() >= kBrenn95NameField) return string_error(too_long);
  return s;
}

}  // namespace

// An empty parameter reads as 0, and a number keeps only its low 16 bits, so 0x12345 becomes
// 0x2345.
Result<uint16_t> brenn95_numeric_param(const MesParamList& p, size_t n) {
  const MesParam& e = b95_param(p, n);
  switch (e.kind) {
    case MesParamKind::Empty: return uint16_t{0};
    case MesParamKind::Number: return static_cast<uint16_t>(e.value);
    case MesParamKind::String:
    case MesParamKind::Block: return Error::InvalidNumericParameter;
  }
  return Error::InvalidNumericParameter;
}

Brenn95String brenn95_literal_string_param(const MesParamList& p, size_t n,
                                           std::span<const uint8_t> code) {
  const MesParam& e = b95_param(p, n);
  if (e.kind != MesParamKind::String) return string_error(Error::InvalidLiteralStringParameter);
  if (e.value >= code.size()) return string_error(Error::EndOfCode);
  // The value is the offset of the opening byte 6 within the code, and the text runs to the next
  // 6. With bytes 6, A, B, 6 at offset 10 the view starts at 11 and has length 2.
  if (code[e.value] != 6) return string_error(Error::InvalidLiteralStringParameter);
  const uint8_t* start = code.data() + e.value + 1;
  const void* close = std::memchr(start, 6, code.size() - e.value - 1);
  // An opening 6 on the last byte of the code also ends here, because the search then covers zero
  // bytes.
  if (!close) return string_error(Error::EndOfCode);
  return {{start, static_cast<size_t>(static_cast<const uint8_t*>(close) - start)}, Error::None};
}

// A number is an offset into the loader's current bank and a string is a literal in the code.
// Empty and block parameters give a default result instead of an error of their own.
Brenn95String brenn95_string_param(Brenn95ScriptLoader& loader, const MesParamList& p, size_t n,
                                   std::span<const uint8_t> code) {
  const MesParam& e = b95_param(p, n);
  switch (e.kind) {
    case MesParamKind::Number: {
      Result<std::span<uint8_t>> bank = brenn95_bank_bytes(*loader.banks, loader.current_bank);
      if (!bank.ok()) return string_error(bank.error);
      return text_at(bank.value, e.value & 0xFFFF,
                     {Error::Brenn95StringOutOfBounds, Error::UnterminatedBrenn95String,
                      Error::Brenn95StringTooLong});
    }
    case MesParamKind::String: return literal_limited(p, n, code, Error::Brenn95StringTooLong);
    case MesParamKind::Empty:
    case MesParamKind::Block: break;
  }
  return {};
}

// This differs from brenn95_string_param in its errors and in where the bank comes from: the
// number is read from guest memory on each call, so a change the guest makes there takes effect at
// once.
Brenn95String brenn95_map_string_param(Brenn95Runtime& r, const MesParamList& p, size_t n,
                                       std::span<const uint8_t> code) {
  const MesParam& e = b95_param(p, n);
  switch (e.kind) {
    case MesParamKind::Number: {
      Result<uint16_t> bank_number = b95_u16(b95_guest(r), b95::kCurrentBank);
      if (!bank_number.ok()) return string_error(bank_number.error);
      Result<std::span<uint8_t>> bank = brenn95_bank_slice(r, bank_number.value);
      if (!bank.ok()) return string_error(bank.error);
      return text_at(bank.value, e.value & 0xFFFF,
                     {Error::Brenn95MapStringOutOfBounds, Error::UnterminatedBrenn95MapString,
                      Error::Brenn95MapStringTooLong});
    }
    case MesParamKind::String: return literal_limited(p, n, code, Error::Brenn95MapStringTooLong);
    case MesParamKind::Empty:
    case MesParamKind::Block: break;
  }
  return {};
}

Result<std::span<uint8_t>> brenn95_bank_slice(Brenn95Runtime& r, uint64_t n) {
  return brenn95_bank_bytes(r.banks, n);
}

// Records are ten bytes: five little-endian words holding the id, left, top, right and bottom. All
// edges are inclusive, so a box 10, 20, 30, 40 contains the point 30, 40. Where boxes overlap, the
// earliest record wins.
Result<uint16_t> brenn95_hitbox_lookup(std::span<const uint8_t> table, uint16_t x, uint16_t y) {
  for (size_t at = 0;; at += 10) {
    const size_t left = table.size() - at;
    if (at > table.size() || left < 2) return Error::UnterminatedBrenn95HitboxTable;
    const uint8_t* rec = table.data() + at;
    const uint16_t id = load_le16(rec);
    // The end marker needs only its own two bytes, so it is tested before the full record length.
    // It is also what a lookup without a hit returns.
    if (id == 0xFFFF) return uint16_t{0xFFFF};
    if (left < 10) return Error::TruncatedBrenn95HitboxRecord;
    if (load_le16(rec + 2) <= x && x <= load_le16(rec + 6) && load_le16(rec + 4) <= y &&
        y <= load_le16(rec + 8))
      return id;
  }
}

Result<Brenn95Point> brenn95_read_pointer_position(Brenn95Runtime& r) {
  // Both coordinates are copied under the lock, so they belong to the same update. The early
  // return happens only when the lock was not taken, so nothing needs unlocking there.
  if (Error e = brenn95_lock(r); e != Error::None) return e;
  const Brenn95Point p{r.pointer_x, r.pointer_y};
  brenn95_unlock(r);
  return p;
}

}  // namespace kz3
