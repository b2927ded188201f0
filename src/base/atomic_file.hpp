// Output files written whole or not at all, and text tables that grow by whole rows. A target
// that is missing or a regular file gets its bytes in a fresh file beside it, which replaces
// it only once every write, the flush to disk and the close have succeeded; the folder is then
// synced so that the new name survives a power cut. A symbolic link is followed to the file it
// names, which is replaced in the same way, so the link holds. A device or a fifo cannot be
// replaced: it is written into, and its write errors are reported like a file's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace trelk {

enum class atomic_kind {
  replace,  // into a temporary beside dest, renamed onto it at the commit
  append,   // onto the end of an existing regular dest; cut back to its old length on failure
  through   // into dest itself (a device or a fifo)
};

struct atomic_file {
  std::string target;  // the name asked for
  std::string dest;    // the file written: target, or where its chain of links ends
  std::string temp;    // the temporary beside dest ("<dest>.tmp<pid>_<n>"), while it exists
  atomic_kind kind = atomic_kind::replace;
  std::FILE* f = nullptr;
  int err = 0;                 // errno of the first failure, 0 while all went well
  std::int64_t old_size = -1;  // append: dest's length before the first new byte
  bool pipe_blocked = false;   // through: SIGPIPE held back until the close
  bool summed = false;         // set by the writer: write_atomic keeps sum, the CRC-64 of its bytes
  std::uint64_t sum = 0;
  atomic_file() = default;
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;
  ~atomic_file();  // an uncommitted file is abandoned
};

// Opens target for writing: replacing it, or with append for adding to its end (a missing
// target is then made whole like a replaced one). False (err set) when it cannot be written:
// a folder, a read-only file, a missing folder, a loop of links, a fifo without reader. A new
// temporary is preceded by removing those that killed runs left beside dest.
bool open_atomic(atomic_file& a, const std::string& target, bool append = false);
// Appends n bytes; false once any write has failed.
bool write_atomic(atomic_file& a, const void* data, std::size_t n);
// Appends the checksum trailer (base/checksum.hpp) of the bytes written since summed was set.
bool write_checksum_trailer(atomic_file& a);
// Flushes and closes; a replacement is synced, renamed onto dest and its folder synced. On
// any failure a temporary is removed and appended bytes cut off, so a regular dest is as it
// was, and false is returned with err set.
bool commit_atomic(atomic_file& a);
// Gives up: closes, removes the temporary and cuts off appended bytes.
void abandon_atomic(atomic_file& a);
// The whole of bytes into name, replacing it; false (err set) on any failure.
bool write_whole_file(const std::string& name, std::string_view bytes, int& err);

// A text table of rows: appended to when it exists, otherwise created with its header line.
// The first failure is remembered; the caller reports it after commit_table.
struct table_file {
  std::string name;
  atomic_file file;
  bool is_new = false;
  bool ok = false;
};
bool open_table(table_file& t, const std::string& name, const std::string& header);
void table_text(table_file& t, std::string_view text);  // without an end of line
void table_line(table_file& t, std::string_view line);  // the line and its end
// Closes the table; false when any step failed (the table is then as it was before).
bool commit_table(table_file& t);
// The same, and when it fails prints "Error: could not write to file ...", the line of every
// command whose table could not be written.
bool close_table(table_file& t);

}  // namespace trelk
