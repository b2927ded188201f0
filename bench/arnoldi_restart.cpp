// The Arnoldi restart file of a state vector of 10^6 entries and 20 Arnoldi vectors (0.19 GB):
// SAVE_ARNOLDI (through its temporary file, synced, renamed) and LOAD_ARNOLDI beside a plain
// write of the same bytes (one buffer, synced, and unsynced for reference) and a plain read,
// then the check of its checksum alone and the CRC-64 of as many bytes in memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/checksum.hpp"
#include "channel_case.hpp"
#include "single_thread_main.hpp"
#include "stability/arnoldi/arnoldi_restart.hpp"

namespace {

using namespace trelk;
namespace fs = std::filesystem;

constexpr std::int32_t nev = 4, ncv = 20, n = 1000000;
const fs::path work_dir = fs::temp_directory_path() / "trelk-bench-arnoldi";
const std::string prefix = (work_dir / "bench_").string();

std::int64_t file_bytes() { return arnoldi_restart_bytes(nev, ncv, n); }

void set_up() {
  fs::create_directories(work_dir);
  if (arnoldi_state.n == n) return;
  ALLOCATE_ARNOLDI_STATE(nev, ncv, n);
  for (auto* x : {&arnoldi_state.resid, &arnoldi_state.workd, &arnoldi_state.v})
    for (std::size_t i = 0; i < x->size(); ++i) (*x)[i] = 1.0 / static_cast<double>(i + 1);
  bench::quiet q;
  SAVE_ARNOLDI(prefix, nev, ncv);
}

void bytes_per_iteration(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file_bytes());
}

void BM_SaveArnoldi(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    bench::quiet q;
    SAVE_ARNOLDI(prefix, nev, ncv);
  }
  bytes_per_iteration(state);
}
BENCHMARK(BM_SaveArnoldi)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes from one buffer in one write; synced as the restart file is, or not.
void plain_write(benchmark::State& state, bool sync) {
  set_up();
  const std::vector<char> buffer(static_cast<std::size_t>(file_bytes()), 'x');
  const std::string name = (work_dir / "plain.dat").string();
  for (auto _ : state) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size() || std::fflush(f) != 0 ||
        (sync && ::fsync(::fileno(f)) != 0))
      state.SkipWithError("plain write failed");
    if (f != nullptr) std::fclose(f);
  }
  bytes_per_iteration(state);
}
void BM_PlainWriteSynced(benchmark::State& state) { plain_write(state, true); }
void BM_PlainWriteUnsynced(benchmark::State& state) { plain_write(state, false); }
BENCHMARK(BM_PlainWriteSynced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteUnsynced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadArnoldi(benchmark::State& state) {
  set_up();
  for (auto _ : state) {
    bench::quiet q;
    LOAD_ARNOLDI(prefix, nev, ncv);
  }
  if (arnoldi_state.n != n || arnoldi_state.v.size() != static_cast<std::size_t>(n) * ncv)
    state.SkipWithError("load failed");
  bytes_per_iteration(state);
}
BENCHMARK(BM_LoadArnoldi)->Unit(benchmark::kMillisecond)->UseRealTime();

// The restart file's bytes in one read into a buffer made once.
void BM_PlainRead(benchmark::State& state) {
  set_up();
  std::vector<char> buffer(static_cast<std::size_t>(file_bytes()));
  const std::string name = arnoldi_restart_name(prefix);
  for (auto _ : state) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr || std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size())
      state.SkipWithError("plain read failed");
    if (f != nullptr) std::fclose(f);
  }
  bytes_per_iteration(state);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The load's check of the file's checksum alone (a read through), and the CRC-64 of the same
// bytes in memory: the share of the load that the check takes, and of that the sum's.
void BM_ChecksumOfFile(benchmark::State& state) {
  set_up();
  const std::string name = arnoldi_restart_name(prefix);
  std::int64_t data = 0;
  for (auto _ : state)
    if (!FILE_CHECKSUM_HOLDS(name, data)) state.SkipWithError("checksum failed");
  if (data != file_bytes()) state.SkipWithError("no checksum trailer");
  bytes_per_iteration(state);
}
BENCHMARK(BM_ChecksumOfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc64InMemory(benchmark::State& state) {
  const std::vector<char> buffer(static_cast<std::size_t>(file_bytes()), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(CRC64(0, buffer.data(), buffer.size()));
  bytes_per_iteration(state);
}
BENCHMARK(BM_Crc64InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int status = trelk::bench::run_benchmarks(argc, argv);
  std::error_code ec;
  fs::remove_all(work_dir, ec);
  return status;
}
