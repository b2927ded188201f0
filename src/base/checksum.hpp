// The checksum of the restart and state files an analysis or a run resumes from: after the
// data a trailer of 16 bytes, the tag "#!TRLSUM" and the CRC-64 of every byte before it (the
// ECMA-182 polynomial, reflected, as xz computes it), so that a value changed anywhere is
// found before anything of the file is used. Files of the older layouts end without one.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trelk {

constexpr std::size_t CHECKSUM_TRAILER_BYTES = 16;

// The CRC-64 of bytes that follow bytes of CRC crc: 0 to start, and a file's CRC grows
// write by write.
std::uint64_t CRC64(std::uint64_t crc, const void* data, std::size_t n);

// The trailer that ends a file whose bytes before it have CRC crc.
std::array<unsigned char, CHECKSUM_TRAILER_BYTES> checksum_trailer(std::uint64_t crc);

// Reads the regular file name through and compares its trailer with its contents. A file
// without a trailer passes with the note that it carries none, a file whose contents do not
// match is reported as damaged (false); data_bytes is then the length before the trailer
// (the whole length without one). A file that cannot be read passes: its reader says why.
bool FILE_CHECKSUM_HOLDS(const std::string& name, std::int64_t& data_bytes);

}  // namespace trelk
