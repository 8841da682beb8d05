// text/translation.cpp: loading and indexing "mes_chs.bin", building a line's
// key from its Shift-JIS text and script context, the binary search and the
// decryption of a translated line, with SHA-256 and AES-128-CFB of our own.
#include "text/translation.h"

#include <fcntl.h>

#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "core/codepage.h"
#include "files/file.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

// Looks up translated lines in an encrypted table that is read whole and indexed once. Loading
// checks each record and keeps a sorted entry array next to the file bytes; a lookup turns the
// line into UTF-8, adds the script context, hashes the result with SHA-256 and searches for a key
// made from the digest. The same digest supplies the AES key and IV, so the record is decrypted
// into the caller's buffer without any stored key. When the key with context has no entry, the
// text alone is tried. Lookups take the table as const, and loading has to succeed before them.
void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// ---- SHA-256 -----------------------------------------------------------------

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n has to lie between 1 and 31, because a shift by 32 is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into the running state h, which carries the result from block to block.
void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
           uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  // Stretches the 16 big-endian message words to the 64 that the rounds use; unsigned overflow is
  // the intended addition modulo 2^32.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

void sha256(std::span<const uint8_t> data, uint8_t digest[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i = 0;
  for (; i + 64 <= data.size(); i += 64) sha256_block(h, data.data() + i);
  uint8_t tail[128] = {};
  const size_t rest = data.size() - i;
  if (rest) std::memcpy(tail, data.data() + i, rest);
  tail[rest] = 0x80;
  // The padding needs one byte for 0x80 and eight for the length. With 55 bytes left it all fits
  // in one block (55 + 9 = 64), with 56 left a second one is needed.
  const size_t blocks = rest + 9 <= 64 ? 1 : 2;
  const uint64_t bits = uint64_t(data.size()) * 8;
  // The length in bits goes big-endian into the last eight bytes of the final block.
  for (int b = 0; b < 8; ++b) tail[blocks * 64 - 1 - b] = uint8_t(bits >> (8 * b));
  for (size_t b = 0; b < blocks; ++b) sha256_block(h, tail + 64 * b);
  for (int w = 0; w < 8; ++w)
    for (int b = 0; b < 4; ++b) digest[4 * w + b] = uint8_t(h[w] >> (24 - 8 * b));
}

// ---- AES-128 -----------------------------------------------------------------

namespace {

struct AesTables {
  uint8_t sbox[256];
  AesTables() {
    // The S-box from its definition: the multiplicative inverse in GF(2^8)
    // followed by the affine map.
    uint8_t p = 1, q = 1;
    // p steps through the non-zero field elements by multiplying with 3 while q is divided by 3,
    // so q stays the inverse of p. The first step gives p = 0x03 and q = 0xF6, and sbox[3] becomes
    // 0x7B. The loop ends when p is back at 1, after 255 steps.
    do {
      p = uint8_t(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= uint8_t(q << 1);
      q ^= uint8_t(q << 2);
      q ^= uint8_t(q << 4);
      if (q & 0x80) q ^= 0x09;
      const uint8_t x = uint8_t(q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^ (q << 3 | q >> 5) ^
                                (q << 4 | q >> 4));
      sbox[p] = uint8_t(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and is not reached by the loop, so its entry is set by hand.
    sbox[0] = 0x63;
  }
};

// The table is built at the first call; C++ makes the initialisation of a local static safe
// between threads.
const AesTables& aes() {
  static const AesTables t;
  return t;
}

// Doubles a field element: when the top bit falls out, 0x1B reduces the result, so 0x80 becomes
// 0x1B.
inline uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Expands the key to 11 round keys of 16 bytes. Each word is the one 16 bytes earlier XORed with
// the previous word, which is rotated, substituted and given the round constant at the start of
// every 16 bytes.
void expand_key(const uint8_t key[16], uint8_t rk[176]) {
  const uint8_t* s = aes().sbox;
  std::memcpy(rk, key, 16);
  uint8_t rcon = 1;
  for (int i = 16; i < 176; i += 4) {
    uint8_t t[4] = {rk[i - 4], rk[i - 3], rk[i - 2], rk[i - 1]};
    if (i % 16 == 0) {
      // Saved because t[0] is overwritten before t[3] needs its old value.
      const uint8_t t0 = t[0];
      t[0] = uint8_t(s[t[1]] ^ rcon);
      t[1] = s[t[2]];
      t[2] = s[t[3]];
      t[3] = s[t0];
      rcon = xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) rk[i + j] = uint8_t(rk[i - 16 + j] ^ t[j]);
  }
}

// out is written at the very end, so it may be the same buffer as in.
void encrypt_with(const uint8_t rk[176], const uint8_t in[16], uint8_t out[16]) {
  const uint8_t* s = aes().sbox;
  uint8_t st[16];
  for (int i = 0; i < 16; ++i) st[i] = uint8_t(in[i] ^ rk[i]);
  for (int round = 1; round <= 10; ++round) {
    uint8_t t[16];
    // SubBytes and ShiftRows (column-major state).
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = s[st[4 * ((c + r) % 4) + r]];
    // The last round has no column mixing; AES defines it that way.
    if (round != 10) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* col = t + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
        // Equals 2*a0 ^ 3*a1 ^ a2 ^ a3 in the field, reached with a single doubling; the other
        // three rows follow by rotation.
        col[0] = uint8_t(a0 ^ all ^ xtime(uint8_t(a0 ^ a1)));
        col[1] = uint8_t(a1 ^ all ^ xtime(uint8_t(a1 ^ a2)));
        col[2] = uint8_t(a2 ^ all ^ xtime(uint8_t(a2 ^ a3)));
        col[3] = uint8_t(a3 ^ all ^ xtime(uint8_t(a3 ^ a0)));
      }
    }
    for (int i = 0; i < 16; ++i) st[i] = uint8_t(t[i] ^ rk[16 * round + i]);
  }
  std::memcpy(out, st, 16);
}

}  // namespace

void aes128_encrypt_block(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  uint8_t rk[176];
  expand_key(key, rk);
  encrypt_with(rk, in, out);
}

// CFB runs the cipher in the encrypting direction for decryption too, so no inverse cipher is
// needed. A short last block uses just the front of its key stream: 20 bytes take two blocks, the
// second for 4 bytes. in and out may be the same buffer, as the ciphertext is copied to feed
// before out is written.
void aes128_cfb_decrypt(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in,
                        uint8_t* out, size_t n) {
  uint8_t rk[176];
  expand_key(key, rk);
  uint8_t feed[16];
  std::memcpy(feed, iv, 16);
  for (size_t pos = 0; pos < n; pos += 16) {
    uint8_t stream[16];
    encrypt_with(rk, feed, stream);
    const size_t len = n - pos < 16 ? n - pos : 16;
    std::memcpy(feed, in + pos, len);  // the ciphertext feeds the next block
    for (size_t i = 0; i < len; ++i) out[pos + i] = uint8_t(feed[i] ^ stream[i]);
  }
}

// ---- The table -----------------------------------------------------------------

TranslationTable::~TranslationTable() {
  if (entries) allocator_free(allocator, entries, capacity * sizeof(TranslationEntry),
                              alignof(TranslationEntry));
}

// Sets the capacity to cap, up or down; a smaller cap cuts off the entries beyond it and 0 frees
// the array. When allocation fails the table keeps its old array.
Error translation_entries_grow(TranslationTable& t, size_t cap) {
  if (cap == 0) {
    if (t.entries)
      allocator_free(t.allocator, t.entries, t.capacity * sizeof(TranslationEntry),
                     alignof(TranslationEntry));
    t.entries = nullptr;
    t.capacity = t.count = 0;
    return Error::None;
  }
  if (cap > SIZE_MAX / sizeof(TranslationEntry)) return Error::OutOfMemory;
  auto* p = static_cast<TranslationEntry*>(
      allocator_alloc(t.allocator, cap * sizeof(TranslationEntry), alignof(TranslationEntry)));
  if (!p) return Error::OutOfMemory;
  const size_t keep = t.count < cap ? t.count : cap;
  if (keep) std::memcpy(p, t.entries, keep * sizeof(TranslationEntry));
  if (t.entries)
    allocator_free(t.allocator, t.entries, t.capacity * sizeof(TranslationEntry),
                   alignof(TranslationEntry));
  t.entries = p;
  t.capacity = cap;
  t.count = keep;
  return Error::None;
}

namespace {

// Keys compare word by word as unsigned numbers, the first word weighing most. The order has to
// match key_compare, or the binary search would miss entries.
bool key_less(const uint32_t a[4], const uint32_t b[4]) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

int key_compare(const uint32_t a[4], const uint32_t b[4]) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Sizes in 64 bits: a payload size near 2^32 must not round to a small one.
uint64_t padded(uint64_t p) { return (p + 3) & ~uint64_t(3); }

}  // namespace

// Each record is a 16-byte key, a 4-byte size and the payload padded to a multiple of 4: a size of
// 5 takes 20 + 8 = 28 bytes. The entries hold offsets rather than pointers. On an error the table
// may hold some entries but not the file, and translation_load deletes it.
Error translation_index(TranslationTable& t, OwnedBytes file) {
  const uint64_t size = file.size();
  if (size < kTranslationMinFile || size > kTranslationMaxFile)
    return Error::InvalidVexaTranslationTable;
  const uint8_t* d = file.data();
  uint64_t p = 0;
  while (p < size) {
    if (size - p < 20) return Error::InvalidVexaTranslationTable;
    TranslationEntry e;
    for (int i = 0; i < 4; ++i) e.key[i] = load_le32(d + p + 4 * i);
    e.size = load_le32(d + p + 16);
    const uint64_t pad = padded(e.size);
    // Compares with the bytes left instead of adding to p; the check for 20 bytes above keeps the
    // subtraction from wrapping.
    if (size - p - 20 < pad) return Error::InvalidVexaTranslationTable;
    // Equal neighbours pass; a search then returns whichever of them it meets first.
    if (t.count > 0 && key_less(e.key, t.entries[t.count - 1].key))
      return Error::UnsortedVexaTranslationTable;
    e.offset = uint32_t(p + 20);
    if (t.count == t.capacity) {
      // Grows by half plus 5, so it also starts from zero: 5, 12, 23. The surplus is given back
      // after the loop.
      if (Error err = translation_entries_grow(t, t.capacity + t.capacity / 2 + 5);
          err != Error::None)
        return err;
    }
    t.entries[t.count++] = e;
    p += 20 + pad;
  }
  if (t.count < t.capacity) {
    if (Error err = translation_entries_grow(t, t.count); err != Error::None) return err;
  }
  t.file = std::move(file);
  return Error::None;
}

// A null text in the result means no entry, which is not an error. An entry of size 0 still
// returns out, so the two can be told apart as long as out is not null.
Result<TranslationText> translation_find_and_decrypt(const TranslationTable& t,
                                                     std::span<const uint8_t> line_key,
                                                     uint8_t* out, size_t capacity) {
  uint8_t digest[32];
  sha256(line_key, digest);
  uint32_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = load_be32(digest + 4 * i);
  uint32_t key[4];
  // The table key is the first half of the digest XORed with the second; the halves themselves
  // become IV and AES key further down.
  for (int i = 0; i < 4; ++i) key[i] = h[i] ^ h[i + 4];
  size_t lo = 0, hi = t.count;
  const TranslationEntry* found = nullptr;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = key_compare(t.entries[mid].key, key);
    if (c == 0) {
      found = &t.entries[mid];
      break;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (!found) return TranslationText{};
  const uint64_t pad = padded(found->size);
  if (pad > kTranslationMaxPayload) return TranslationText{};
  // The buffer has to hold the padded size, because the padding is decrypted along with the text:
  // a text of 5 bytes needs 8. The returned length leaves the padding out.
  if (pad > capacity) return Error::VexaTranslationBufferTooSmall;
  uint8_t aes_key[16], iv[16];
  for (int i = 0; i < 4; ++i) {
    write_le32(aes_key + 4 * i, h[4 + i]);
    write_le32(iv + 4 * i, h[i]);
  }
  aes128_cfb_decrypt(aes_key, iv, t.file.data() + found->offset, out, size_t(pad));
  return TranslationText{out, size_t(found->size)};
}

namespace {

// Writes at most three bytes and so covers code points up to 0xFFFF.
size_t utf8_put(uint32_t cp, uint8_t* o) {
  if (cp < 0x80) {
    o[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = uint8_t(0xC0 | (cp >> 6));
    o[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  o[0] = uint8_t(0xE0 | (cp >> 12));
  o[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
  o[2] = uint8_t(0x80 | (cp & 0x3F));
  return 3;
}

}  // namespace

// The key is the line as UTF-8, then two slashes and the 32 context bytes as 64 upper-case hex
// digits. The line ends at length, at a zero byte or after 500 characters, where a double-byte
// character counts once.
Result<TranslationText> translation_lookup_line(const TranslationTable& t, const uint8_t* line,
                                                size_t length, const uint8_t context[32],
                                                uint8_t* out, size_t capacity) {
  static constexpr size_t kSuffix = 2 + 64;
  uint8_t key[kTranslationKeyBuffer];
  size_t n = 0;
  size_t chars = 0;
  for (size_t i = 0; i < length && line[i] != 0 && chars < 500; ++chars) {
    const uint8_t b = line[i];
    uint32_t cp;
    if (b < 0x80) {
      cp = b;
      ++i;
    } else if (b >= 0xA0 && b <= 0xDF) {
      // Single-byte half-width range: 0xB1 becomes 0xFF71.
      cp = 0xFF60 + (b - 0xA0);
      ++i;
    } else if (i + 1 < length && line[i + 1] >= 0x40 && line[i + 1] <= 0xFC &&
               line[i + 1] != 0x7F) {
      // Each lead byte has a row of 192 entries, and the column counts from trail byte 0x40. The
      // pair 82 A0 reads index 2 * 192 + 96 = 480.
      cp = codepage_table_932[(b & 0x7F) * 192 + (line[i + 1] - 0x40)];
      i += 2;
    } else {
      // Just one byte is consumed, so the byte after a bad lead byte is read again as a character
      // of its own.
      cp = '?';
      ++i;
    }
    uint8_t enc[3];
    const size_t len = utf8_put(cp, enc);
    // Leaves room for the suffix on every character, so the writes after the loop need no check.
    if (n + len > sizeof key - kSuffix) return Error::InvalidVexaTranslationKey;
    std::memcpy(key + n, enc, len);
    n += len;
  }
  const size_t short_len = n;
  key[n++] = '/';
  key[n++] = '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 32; ++i) {
    key[n++] = uint8_t(kHex[context[i] >> 4]);
    key[n++] = uint8_t(kHex[context[i] & 0xF]);
  }
  auto found = translation_find_and_decrypt(t, {key, n}, out, capacity);
  if (!found.ok()) return found.error;
  if (!found.value.text) {
    // The front of the same buffer is the key without context, so a translation for this exact
    // context wins over a general one. An error in the first search ends the lookup before this
    // point.
    found = translation_find_and_decrypt(t, {key, short_len}, out, capacity);
    if (!found.ok()) return found.error;
    if (!found.value.text) return TranslationText{};
  }
  uint8_t* text = found.value.text;
  size_t len = found.value.length;
  // Comes before the replacement, which can then take the byte E3 as the start of a whole
  // character.
  if (!utf8_valid(text, len)) return Error::InvalidVexaTranslationText;
  size_t w = 0;
  for (size_t r = 0; r < len;) {
    // Replaces U+30FB, the katakana middle dot, by U+00B7. Three bytes become two, so w cannot
    // overtake r and the rewrite works in place.
    if (r + 2 < len && text[r] == 0xE3 && text[r + 1] == 0x83 && text[r + 2] == 0xBB) {
      text[w++] = 0xC2;
      text[w++] = 0xB7;
      r += 3;
    } else {
      text[w++] = text[r++];
    }
  }
  return TranslationText{text, w};
}

// The hook is reset first and filled last, so after an error it holds no table. A missing file is
// no error: the result is Error::None with the hook left in its reset state.
Error translation_load(TranslationHook& out, Allocator a, int dir_fd) {
  out = TranslationHook{};
  auto path = dir_find_any_case(a, dir_fd, "mes_chs.bin");
  if (!path.ok()) return path.error;
  if (path.value.empty()) return Error::None;
  auto file = file_read_at(a, dir_fd, path.value.text(), kTranslationMaxFile);
  if (!file.ok())
    return file.error == Error::FileTooBig ? Error::InvalidVexaTranslationTable : file.error;
  auto* table = allocator_new<TranslationTable>(a);
  if (!table) return Error::OutOfMemory;
  // Needed before indexing, because the entry array is allocated from this allocator and the
  // destructor frees it there.
  table->allocator = a;
  if (Error e = translation_index(*table, std::move(file.value)); e != Error::None) {
    allocator_delete(a, table);
    return e;
  }
  out.table = table;
  out.lookup = translation_lookup_line;
  out.installed = 1;
  return Error::None;
}

// Takes the allocator that translation_load was given. Texts from earlier lookups stay valid,
// since they lie in the caller's buffer and not in the table.
void translation_free(TranslationHook& hook, Allocator a) {
  allocator_delete(a, hook.table);
  hook = TranslationHook{};
}

}  // namespace kz3
