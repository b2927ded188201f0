/*
 * Collects rows of numbers in memory and turns them into table lines later. All buffers lie one
 * after the other in a single data vector, and parallel vectors hold each one's capacity, row
 * length, fill count, table name and last command. Adding a record first checks it, then creates
 * the buffer if needed, stores the row and reports when the buffer is full, at which point the
 * caller writes it out before adding more. The final flush opens the tables itself and writes the
 * rows still pending.
 */
#include "base/outbuf.hpp"

#include <algorithm>
#include <exception>

#include "base/console.hpp"
#include "base/format.hpp"

namespace trelk {

outbuf_store_t outbuf_store;

namespace {

outbuf_store_t& S = outbuf_store;

// Buffer numbers start at 1 and the vectors at 0; k must be at least 1, or the subtraction wraps
// to a huge index.
std::size_t ix(std::int32_t k) { return static_cast<std::size_t>(k - 1); }

bool write_records(table_file& unit, std::int32_t k, std::int32_t nrecs) {
  const std::size_t b = ix(k);
  std::string line;
  for (std::int32_t j = 0; j < nrecs; ++j) {
    line.clear();
    // Offset of row j: for a buffer that starts at 30 with rows of 4 values, row 2 begins at 38.
    const std::int64_t first = S.outbuf_start[b] + static_cast<std::int64_t>(j) * S.outbuf_nvals[b];
    for (std::int32_t v = 0; v < S.outbuf_nvals[b]; ++v)
      line += fmt_g(S.outbuf_data[static_cast<std::size_t>(first + v)], 25, 15, 4);
    table_line(unit, line);
  }
  return unit.ok;
}

}  // namespace

// Only looks and prints, so it can be called ahead of a run to test a buffer. For an existing
// buffer nrecs is not compared: the capacity given at its creation stays in force.
bool OUTBUF_CHECK_RECORD(std::int32_t k, std::int32_t nrecs, std::size_t nvals, const std::string& file) {
  if (k < 1 || k > S.n_outbufs + 1) {
    say("");
    say("    ##### ERROR: requested output buffer number " + fmt_i(k) + " must follow the previous buffer numbered " +
        fmt_i(S.n_outbufs) + " #####");
    say("                 Check macro commands to ensure a sequential establishment of output buffers.");
    say("");
    return false;
  }
  if (k == S.n_outbufs + 1) {
    if (nrecs < 1) {
      say("    ##### ERROR: output buffer " + fmt_i(k) + " needs a capacity of at least 1 record #####");
      return false;
    }
    // A buffer is memory held for the whole run: refuse one beyond 2 GiB of values.
    if (static_cast<double>(nrecs) * static_cast<double>(nvals) > static_cast<double>(1LL << 28)) {
      say("    ##### ERROR: output buffer " + fmt_i(k) + " of " + fmt_i(nrecs) + " records of " +
          fmt_i(static_cast<std::int64_t>(nvals)) + " values is too large #####");
      return false;
    }
    // Buffers without a table name are exempt, so several of them may exist side by side.
    for (std::int32_t b = 1; b <= S.n_outbufs; ++b)
      if (!file.empty() && S.outbuf_file[ix(b)] == file) {
        say("    ##### ERROR: output buffer " + fmt_i(b) + " already collects the rows of \"" + file +
            "\"; one file takes one buffer #####");
        return false;
      }
    return true;
  }
  if (static_cast<std::size_t>(S.outbuf_nvals[ix(k)]) != nvals) {
    say("    ##### ERROR: output buffer " + fmt_i(k) + " holds rows of " + fmt_i(S.outbuf_nvals[ix(k)]) +
        " values, not " + fmt_i(static_cast<std::int64_t>(nvals)) + " #####");
    return false;
  }
  if (S.outbuf_file[ix(k)] != file) {
    say("    ##### ERROR: output buffer " + fmt_i(k) + " collects the rows of \"" + S.outbuf_file[ix(k)] +
        "\", not of \"" + file + "\" #####");
    return false;
  }
  return true;
}

bool OUTBUF_ADD_RECORD(std::int32_t k, std::int32_t nrecs, std::span<const double> values, bool& is_full,
                       const std::string& file, const std::string& header) {
  is_full = false;
  if (!OUTBUF_CHECK_RECORD(k, nrecs, values.size(), file)) return false;
  if (k == S.n_outbufs + 1) {
    // A new buffer begins where the previous one ends: after a first buffer of 10 records of 3
    // values, the second starts at 30. Capacities and row lengths never change afterwards, so
    // earlier offsets stay valid when the data vector grows.
    const std::int64_t start =
        (k == 1) ? 0 : S.outbuf_start[ix(k - 1)] + static_cast<std::int64_t>(S.outbuf_nvals[ix(k - 1)]) * S.outbuf_nrecs[ix(k - 1)];
    S.n_outbufs = k;
    S.outbuf_nvals.push_back(static_cast<std::int32_t>(values.size()));
    S.outbuf_nrecs.push_back(nrecs);
    S.outbuf_filled.push_back(0);
    S.outbuf_start.push_back(start);
    S.outbuf_file.push_back(file);
    S.outbuf_header.push_back(header);
    S.outbuf_written.push_back(false);
    S.outbuf_source.emplace_back();
    S.outbuf_data.resize(static_cast<std::size_t>(start + static_cast<std::int64_t>(values.size()) * nrecs), 0.0);
  }
  const std::size_t b = ix(k);
  const std::int64_t size = static_cast<std::int64_t>(S.outbuf_nvals[b]) * S.outbuf_nrecs[b];
  // A full buffer is restarted only when the next record arrives, which leaves its rows in place
  // for the caller to write after is_full. With a capacity of 3, the fourth record lands in row 0
  // and the fill count becomes 1.
  if (S.outbuf_filled[b] == S.outbuf_nrecs[b]) {
    // Written out since it filled: start again from the first record.
    std::fill(S.outbuf_data.begin() + S.outbuf_start[b], S.outbuf_data.begin() + S.outbuf_start[b] + size, 0.0);
    S.outbuf_filled[b] = 0;
  }
  const std::int64_t at = S.outbuf_start[b] + static_cast<std::int64_t>(S.outbuf_filled[b]) * S.outbuf_nvals[b];
  std::copy(values.begin(), values.end(), S.outbuf_data.begin() + at);
  S.outbuf_filled[b] += 1;
  // The new row is not in the table yet, so the buffer counts as pending again even if it was
  // written before.
  S.outbuf_written[b] = false;
  // Assigned in place: the texts keep their storage from one record to the next.
  command_in_input& source = S.outbuf_source[b];
  // Outside a command both texts are emptied, so that a failed write at the end is not put down to
  // the command of an earlier record.
  if (run_outcome.in_command) {
    source.where = run_outcome.current.where;
    source.text = run_outcome.current.text;
  } else {
    source.where.clear();
    source.text.clear();
  }
  is_full = (S.outbuf_filled[b] == S.outbuf_nrecs[b]);
  return true;
}

// Writes the whole capacity, not the fill count, so it is meant for a buffer just reported full;
// rows not yet filled would go out as zeros.
bool OUTBUF_WRITE_BUFFER(table_file& unit, std::int32_t k) {
  if (k < 1 || k > S.n_outbufs) return false;
  const bool ok = write_records(unit, k, S.outbuf_nrecs[ix(k)]);
  if (ok) S.outbuf_written[ix(k)] = true;
  return ok;
}

void OUTBUF_FLUSH_PENDING() {
  for (std::int32_t k = 1; k <= S.n_outbufs; ++k) {
    const std::size_t b = ix(k);
    // Skips buffers already written, those without a row and those without a table name, for which
    // there is nothing to open.
    if (S.outbuf_written[b] || S.outbuf_filled[b] == 0 || S.outbuf_file[b].empty()) continue;
    bool written = false;
    // The handler sits inside the loop, so a failure with one table does not keep the later
    // buffers from being written. An exception leaves written false and takes the same path as a
    // failed commit.
    try {
      table_file t;
      open_table(t, S.outbuf_file[b], S.outbuf_header[b]);
      // Here the fill count is the limit: a buffer of 100 records holding 7 adds 7 lines.
      write_records(t, k, S.outbuf_filled[b]);
      written = commit_table(t);
    } catch (const std::exception&) {
      // Memory or the file system gave out: as a write that failed.
    }
    if (!written) {
      say("   Error: could not write the last buffered rows to \"" + S.outbuf_file[b] + "\"");
      NOT_CARRIED_OUT_AT(S.outbuf_source[b].where, S.outbuf_source[b].text, not_carried_out::file_not_written);
      continue;
    }
    S.outbuf_written[b] = true;
  }
}

}  // namespace trelk
