// text/translation.h: vexa's translation table "mes_chs.bin", which maps each
// message line of the scripts (with 32 bytes of script context) to a
// translated UTF-8 line, stored encrypted under a key derived from the line
// itself. Also the SHA-256 and AES-128 code the table needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/alloc.h"
#include "core/error.h"

namespace kz3 {

inline constexpr uint64_t kTranslationMinFile = 20;
inline constexpr uint64_t kTranslationMaxFile = 67108864;
inline constexpr uint64_t kTranslationMaxPayload = 1568;
inline constexpr size_t kTranslationKeyBuffer = 1566;

struct TranslationEntry {
  uint32_t key[4] = {};
  uint32_t offset = 0;  // of the payload in the file
  uint32_t size = 0;    // P
};
static_assert(sizeof(TranslationEntry) == 24);

// The file bytes and their index, in file order.
struct TranslationTable {
  Allocator allocator{};
  OwnedBytes file;
  TranslationEntry* entries = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  TranslationTable() = default;
  TranslationTable(const TranslationTable&) = delete;
  TranslationTable& operator=(const TranslationTable&) = delete;
  ~TranslationTable();
};

// A found text in the caller's buffer; `text` is null when there is none.
struct TranslationText {
  uint8_t* text = nullptr;
  size_t length = 0;
};

using TranslationLookupFn = Result<TranslationText> (*)(const TranslationTable& t,
                                                        const uint8_t* line, size_t length,
                                                        const uint8_t context[32],
                                                        uint8_t* out, size_t capacity);

// The VM state's translation hook.
struct TranslationHook {
  TranslationTable* table = nullptr;
  TranslationLookupFn lookup = nullptr;
  uint8_t installed = 0;
};

// Looks "mes_chs.bin" up in the folder `dir_fd` (any ASCII case); no file:
// no hook and success. Otherwise reads, checks, indexes and installs.
Error translation_load(TranslationHook& out, Allocator a, int dir_fd);
// Checks and indexes file bytes into `t` (which takes them).
Error translation_index(TranslationTable& t, OwnedBytes file);
// Frees the table and clears the hook.
void translation_free(TranslationHook& hook, Allocator a);

Error translation_entries_grow(TranslationTable& t, size_t new_capacity);

Result<TranslationText> translation_find_and_decrypt(const TranslationTable& t,
                                                     std::span<const uint8_t> line_key,
                                                     uint8_t* out, size_t capacity);
Result<TranslationText> translation_lookup_line(const TranslationTable& t, const uint8_t* line,
                                                size_t length, const uint8_t context[32],
                                                uint8_t* out, size_t capacity);

void sha256(std::span<const uint8_t> data, uint8_t digest[32]);
// AES-128 in CFB mode with 128-bit feedback; `n` bytes, the last block
// only as far as n.
void aes128_cfb_decrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in,
                        uint8_t* out, size_t n);
void aes128_encrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

}  // namespace kz3
