// The checksum of the state files: the CRC-64 against the published check value, its growth
// write by write, and the trailer's verdict on intact files, on every byte changed and on a
// file of the older layout.
#include "base/checksum.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "support/harness.hpp"

namespace trelk::test {

namespace {

// The check value of CRC-64/XZ (the catalogue of parametrised CRC algorithms): the CRC of
// the nine characters "123456789".
constexpr std::uint64_t XZ_CHECK = 0x995DC9BBDF1939FAull;

std::string summed_file(const scratch_dir& dir, const std::string& name, const std::string& data) {
  atomic_file f;
  f.summed = true;
  const std::string path = (dir.path / name).string();
  EXPECT_TRUE(open_atomic(f, path) && write_atomic(f, data.data(), data.size()) && write_checksum_trailer(f) &&
              commit_atomic(f));
  return path;
}

// The CRC-64/XZ bit by bit, as defined: the reference of the fast paths.
std::uint64_t crc_bit_by_bit(const unsigned char* p, std::size_t n) {
  std::uint64_t c = ~std::uint64_t{0};
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
  }
  return ~c;
}

}  // namespace

// The folds of 64 bytes and the eight-byte steps give the CRC of the definition at every
// length around their thresholds, from every alignment, and split anywhere.
TEST(Checksum, Crc64OfLongDataIsThatOfTheDefinition) {
  std::vector<unsigned char> data(1000);
  std::uint64_t x = 88172645463325252ull;
  for (unsigned char& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x >> 56);
  }
  for (std::size_t from = 0; from < 8; ++from)
    for (std::size_t n = 0; n + from <= 700; ++n)
      ASSERT_EQ(CRC64(0, data.data() + from, n), crc_bit_by_bit(data.data() + from, n)) << from << " " << n;
  const std::uint64_t whole = crc_bit_by_bit(data.data(), data.size());
  for (std::size_t k = 0; k <= data.size(); k += 37)
    EXPECT_EQ(CRC64(CRC64(0, data.data(), k), data.data() + k, data.size() - k), whole) << k;
}

TEST(Checksum, Crc64MatchesThePublishedCheckValue) {
  const std::string nine = "123456789";
  EXPECT_EQ(CRC64(0, nine.data(), nine.size()), XZ_CHECK);
  EXPECT_EQ(CRC64(0, nullptr, 0), 0u);
  // Any split into two writes gives the sum of the whole, across the eight-byte steps.
  const std::string text = "a restart file is written item by item, 0123456789abcdef";
  const std::uint64_t whole = CRC64(0, text.data(), text.size());
  for (std::size_t k = 0; k <= text.size(); ++k)
    EXPECT_EQ(CRC64(CRC64(0, text.data(), k), text.data() + k, text.size() - k), whole) << "split at " << k;
}

TEST(Checksum, TrailerFindsEveryChangedByte) {
  scratch_dir dir("checksum");
  std::string data(203, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 11);
  const std::string path = summed_file(dir, "state.dat", data);
  const std::string good = dir.read("state.dat");
  ASSERT_EQ(good.size(), data.size() + CHECKSUM_TRAILER_BYTES);
  EXPECT_EQ(good.substr(0, data.size()), data);
  EXPECT_EQ(good.substr(data.size(), 8), "#!TRLSUM");

  std::int64_t bytes = -1;
  stdout_capture cap;
  EXPECT_TRUE(FILE_CHECKSUM_HOLDS(path, bytes));
  EXPECT_EQ(cap.take(), "");
  EXPECT_EQ(bytes, static_cast<std::int64_t>(data.size()));

  // A byte of the data, of the tag or of the sum itself.
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    dir.write("state.dat", bad);
    stdout_capture c;
    EXPECT_FALSE(FILE_CHECKSUM_HOLDS(path, bytes)) << "byte " << at;
    EXPECT_EQ(c.take(), "     Error! File " + path +
                            " is damaged: its checksum does not match its contents; nothing of it is used.\n")
        << "byte " << at;
  }

  // The older layout: the data alone, read whole with a note.
  dir.write("state.dat", data);
  stdout_capture c;
  EXPECT_TRUE(FILE_CHECKSUM_HOLDS(path, bytes));
  EXPECT_EQ(c.take(), "     Note: File " + path +
                          " carries no checksum (it is of an older layout); it is checked as before.\n");
  EXPECT_EQ(bytes, static_cast<std::int64_t>(data.size()));
}

}  // namespace trelk::test
