// Runs of the program killed (SIGKILL) at random moments while they save a restart file and a
// Tecplot file over and over: the files of the earlier run stay whole and load, and the
// temporaries of killed saves do not pile up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "output/restart_fixture.hpp"
#include "output/tec_reader.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

// Starts trelk in dir reading its commands from the file; its output goes to a log there.
pid_t start_trelk(const fs::path& dir, const std::string& commands) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  const int in = ::open(commands.c_str(), O_RDONLY);
  const int out = ::open("run.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) ::_exit(127);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::execl(TRELK_EXE, TRELK_EXE, static_cast<char*>(nullptr));
  ::_exit(127);
}

// The temporaries of target in dir; of one process when pid is given.
int temporaries(const fs::path& dir, const std::string& target, pid_t pid = 0) {
  const std::string stem = target + ".tmp" + (pid > 0 ? std::to_string(pid) + "_" : "");
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind(stem, 0) == 0;
  return n;
}

// The loaded base flow (levels 1 to 3 of u and v, and p).
std::vector<std::vector<double>> loaded_flow(const fs::path& file) {
  fill_random(3);
  std::int32_t status = 0;
  stdout_capture cap;
  const bool loaded = TRY_LOAD_NEW(file.string(), -1, 1.0, true, false, status);
  const std::string out = cap.take();
  EXPECT_TRUE(loaded) << out;
  const flow_fields_t& f = flow_fields;
  return {f.u[0], f.u[1], f.u[2], f.v[0], f.v[1], f.v[2], f.p};
}

// Two writes of one state agree but for round-off: separate runs of the same set-up differ in
// the last bits of a few derived values (a vorticity of 1e-13 where the flow has none).
template <typename T>
bool agree(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::abs(a[i] - b[i]) <= 1e-9 + 1e-6 * std::abs(a[i]))) return false;
  return true;
}

bool same_file(const tec_read_file& a, const tec_read_file& b) {
  bool same = a.title == b.title && a.names == b.names && a.zones.size() == b.zones.size() && a.bytes == b.bytes;
  for (std::size_t z = 0; same && z < a.zones.size(); ++z) {
    const tec_read_zone &p = a.zones[z], &q = b.zones[z];
    same = p.name == q.name && p.zone_type == q.zone_type && p.connectivity == q.connectivity &&
           p.values.size() == q.values.size();
    for (std::size_t v = 0; same && v < p.values.size(); ++v) same = agree(p.values[v], q.values[v]);
  }
  return same;
}

// The Tecplot file at p is complete (the reader throws on a short one) and agrees with ref.
bool whole_and_same(const fs::path& p, const tec_read_file& ref) {
  try {
    return same_file(read_tec_file(p), ref);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// A save and a Tecplot file written over and over, the run killed at a random moment after
// the first save began (a fixed seed; TRELK_KILL_ROUNDS sets the number of runs): the files of
// the earlier runs are whole and load every time, and no more than the one temporary of the
// killed write is left of each.
TEST(RestartKill, KilledSavesLeaveTheEarlierFilesWholeAndLoadable) {
  scratch_dir dir("restart-kill");
  const std::string mesh = mesh_rect(10, 10, 0.0, 2.0, 0.0, 1.0, {1, 2, 3, 4});
  setup_mesh(dir, mesh, 10);  // the same set-up in this process, for loading
  dir.write("once.txt", "init\nsave -f flow.dat\ntecp -f flow.plt\nexit\n");
  std::string loop = "init\n";
  for (int i = 0; i < 2000; ++i) loop += "save -f flow.dat\ntecp -f flow.plt\n";
  dir.write("loop.txt", loop + "exit\n");

  const auto run_once = [&] {
    const pid_t pid = start_trelk(dir.path, "once.txt");
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir.read("run.log");
  };
  run_once();
  const std::size_t dat_size = fs::file_size(dir.path / "flow.dat");
  ASSERT_GT(dat_size, 500000u);
  const std::vector<std::vector<double>> ref_flow = loaded_flow(dir.path / "flow.dat");
  const tec_read_file ref_plt = read_tec_file(dir.path / "flow.plt");
  ASSERT_EQ(ref_plt.names, std::vector<std::string>({"X", "Y", "U", "V", "P", "vort_z"}));

  const char* env = std::getenv("TRELK_KILL_ROUNDS");
  const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 6;
  std::mt19937 gen(541);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  int mid_write = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = start_trelk(dir.path, "loop.txt");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = false;
    while (temporaries(dir.path, "flow.dat", pid) == 0 && !ended && std::chrono::steady_clock::now() < give_up) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(ended) << dir.read("run.log");
    // Every other run is killed at once, inside that first save.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(gen)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << dir.read("run.log");
    mid_write += temporaries(dir.path, "flow.dat", pid) + temporaries(dir.path, "flow.plt", pid);

    EXPECT_EQ(fs::file_size(dir.path / "flow.dat"), dat_size);
    const std::vector<std::vector<double>> flow = loaded_flow(dir.path / "flow.dat");
    for (std::size_t c = 0; c < ref_flow.size(); ++c) EXPECT_TRUE(agree(flow[c], ref_flow[c])) << c;
    EXPECT_TRUE(whole_and_same(dir.path / "flow.plt", ref_plt));
    // Each run's first writes removed what the runs before left.
    EXPECT_LE(temporaries(dir.path, "flow.dat"), 1);
    EXPECT_LE(temporaries(dir.path, "flow.plt"), 1);
  }
  // Some kill struck while a file was being written.
  EXPECT_GE(mid_write, 1);

  // A run that ends clears the last temporaries.
  run_once();
  EXPECT_EQ(temporaries(dir.path, "flow.dat"), 0);
  EXPECT_EQ(temporaries(dir.path, "flow.plt"), 0);
}

}  // namespace trelk::test
