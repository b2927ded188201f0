#include "base/checksum.hpp"

#include <sys/stat.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/console.hpp"

namespace trelk {

namespace {

static_assert(std::endian::native == std::endian::little, "the trailer is written in the host's byte order");

constexpr char TAG[] = "#!TRLSUM";
constexpr std::size_t TAG_BYTES = 8;

// Eight tables, so that the loop takes eight bytes per step (slicing by eight): a save is
// bound by the disk, and the sum must not show beside it.
using crc_tables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr crc_tables make_tables() {
  constexpr std::uint64_t poly = 0xC96C5795D7870F42ull;  // ECMA-182, reflected
  crc_tables t{};
  for (std::uint64_t b = 0; b < 256; ++b) {
    std::uint64_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ poly : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xffu];
  return t;
}

constexpr crc_tables tables = make_tables();

// Carry-less multiplication folds 64 bytes per step where the processor has it: four lanes of
// 16 bytes are carried forward by x^512 (then one by one by x^128), and the 16 bytes left
// are reduced by the tables. In the reflected order the low half of a lane is multiplied by
// x^(d + 63) mod P and the high half by x^(d - 1) mod P, for a fold over d bits.
constexpr std::uint64_t reflected_power(int e) {
  constexpr std::uint64_t normal = 0x42F0E1EBA9EA3693ull;  // ECMA-182 without x^64
  std::uint64_t r = 1;
  for (int i = 0; i < e; ++i) r = (r >> 63) != 0 ? (r << 1) ^ normal : r << 1;
  std::uint64_t v = 0;
  for (int i = 0; i < 64; ++i) v |= ((r >> i) & 1u) << (63 - i);
  return v;
}

// The constants of a fold over 512 and over 128 bits (high, low), made at compile time.
constexpr std::uint64_t FOLD_512[2] = {reflected_power(511), reflected_power(575)};
constexpr std::uint64_t FOLD_128[2] = {reflected_power(127), reflected_power(191)};

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) __m128i load(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// The lane x carried forward by the constants k, with the bytes next it lands on.
__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint64_t fold_clmul(std::uint64_t c, const unsigned char*& p,
                                                                   std::size_t& n) {
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(FOLD_512[0]), static_cast<long long>(FOLD_512[1]));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(FOLD_128[0]), static_cast<long long>(FOLD_128[1]));
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi64_si128(static_cast<long long>(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, by512, load(p));
    x1 = fold(x1, by512, load(p + 16));
    x2 = fold(x2, by512, load(p + 32));
    x3 = fold(x3, by512, load(p + 48));
  }
  x3 = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x3);
  c = 0;
  for (const unsigned char b : rest) c = tables[0][(c ^ b) & 0xffu] ^ (c >> 8);
  return c;
}

const bool has_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// How many of the tag's bytes differ from those at p: one or two show a damaged tag, more a
// file that ends without one.
int tag_differences(const unsigned char* p) {
  int d = 0;
  for (std::size_t i = 0; i < TAG_BYTES; ++i) d += p[i] != static_cast<unsigned char>(TAG[i]) ? 1 : 0;
  return d;
}

}  // namespace

std::uint64_t CRC64(std::uint64_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t c = ~crc;
#if defined(__x86_64__)
  if (has_clmul && n >= 128) c = fold_clmul(c, p, n);
#endif
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    c ^= w;
    c = tables[7][c & 0xffu] ^ tables[6][(c >> 8) & 0xffu] ^ tables[5][(c >> 16) & 0xffu] ^
        tables[4][(c >> 24) & 0xffu] ^ tables[3][(c >> 32) & 0xffu] ^ tables[2][(c >> 40) & 0xffu] ^
        tables[1][(c >> 48) & 0xffu] ^ tables[0][c >> 56];
  }
  for (; n > 0; --n, ++p) c = tables[0][(c ^ *p) & 0xffu] ^ (c >> 8);
  return ~c;
}

std::array<unsigned char, CHECKSUM_TRAILER_BYTES> checksum_trailer(std::uint64_t crc) {
  std::array<unsigned char, CHECKSUM_TRAILER_BYTES> t{};
  std::memcpy(t.data(), TAG, TAG_BYTES);
  std::memcpy(t.data() + TAG_BYTES, &crc, 8);
  return t;
}

bool FILE_CHECKSUM_HOLDS(const std::string& name, std::int64_t& data_bytes) {
  data_bytes = 0;
  const std::unique_ptr<std::FILE, file_closer> f(std::fopen(name.c_str(), "rb"));
  struct stat st {};
  if (!f || ::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const auto size = static_cast<std::int64_t>(st.st_size);
  data_bytes = size;
  const auto none = [&] {
    say("     Note: File " + name + " carries no checksum (it is of an older layout); it is checked as before.");
    return true;
  };
  const auto at_least = static_cast<std::int64_t>(CHECKSUM_TRAILER_BYTES);
  unsigned char trailer[CHECKSUM_TRAILER_BYTES];
  if (size < at_least || ::fseeko(f.get(), static_cast<off_t>(size - at_least), SEEK_SET) != 0 ||
      std::fread(trailer, 1, sizeof trailer, f.get()) != sizeof trailer)
    return none();
  if (tag_differences(trailer) > 2) return none();
  std::uint64_t saved = 0;
  std::memcpy(&saved, trailer + TAG_BYTES, 8);
  std::uint64_t crc = 0;
  std::int64_t left = size - at_least;
  bool read = ::fseeko(f.get(), 0, SEEK_SET) == 0;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  while (read && left > 0) {
    const auto ask = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
    read = std::fread(chunk.data(), 1, ask, f.get()) == ask;
    crc = CRC64(crc, chunk.data(), ask);
    left -= static_cast<std::int64_t>(ask);
  }
  // A read that fails here fails again in the reader, which reports it.
  if (!read) return true;
  if (tag_differences(trailer) == 0 && crc == saved) {
    data_bytes = size - at_least;
    return true;
  }
  say("     Error! File " + name + " is damaged: its checksum does not match its contents; nothing of it is used.");
  return false;
}

}  // namespace trelk
