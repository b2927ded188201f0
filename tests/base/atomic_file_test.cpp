// The writer of whole files and tables: what each kind of target becomes (regular files, links,
// devices, fifos, folders), failures that leave the target as it was, and the temporaries of
// killed saves.
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support/harness.hpp"

namespace trelk {
namespace {

namespace fs = std::filesystem;

bool write_all(const std::string& name, const std::string& bytes, bool append, int& err) {
  atomic_file a;
  const bool ok = open_atomic(a, name, append) && write_atomic(a, bytes.data(), bytes.size()) && commit_atomic(a);
  err = a.err;
  return ok;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
  return names;
}

// A pid that no process holds: a child's, once it has been reaped.
pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

bool sigpipe_held() {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

// Files and links in both modes: a file is replaced (keeping its permissions) or appended to;
// a link keeps pointing where it pointed and the file it names gets the bytes; nothing else
// is left in the folder.
TEST(AtomicFile, FilesAreReplacedAndLinksHold) {
  test::scratch_dir dir("atomic-links");
  fs::create_directories(dir.path / "sub");
  dir.write("a", "old");
  fs::permissions(dir.path / "a", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  dir.write("sub/t", "old");
  fs::create_symlink("sub/t", dir.path / "rel");
  fs::create_symlink(dir.path / "rel", dir.path / "chain");
  fs::create_symlink("sub/u", dir.path / "dangling");
  const std::set<std::string> before = entries(dir.path);
  const auto p = [&](const char* n) { return (dir.path / n).string(); };
  int err = 0;

  ASSERT_TRUE(write_all(p("a"), "new", false, err)) << err;
  EXPECT_EQ(dir.read("a"), "new");
  EXPECT_EQ(fs::status(dir.path / "a").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_all(p("a"), "+row", true, err));
  EXPECT_EQ(dir.read("a"), "new+row");

  struct link_case {
    const char* link;
    const char* target;
    bool append;
    const char* expect;
  };
  for (const link_case& c : {link_case{"rel", "sub/t", false, "via rel"}, link_case{"chain", "sub/t", true, "via rel+"},
                             link_case{"dangling", "sub/u", false, "made"}}) {
    SCOPED_TRACE(c.link);
    const fs::path link_text = fs::read_symlink(dir.path / c.link);
    const std::string bytes = c.append ? "+" : c.expect;
    ASSERT_TRUE(write_all(p(c.link), bytes, c.append, err)) << err;
    EXPECT_TRUE(fs::is_symlink(dir.path / c.link));
    EXPECT_EQ(fs::read_symlink(dir.path / c.link), link_text);
    EXPECT_EQ(dir.read(c.target), c.expect);
  }
  std::set<std::string> after = before;
  after.insert("sub/u");
  EXPECT_EQ(entries(dir.path), after);
}

// A device node (made in the scratch folder where the system allows it, the system's own
// otherwise) and a fifo are written into: they stay what they were, a full device reports
// ENOSPC, a fifo without reader is refused at once, a reader that goes away gives EPIPE and
// the process lives on.
TEST(AtomicFile, DevicesAndFifosAreWrittenIntoNeverReplaced) {
  test::scratch_dir dir("atomic-devices");
  std::string null_dev = "/dev/null", full_dev = "/dev/full";
  if (::mknod((dir.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
      ::mknod((dir.path / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    null_dev = (dir.path / "null").string();
    full_dev = (dir.path / "full").string();
  }
  struct stat st {};
  if (::stat(full_dev.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no full device";
  const std::string big(200000, 'x');
  int err = 0;
  for (const bool append : {false, true}) {
    EXPECT_TRUE(write_all(null_dev, big, append, err)) << err;
    EXPECT_FALSE(write_all(full_dev, big, append, err));
    EXPECT_EQ(err, ENOSPC);
    EXPECT_FALSE(write_all(full_dev, "short", append, err));  // fails only at the flush
    EXPECT_EQ(err, ENOSPC);
    for (const std::string& d : {null_dev, full_dev}) {
      ASSERT_EQ(::stat(d.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << d;
    }
  }
  table_file t;
  EXPECT_TRUE(open_table(t, full_dev, "header"));
  EXPECT_FALSE(t.is_new);
  table_line(t, "row");
  EXPECT_FALSE(commit_table(t));

  const std::string fifo = (dir.path / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  atomic_file a;
  EXPECT_FALSE(open_atomic(a, fifo));
  EXPECT_EQ(a.err, ENXIO);

  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_all(fifo, "through the fifo", false, err)) << err;
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 16);
  EXPECT_EQ(std::string(got), "through the fifo");
  ::close(reader);

  reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(open_atomic(a, fifo));
  EXPECT_TRUE(sigpipe_held());
  ::close(reader);
  write_atomic(a, big.data(), big.size());
  EXPECT_FALSE(commit_atomic(a));
  EXPECT_EQ(a.err, EPIPE);
  EXPECT_FALSE(sigpipe_held());
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir.path).size(), null_dev == "/dev/null" ? 1u : 3u);
}

// Targets that cannot be written are refused at the opening and stay as they were: a folder,
// a missing folder, a loop of links, a read-only file (root may write it).
TEST(AtomicFile, RefusesWhatCannotBeWritten) {
  test::scratch_dir dir("atomic-refused");
  fs::create_directories(dir.path / "folder");
  fs::create_symlink("loop2", dir.path / "loop1");
  fs::create_symlink("loop1", dir.path / "loop2");
  dir.write("ro", "kept");
  fs::permissions(dir.path / "ro", fs::perms::owner_read);
  const std::set<std::string> before = entries(dir.path);
  struct refusal {
    const char* name;
    int err;
  };
  for (const refusal& r : {refusal{"folder", EISDIR}, refusal{"none/f", ENOENT}, refusal{"loop1", ELOOP},
                           refusal{"ro", EACCES}}) {
    if (r.err == EACCES && ::geteuid() == 0) continue;
    for (const bool append : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (append ? " append" : ""));
      atomic_file a;
      EXPECT_FALSE(open_atomic(a, (dir.path / r.name).string(), append));
      EXPECT_EQ(a.err, r.err);
      EXPECT_FALSE(commit_atomic(a));
    }
  }
  EXPECT_EQ(entries(dir.path), before);
  EXPECT_EQ(dir.read("ro"), "kept");
}

// A write that fails part way (the file-size limit stands in for a full disk): a replaced file
// keeps its old bytes, a table its old rows (the part of a row already written is cut off
// again), a new table is not made; no temporary is left.
TEST(AtomicFile, FailuresLeaveTheFileAsItWas) {
  test::scratch_dir dir("atomic-fail");
  const std::string old_rows = "header\nrow 1\nrow 2\n";
  dir.write("table", old_rows);
  dir.write("whole", std::string(500, 'w'));
  const std::set<std::string> before = entries(dir.path);

  int whole_err = 0;
  bool whole = false, opened = false, appended = false, made = false;
  table_file t, fresh;
  {
    test::file_size_limit limit(600);
    whole = write_all((dir.path / "whole").string(), std::string(5000, 'n'), false, whole_err);
    opened = open_table(t, (dir.path / "table").string(), "header");
    for (int i = 0; i < 100; ++i) table_line(t, "a row of a table that grows beyond the limit");
    appended = commit_table(t);
    open_table(fresh, (dir.path / "fresh").string(), "header");
    table_line(fresh, std::string(5000, 'r'));
    made = commit_table(fresh);
  }

  EXPECT_FALSE(whole);
  EXPECT_EQ(whole_err, EFBIG);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(t.is_new);
  EXPECT_FALSE(appended);
  EXPECT_EQ(t.file.err, EFBIG);
  EXPECT_TRUE(fresh.is_new);
  EXPECT_FALSE(made);
  EXPECT_EQ(dir.read("whole"), std::string(500, 'w'));
  EXPECT_EQ(dir.read("table"), old_rows);
  EXPECT_EQ(entries(dir.path), before);

  // The same table takes rows again once there is room.
  ASSERT_TRUE(open_table(t, (dir.path / "table").string(), "header"));
  table_line(t, "row 3");
  ASSERT_TRUE(commit_table(t));
  EXPECT_EQ(dir.read("table"), old_rows + "row 3\n");
}

// The next write of a target removes the temporaries that killed saves of that target left,
// beside the file its link names; a live process's, its own, another target's and names of
// another shape stay.
TEST(AtomicFile, TemporariesOfKilledSavesAreRemoved) {
  test::scratch_dir dir("atomic-stale");
  fs::create_directories(dir.path / "data");
  fs::create_symlink("data/r.dat", dir.path / "link");
  const std::string dead = std::to_string(dead_pid()), dead2 = std::to_string(dead_pid());
  const std::string live = std::to_string(::getppid()), own = std::to_string(::getpid());
  for (const std::string& n : {"data/r.dat.tmp" + dead + "_0", "data/r.dat.tmp" + dead2 + "_17"})
    dir.write(n, std::string(1000, 's'));
  const std::set<std::string> kept = {"data/r.dat.tmp" + live + "_3", "data/r.dat.tmp" + own + "_99999",
                                      "data/q.dat.tmp" + dead + "_0",  "data/r.dat.tmp" + dead + "_x",
                                      "data/r.dat.tmp" + dead,         "data/r.dat.tmp_" + dead,
                                      "data/r.dat.tmp" + dead + "_0x", "data/r.dat.tmp" + dead + "_"};
  for (const std::string& n : kept) dir.write(n, "k");
  fs::create_directories(dir.path / ("data/r.dat.tmp" + dead2 + "_5"));  // not a file
  int err = 0;
  ASSERT_TRUE(write_all((dir.path / "link").string(), "saved", false, err)) << err;
  std::set<std::string> expect = kept;
  expect.insert({"data", "link", "data/r.dat", "data/r.dat.tmp" + dead2 + "_5"});
  EXPECT_EQ(entries(dir.path), expect);
  EXPECT_EQ(dir.read("data/r.dat"), "saved");
}

}  // namespace
}  // namespace trelk
