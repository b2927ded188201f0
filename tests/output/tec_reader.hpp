// A reader of "#!TDV102" Tecplot data files, written from the layout alone and strict about
// it: every header word, every zone marker, the connectivity range and the end of the file
// are checked, and any deviation throws with the byte position.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace trelk::test {

// Filled in two passes by read_tec_bytes: the header pass sets the name, type and counts, and the
// data pass sizes and fills the two arrays from them.
struct tec_read_zone {
  std::string name;
  std::int32_t zone_type = 0;  // 0 ordered points (nodes = IMax), 1 line segments, 3 quadrilaterals, 5 bricks
  std::int64_t nodes = 0, cells = 0;
  std::vector<std::vector<float>> values;  // per variable, nodes values
  std::vector<std::int32_t> connectivity;  // corners per cell, one-based
  // Every type not tested for gives 8, so this relies on the reader having rejected all but 0, 1,
  // 3 and 5. The 0 of an ordered zone leaves its connectivity empty.
  std::int32_t corners() const { return zone_type == 0 ? 0 : zone_type == 1 ? 2 : zone_type == 3 ? 4 : 8; }
};

struct tec_read_file {
  std::string title;
  std::vector<std::string> names;
  std::vector<tec_read_zone> zones;
  std::size_t bytes = 0;
  // Values of the variable called name in zone z; throws when there is no such variable.
  const std::vector<float>& var(const std::string& name, std::size_t z = 0) const {
    // Names and value columns share one index, and the first of equal names wins. The result
    // refers into this object, so the object must outlive it; a zone index out of range throws
    // from at().
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return zones.at(z).values.at(i);
    throw std::runtime_error("no variable " + name);
  }
  bool has(const std::string& name) const {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  }
};

namespace tec_reader_detail {

// Holds a reference, so the bytes must outlive the cursor. The position moves only past words read
// in full: a truncated word is reported at its start, a wrong value just after its word.
struct cursor {
  const std::vector<unsigned char>& b;
  std::size_t at = 0;
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("Tecplot file: " + why + " at byte " + std::to_string(at));
  }
  std::int32_t i4() {
    if (at + 4 > b.size()) fail("end of file inside an integer");
    // Shifts put the lowest byte first whatever the host's byte order: 01 00 00 00 gives 1, and FF
    // FF FF FF gives -1 once the bits are copied into the signed result.
    std::uint32_t u = static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
                      (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
    at += 4;
    std::int32_t v = 0;
    std::memcpy(&v, &u, 4);
    return v;
  }
  float r4() {
    const std::int32_t w = i4();
    float f = 0.0f;
    std::memcpy(&f, &w, 4);
    return f;
  }
  void expect_i4(std::int32_t want, const char* what) {
    const std::int32_t v = i4();
    if (v != want) fail(std::string(what) + ": " + std::to_string(v) + " instead of " + std::to_string(want));
  }
  void expect_r4(float want, const char* what) {
    const float v = r4();
    // Exact comparison suits whole-number markers such as 299, which a float holds without
    // rounding; a NaN differs from everything and fails too.
    if (v != want) fail(std::string(what) + ": " + std::to_string(v) + " instead of " + std::to_string(want));
  }
  // Each character takes a whole four-byte integer and a zero ends the string, so "X" occupies 8
  // bytes. Without a terminator, i4 throws at the end of the data.
  std::string text() {
    std::string s;
    for (;;) {
      const std::int32_t c = i4();
      if (c == 0) return s;
      if (c < 0 || c > 255) fail("character code " + std::to_string(c));
      s.push_back(static_cast<char>(c));
    }
  }
};

}  // namespace tec_reader_detail

inline tec_read_file read_tec_bytes(const std::vector<unsigned char>& bytes) {
  tec_reader_detail::cursor c{bytes};
  // The size test must come first, since the string is built from eight bytes.
  if (bytes.size() < 8 || std::string(bytes.begin(), bytes.begin() + 8) != "#!TDV102") c.fail("no #!TDV102 magic");
  c.at = 8;
  tec_read_file f;
  f.bytes = bytes.size();
  c.expect_i4(1, "byte-order word");
  f.title = c.text();
  const std::int32_t nvar = c.i4();
  if (nvar < 1 || nvar > 1000) c.fail("variable count " + std::to_string(nvar));
  for (std::int32_t v = 0; v < nvar; ++v) f.names.push_back(c.text());
  // Each 299 opens one more zone header, and 357 ends the list.
  for (;;) {
    const float marker = c.r4();
    if (marker == 357.0f) break;
    if (marker != 299.0f) c.fail("neither a zone marker nor the end of the header");
    tec_read_zone z;
    z.name = c.text();
    c.expect_i4(-1, "zone colour");
    z.zone_type = c.i4();
    if (z.zone_type != 0 && z.zone_type != 1 && z.zone_type != 3 && z.zone_type != 5)
      c.fail("zone type " + std::to_string(z.zone_type));
    for (int q = 0; q < 3; ++q) c.expect_i4(0, "layout word");
    z.nodes = c.i4();
    // An ordered zone may be empty, while the other types need at least one node.
    if (z.zone_type == 0) {
      // An ordered zone of points: IMax, then JMax and KMax of 1.
      if (z.nodes < 0) c.fail("IMax");
      c.expect_i4(1, "JMax");
      c.expect_i4(1, "KMax");
    } else {
      z.cells = c.i4();
      if (z.nodes < 1 || z.cells < 0) c.fail("node or cell count");
      for (int q = 0; q < 3; ++q) c.expect_i4(0, "reserved word");
    }
    c.expect_i4(0, "auxiliary data");
    f.zones.push_back(std::move(z));
  }
  if (f.zones.empty()) c.fail("no zone");
  // Data sections follow in the order of the zone headers, each opening with its own 299.
  for (tec_read_zone& z : f.zones) {
    c.expect_r4(299.0f, "zone marker of a data section");
    for (std::int32_t v = 0; v < nvar; ++v) c.expect_i4(1, "value format");
    c.expect_i4(0, "variable sharing");
    c.expect_i4(-1, "connectivity sharing");
    // Values lie variable by variable: all nodes of the first, then all of the second.
    z.values.assign(static_cast<std::size_t>(nvar), std::vector<float>(static_cast<std::size_t>(z.nodes)));
    for (auto& col : z.values)
      for (float& x : col) x = c.r4();
    // The 64-bit cell count keeps the product from overflowing: 32 quadrilaterals need 128
    // numbers.
    z.connectivity.resize(static_cast<std::size_t>(z.cells * z.corners()));
    for (std::int32_t& n : z.connectivity) {
      n = c.i4();
      if (n < 1 || n > z.nodes) c.fail("node number " + std::to_string(n) + " outside the zone");
    }
  }
  // Too short a file has already thrown in i4; this catches one that is too long.
  if (c.at != bytes.size()) c.fail("bytes after the last data section");
  return f;
}

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  // Stream-buffer iterators skip no whitespace, so bytes that look like blanks or newlines
  // survive.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline tec_read_file read_tec_file(const std::filesystem::path& p) { return read_tec_bytes(read_bytes(p)); }

}  // namespace trelk::test
