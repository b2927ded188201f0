// Numbered output buffers: rows of a sampling run are collected in memory and written
// to their file only when a buffer is full, or when the run ends.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/run_outcome.hpp"

namespace trelk {

struct outbuf_store_t {
  std::int32_t n_outbufs = 0;
  std::vector<std::int32_t> outbuf_nrecs, outbuf_nvals, outbuf_filled;
  std::vector<std::int64_t> outbuf_start;  // zero-based offset of each buffer in outbuf_data
  std::vector<double> outbuf_data;
  std::vector<std::string> outbuf_file;    // the table each buffer is written to
  std::vector<std::string> outbuf_header;  // its header line, for a table that does not exist yet
  std::vector<bool> outbuf_written;        // the buffer's current records are in its file
  // The command that added the buffer's last record: a write at the end of the run that fails
  // is counted as its failure.
  std::vector<command_in_input> outbuf_source;
};
extern outbuf_store_t outbuf_store;

// Checks that a record of nvals values for the table `file` can go into buffer k: k at most
// one past the last buffer; for a new buffer a capacity of at least 1 and a table that no
// other buffer writes; for an existing one the same table and row length. Prints the error
// and returns false otherwise.
bool OUTBUF_CHECK_RECORD(std::int32_t k, std::int32_t nrecs, std::size_t nvals, const std::string& file);
// Appends a record to buffer k, creating it when k is one past the last; is_full is set when
// this record fills the buffer, and the caller then writes it out. A refused record (see
// OUTBUF_CHECK_RECORD) returns false and leaves the store unchanged.
bool OUTBUF_ADD_RECORD(std::int32_t k, std::int32_t nrecs, std::span<const double> values, bool& is_full,
                       const std::string& file = {}, const std::string& header = {});
// Writes all records of buffer k to the open table unit, one line each of G25.15E4 fields;
// false when the write fails.
bool OUTBUF_WRITE_BUFFER(table_file& unit, std::int32_t k);
// At the end of the run: appends the records of every buffer that has not been written out
// since it last started filling to its table, so that no sampled row is lost. A table that
// cannot be written is said, and counted as not written by the command of its last record.
void OUTBUF_FLUSH_PENDING();

}  // namespace trelk
