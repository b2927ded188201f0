#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli_session.hpp"
#include "output/restart_fixture.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A reader of the bytes of a restart file, item by item.
struct cursor {
  const std::string& b;
  std::size_t at = 0;
  std::int32_t i32() {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
  }
  double f64() {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    at += 8;
    return v;
  }
};

// The elemental form of a global vector, as the writer stores it.
std::vector<double> elemental(const std::vector<double>& v, const var_map& vm) {
  std::vector<double> e(vm.gmap.size());
  for (std::size_t j = 0; j < e.size(); ++j) e[j] = v[static_cast<std::size_t>(vm.gmap[j] - 1)];
  return e;
}

// The (WhichVar, VarType, level) of every field record of a file.
std::vector<std::array<int, 3>> field_records(const std::string& b) {
  cursor c{b, 10};
  const int n = c.i32();
  std::vector<std::array<int, 3>> r;
  for (int i = 0; i < n; ++i) {
    if (c.i32() == 0) {
      c.at += c.i32() <= 2 ? 8 : 4;
      continue;
    }
    const int which = c.i32(), type = c.i32(), level = c.i32();
    c.i32();
    const int count = c.i32();
    r.push_back({which, type, level});
    c.at += static_cast<std::size_t>(count) * (type == 2 ? 16 : 8);
  }
  return r;
}

std::string path_in(const scratch_dir& d, const std::string& name) { return (d.path / name).string(); }

std::string save_quiet(const std::string& name, bool numbered = false, bool coords = false, bool* ok = nullptr) {
  stdout_capture cap;
  const bool r = TRY_SAVE_NEW(name, numbered, 0, coords);
  if (ok) *ok = r;
  return cap.take();
}

std::string load_quiet(const std::string& name, bool replace = true, double scale = 1.0, bool* ok = nullptr,
                       std::int32_t field = -1) {
  stdout_capture cap;
  std::int32_t status = 0;
  const bool r = TRY_LOAD_NEW(name, field, scale, replace, false, status);
  if (ok) *ok = r;
  return cap.take();
}

}  // namespace

// One element of N = 2, no w and no scalar: 98 header bytes and seven field records of
// 24 + 4*8 bytes, in the order p, u at levels 3, 2, 1, v at levels 3, 2, 1.
TEST(RestartWriter, WorkedLayoutOf490Bytes) {
  scratch_dir dir("restart-layout");
  setup_rect(dir, 1, 1, 2);
  fill_random(7);
  stepping_state.t = 0.75;
  run_settings.dt = 0.002;
  run_settings.RKV = 250.0;
  const std::string file = path_in(dir, "ff_out.dat");
  bool ok = false;
  const std::string out = save_quiet(file, false, false, &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "     Computation contains variables u, v, p.\n");
  const std::string b = read_bytes(file);
  ASSERT_EQ(b.size(), 490u);
  EXPECT_EQ(b.substr(0, 10), "#!TRELK002");
  cursor c{b, 10};
  EXPECT_EQ(c.i32(), 13);
  const double reals[3] = {0.75, 0.002, 250.0};
  for (int id = 0; id < 3; ++id) {
    EXPECT_EQ(c.i32(), 0);
    EXPECT_EQ(c.i32(), id);
    EXPECT_EQ(c.f64(), reals[id]);
  }
  const int ints[3] = {1, 2, 1};
  for (int id = 3; id < 6; ++id) {
    EXPECT_EQ(c.i32(), 0);
    EXPECT_EQ(c.i32(), id);
    EXPECT_EQ(c.i32(), ints[id - 3]);
  }
  ASSERT_EQ(c.at, 98u);
  struct expect {
    int which, level;
    const std::vector<double>* v;
    const var_map* vm;
  };
  const var_numbering_t& vn = var_numbering;
  const flow_fields_t& f = flow_fields;
  const expect records[7] = {{3, 3, &f.p, &vn.p},    {0, 3, &f.u[0], &vn.u}, {0, 2, &f.u[1], &vn.u},
                             {0, 1, &f.u[2], &vn.u}, {1, 3, &f.v[0], &vn.v}, {1, 2, &f.v[1], &vn.v},
                             {1, 1, &f.v[2], &vn.v}};
  for (const expect& r : records) {
    EXPECT_EQ(c.i32(), 1);
    EXPECT_EQ(c.i32(), r.which);
    EXPECT_EQ(c.i32(), 0);
    EXPECT_EQ(c.i32(), r.level);
    EXPECT_EQ(c.i32(), 1);
    EXPECT_EQ(c.i32(), 4);
    for (double x : elemental(*r.v, *r.vm)) EXPECT_EQ(c.f64(), x);
  }
  EXPECT_EQ(c.at, 490u);

  // With coordinates: x and y follow, 15 records.
  save_quiet(file, false, true, &ok);
  ASSERT_TRUE(ok);
  const std::string m = read_bytes(file);
  ASSERT_EQ(m.size(), 490u + 2 * 56u);
  EXPECT_EQ(cursor({m, 10}).i32(), 15);
  cursor x{m, 490};
  EXPECT_EQ(x.i32(), 1);
  EXPECT_EQ(x.i32(), 5);
  x.at += 16;
  for (int l = 0; l < 4; ++l) EXPECT_EQ(x.f64(), geometry.node_x[static_cast<std::size_t>(l)]);
  std::printf("restart file of one N = 2 element: %zu bytes, with coordinates %zu\n", b.size(), m.size());
}

// The scalar's three records come first, w's three last; a hexahedral base flow has w
// without isWvel and adds z with the coordinates.
TEST(RestartWriter, RecordOrderWithScalarAndW) {
  scratch_dir dir("restart-order");
  setup_rect(dir, 2, 1, 3, "btag 1 s 1\n");
  ASSERT_TRUE(model_switches.isScalar);
  model_switches.isWvel = true;
  fill_random(3);
  const std::string file = path_in(dir, "f.dat");
  bool ok = false;
  EXPECT_EQ(save_quiet(file, false, false, &ok), "     Computation contains variables u, v, w, p, s.\n");
  ASSERT_TRUE(ok);
  const std::vector<std::array<int, 3>> expected = {{4, 0, 3}, {4, 0, 2}, {4, 0, 1}, {3, 0, 3}, {0, 0, 3},
                                                    {0, 0, 2}, {0, 0, 1}, {1, 0, 3}, {1, 0, 2}, {1, 0, 1},
                                                    {2, 0, 3}, {2, 0, 2}, {2, 0, 1}};
  const std::string b = read_bytes(file);
  EXPECT_EQ(field_records(b), expected);
  EXPECT_EQ(cursor({b, 10}).i32(), 19);

  scratch_dir box("restart-order-3d");
  const setup_run r = run_setup(box, "mesh_file b.msh\ngvar_n 2\n", "b.msh",
                                mesh_box(1, 1, 2, {0, 1, 0, 1, 0, 2}, {1, 1, 1, 1, 1, 1}));
  ASSERT_FALSE(r.stopped) << r.output;
  fill_random(4);
  const std::string f3 = path_in(box, "f3.dat");
  EXPECT_EQ(save_quiet(f3, false, true, &ok), "     Computation contains variables u, v, w, p.\n");
  ASSERT_TRUE(ok);
  const auto rec = field_records(read_bytes(f3));
  ASSERT_EQ(rec.size(), 13u);
  EXPECT_EQ(rec[7], (std::array<int, 3>{2, 0, 3}));
  EXPECT_EQ(rec[12], (std::array<int, 3>{7, 0, 3}));
  EXPECT_EQ(read_bytes(f3).size(), 98u + 13u * (24u + 16u * 8u));
}

// Save, spoil, load: every stored level comes back bit for bit, the fourth level is left
// alone, t and dt come from the file; add and scale act on every value.
TEST(RestartReader, RoundTripIsBitForBit) {
  scratch_dir dir("restart-roundtrip");
  setup_rect(dir, 3, 2, 4, "btag 1 s 1\n");
  model_switches.isWvel = true;
  fill_random(11);
  stepping_state.t = 1.0 / 3.0;
  run_settings.dt = 0.1 / 7.0;
  const flow_snapshot saved = take_snapshot();
  const std::string file = path_in(dir, "rt.dat");
  bool ok = false;
  save_quiet(file, false, true, &ok);
  ASSERT_TRUE(ok);

  fill_random(12);
  const flow_snapshot spoiled = take_snapshot();
  stepping_state.t = 9.0;
  run_settings.dt = 0.5;
  const std::string out = load_quiet(file, true, 1.0, &ok);
  ASSERT_TRUE(ok) << out;
  const flow_fields_t& f = flow_fields;
  for (std::size_t l = 0; l < 3; ++l) {
    EXPECT_TRUE(same_bits(f.u[l], saved.f.u[l])) << l;
    EXPECT_TRUE(same_bits(f.v[l], saved.f.v[l])) << l;
    EXPECT_TRUE(same_bits(f.w[l], saved.f.w[l])) << l;
    EXPECT_TRUE(same_bits(f.s[l], saved.f.s[l])) << l;
  }
  EXPECT_TRUE(same_bits(f.p, saved.f.p));
  EXPECT_TRUE(same_bits(f.u[3], spoiled.f.u[3]));
  EXPECT_TRUE(same_bits(f.s[3], spoiled.f.s[3]));
  EXPECT_EQ(stepping_state.t, 1.0 / 3.0);
  EXPECT_EQ(run_settings.dt, 0.1 / 7.0);
  EXPECT_TRUE(base_scalar_loaded);
  EXPECT_TRUE(has(out, "       Field 1 (parameter): Setting time t = 0.333333333333333\n"));
  EXPECT_TRUE(has(out, "       Field 2 (parameter): Setting time step dt = 0.142857142857143E-01\n"));
  EXPECT_TRUE(has(out, "       Field 3 (parameter): Skipping RKV\n"));
  EXPECT_TRUE(has(out, "     Pass 1 - Checking data fields       Loaded x-coordinate vector of size 96\n\n"));

  // Adding the same file doubles every value (exactly); t and dt stay.
  stepping_state.t = 5.0;
  const std::string add = load_quiet(file, false, 1.0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(has(add, "       Field 1 (parameter): Skipping time t\n"));
  EXPECT_EQ(stepping_state.t, 5.0);
  for (std::size_t g = 0; g < f.u[0].size(); ++g) ASSERT_EQ(f.u[0][g], 2.0 * saved.f.u[0][g]);
  // A scale multiplies; 1 + 1e-12 is applied without the scale line.
  const std::string half = load_quiet(file, true, 0.5, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(has(half, "     Flow fields will be scaled by a factor = 0.5000000000\n"));
  for (std::size_t g = 0; g < f.v[1].size(); ++g) ASSERT_EQ(f.v[1][g], 0.5 * saved.f.v[1][g]);
  const std::string tiny = load_quiet(file, true, 1.0 + 1e-12, &ok);
  EXPECT_FALSE(has(tiny, "scaled by"));
  EXPECT_EQ(f.p[0], saved.f.p[0] * (1.0 + 1e-12));
}

// A file of another time step clears the solver's initialisation: its operators carry the
// old dt. The same dt keeps it.
TEST(RestartReader, OtherTimeStepNeedsInitAgain) {
  scratch_dir dir("restart-dt");
  setup_rect(dir, 2, 2, 3);
  fill_random(1);
  run_settings.dt = 0.01;
  const std::string file = path_in(dir, "dt.dat");
  save_quiet(file);
  stepping_state.solution_initialized = true;
  bool ok = false;
  load_quiet(file, true, 1.0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(stepping_state.solution_initialized);
  run_settings.dt = 0.02;
  const std::string out = load_quiet(file, true, 1.0, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(stepping_state.solution_initialized);
  EXPECT_EQ(run_settings.dt, 0.01);
  EXPECT_TRUE(has(out, "use \"INIT\" before stepping")) << out;
  // Adding leaves dt alone, so the solver stays initialised.
  stepping_state.solution_initialized = true;
  run_settings.dt = 0.02;
  load_quiet(file, false, 1.0, &ok);
  EXPECT_TRUE(stepping_state.solution_initialized);
  EXPECT_EQ(run_settings.dt, 0.02);
}

// Numbered names count per field from 1 and put the number before the extension of the last
// path component; a failed save takes no number.
TEST(RestartWriter, NumberedFiles) {
  scratch_dir dir("restart-numbered");
  setup_rect(dir, 1, 1, 2);
  fill_random(2);
  save_quiet(path_in(dir, "run.dat"), true);
  save_quiet(path_in(dir, "run.dat"), true);
  bool ok = true;
  save_quiet(path_in(dir, "nowhere/run.dat"), true, false, &ok);
  EXPECT_FALSE(ok);
  save_quiet(path_in(dir, "run"), true);
  fs::create_directory(dir.path / "d.old");
  save_quiet(path_in(dir, "d.old/run"), true);
  for (const char* name : {"run_0001.dat", "run_0002.dat", "run_0003", "d.old/run_0004"})
    EXPECT_TRUE(fs::exists(dir.path / name)) << name;
  EXPECT_FALSE(fs::exists(dir.path / "run_0005"));
  ASSERT_EQ(save_counter.size(), 1u);
  EXPECT_EQ(save_counter[0], 5);
  // An unnumbered save leaves the counter.
  save_quiet(path_in(dir, "plain.dat"));
  EXPECT_EQ(save_counter[0], 5);
}

// A failing write (the file-size limit stands in for a full disk) and a folder that does not
// exist: the error is reported, the earlier file stays byte for byte, no temporary is left.
TEST(RestartWriter, FailedSaveKeepsTheEarlierFile) {
  scratch_dir dir("restart-atomic");
  setup_rect(dir, 3, 3, 5);
  fill_random(5);
  const std::string file = path_in(dir, "keep.dat");
  bool ok = false;
  save_quiet(file, false, false, &ok);
  ASSERT_TRUE(ok);
  const std::string before = read_bytes(file);
  fill_random(6);

  const std::string out = [&] {
    file_size_limit limit(1000);
    return save_quiet(file, false, false, &ok);
  }();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(has(out, "     Error! Error writing file " + file + " (File too large). \"SAVE\" routine terminating.\n"))
      << out;
  EXPECT_EQ(read_bytes(file), before);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) entries += e.path().filename() != "trelk.cfg" &&
                                                                    e.path().filename() != "m.msh";
  EXPECT_EQ(entries, 1);

  const std::string missing = path_in(dir, "no/such/f.dat");
  EXPECT_EQ(save_quiet(missing, false, false, &ok),
            "     Error! Error opening file " + missing + ". \"SAVE\" routine terminating.\n");
  EXPECT_FALSE(ok);
  // The driver's form ends the run.
  stdout_capture cap;
  EXPECT_THROW(SAVE_NEW(missing, false, 0, false), trelk_stopped);
  cap.take();
}

// A save onto a device node, a fifo or a link: the node and the fifo stay what they were (a
// full device reports the write error, a fifo nobody reads refuses the opening), a link keeps
// pointing at its file, which receives the restart file (or the Semtex dump) and loads; the
// command reports and the run goes on.
TEST(RestartWriter, DevicesFifosAndLinksAreNotReplaced) {
  scratch_dir dir("restart-kinds");
  setup_rect(dir, 2, 1, 3);
  fill_random(21);
  std::string full = "/dev/full";
  if (::mknod(path_in(dir, "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) full = path_in(dir, "full");
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no full device";
  const std::string fifo = path_in(dir, "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path / "runs");
  fs::create_symlink("runs/flow.dat", dir.path / "latest.dat");
  fs::create_symlink("runs/flow_semtex_ascii.dat", dir.path / "latest_semtex_ascii.dat");

  bool ok = true;
  EXPECT_EQ(save_quiet(full, false, false, &ok),
            "     Computation contains variables u, v, p.\n     Error! Error writing file " + full +
                " (No space left on device). \"SAVE\" routine terminating.\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(save_quiet(fifo, false, false, &ok), "     Error! Error opening file " + fifo + ". \"SAVE\" routine terminating.\n");
  EXPECT_FALSE(ok);
  save_quiet(path_in(dir, "latest.dat"), false, false, &ok);
  EXPECT_TRUE(ok);
  {
    stdout_capture cap;
    EXPECT_TRUE(TRY_SAVE_SEMTEX_ASCII(path_in(dir, "latest.dat"), 0));
    cap.take();
  }
  save_quiet(path_in(dir, "direct.dat"), false, false, &ok);
  for (const char* link : {"latest.dat", "latest_semtex_ascii.dat"}) EXPECT_TRUE(fs::is_symlink(dir.path / link)) << link;
  EXPECT_EQ(fs::read_symlink(dir.path / "latest.dat"), "runs/flow.dat");
  EXPECT_EQ(read_bytes(dir.path / "runs" / "flow.dat"), read_bytes(dir.path / "direct.dat"));
  EXPECT_EQ(split_lines(dir.read("runs/flow_semtex_ascii.dat")).size(), 28u);
  const flow_snapshot saved = take_snapshot();
  fill_random(22);
  load_quiet(path_in(dir, "latest.dat"), true, 1.0, &ok);
  EXPECT_TRUE(ok);
  for (std::size_t l = 0; l < 3; ++l)
    EXPECT_TRUE(same_bits(flow_fields.u[l], saved.f.u[l]) && same_bits(flow_fields.v[l], saved.f.v[l])) << l;
  EXPECT_TRUE(same_bits(flow_fields.p, saved.f.p));

  stepping_state.solution_initialized = true;
  const auto r = run_session("save -f " + full + "\nsave -f " + fifo + "\ndiff\n");
  std::string all;
  for (const auto& l : r.lines) all += l + "\n";
  EXPECT_TRUE(has(all, "     Error! Error writing file " + full + " (No space left on device)")) << all;
  EXPECT_TRUE(has(all, "     Error! Error opening file " + fifo + ". \"SAVE\" routine terminating.\n"));
  EXPECT_TRUE(has(all, "Enter command: >      Diffusion"));
  ASSERT_EQ(::stat(full.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The commands: options by their first letter, errors that refuse the command and leave the
// run going, the load summary.
TEST(SaveLoadCommands, OptionsSummariesAndRefusals) {
  scratch_dir dir("restart-commands");
  setup_rect(dir, 2, 1, 3);
  fill_random(8);
  const std::string d = dir.path.string() + "/";

  auto r = run_session("save -f " + d + "a.dat\ndiff\n");
  EXPECT_EQ(r.lines[0], "   Enter command: >      Error: Solution not initialized (use \"INIT\"). SAVE not executed...");
  EXPECT_FALSE(fs::exists(d + "a.dat"));

  stepping_state.solution_initialized = true;
  r = run_session("save -S -Mesh -F " + d + "b.dat\nsave -k -0.4 -f " + d + "c.dat\nsave -v -s -m -f " + d +
                  "dump.dat\nsave -k 5\nsave -k -1\nsave -k\nsave -f\nsave -k 1/0\nsave -f " + d +
                  "no/x.dat\ndiff\n");
  EXPECT_TRUE(fs::exists(d + "b_0001.dat"));
  EXPECT_EQ(field_records(read_bytes(d + "b_0001.dat")).size(), 9u);  // with x and y
  EXPECT_TRUE(fs::exists(d + "c.dat"));
  EXPECT_TRUE(fs::exists(d + "dump_semtex_ascii.dat"));
  EXPECT_FALSE(fs::exists(d + "dump.dat"));
  EXPECT_FALSE(fs::exists(d + "dump_0002.dat"));
  const std::string all = [&] {
    std::string s;
    for (const auto& l : r.lines) s += l + "\n";
    return s;
  }();
  EXPECT_TRUE(has(all, "     Error: field 5 is not one of the fields 0 to 0 - \"SAVE\" not actioned.\n")) << all;
  EXPECT_TRUE(has(all, "     Error: field -1 is not one of the fields 0 to 0 - \"SAVE\" not actioned.\n"));
  EXPECT_TRUE(has(all, "     Error: missing parameter field after \"-k\" - \"SAVE\" not actioned.\n"));
  EXPECT_TRUE(has(all, "     Error: missing parameter filename after \"-f\" - \"SAVE\" not actioned.\n"));
  EXPECT_TRUE(has(all, "     Error: \"1/0\" is not a valid value - \"SAVE\" not actioned.\n"));
  EXPECT_TRUE(has(all, "     Error! Error opening file " + d + "no/x.dat. \"SAVE\" routine terminating.\n"));
  EXPECT_FALSE(fs::exists("ff_out.dat"));
  // The run went on to the last command.
  EXPECT_TRUE(has(all, "Enter command: >      Diffusion"));

  // A load's summary, the file's messages and the flag of a base-flow load.
  fill_random(9);
  r = run_session("load -a 2*0.25 -k 0 -r -m -f " + d + "c.dat\n");
  const std::vector<std::string> head(r.lines.begin(), r.lines.begin() + 10);
  const std::vector<std::string> expected = {
      "   Enter command: >      Load routine:",
      "       * Restart file \"" + d + "c.dat\"",
      "       * Attempting to load restart file flow data into base flow field.",
      "       * Loaded fields will be multiplied by scale factor = 0.5000000000",
      "       * \"-m\" option set - expecting mesh information in restart file for interpolation onto different mesh.",
      "       * \"-r\" option set - restart file flow data will be added onto the current relevant flow field.",
      "     MPI field distribution across processors:",
      "       * Total: 1 field across the index range [0...0]",
      "       * Processor 0: 1 field across the index range [0...0]",
      "     Processor 0 will be used to read from the input file."};
  EXPECT_EQ(head, expected);
  EXPECT_TRUE(base_flow_loaded);

  base_flow_loaded = false;
  const flow_snapshot s = take_snapshot();
  r = run_session("load -k 2 -f " + d + "c.dat\nload -f " + d + "none.dat\nload -a\nload -k 1.6\ndiff\n");
  std::string text;
  for (const auto& l : r.lines) text += l + "\n";
  EXPECT_TRUE(has(text, "       * Attempting to load restart file flow data into linearised perturbation field number 2\n"));
  EXPECT_TRUE(has(text, "       * Loaded fields will be multiplied by scale factor = 1.000000000\n"));
  EXPECT_TRUE(has(text, "       * \"-r\" option not set - restart file flow data will replace the current relevant flow field.\n"));
  EXPECT_TRUE(has(text, "     Error! Requested perturbation field number for mapping (2) greater than number of active fields (0).\n"
                        "            No fields loaded: \"LOAD\" routine terminating.\n"));
  EXPECT_TRUE(has(text, "     Error! Error opening file " + d + "none.dat. \"LOAD\" routine terminating.\n"));
  EXPECT_TRUE(has(text, "     Error: missing parameter scale after \"-a\" - \"LOAD\" not actioned.\n"));
  EXPECT_TRUE(has(text, "Enter command: >      Diffusion"));
  EXPECT_TRUE(unchanged(s));
  EXPECT_FALSE(base_flow_loaded);
}

}  // namespace trelk::test

namespace trelk::test {

// The whole program: a load into a run, then a save before init, which is reported and the run
// goes on; then a load of a missing file or of a field that does not exist, which ends the run
// with status 1 where it stands (what follows would act on another flow), naming both.
TEST(SaveLoadCommands, WholeRunGoesOnAfterAFailedSaveAndEndsAtAFailedLoad) {
  scratch_dir dir("restart-e2e");
  setup_rect(dir, 2, 1, 3);
  fill_random(17);
  stepping_state.t = 0.25;
  {
    stdout_capture cap;
    ASSERT_TRUE(TRY_SAVE_NEW((dir.path / "flow.dat").string(), false, 0, false));
    cap.take();
  }
  struct row {
    std::string load, error, why;
  };
  const std::vector<row> rows = {
      {"load -f gone.dat", "     Error! Error opening file gone.dat. \"LOAD\" routine terminating.", "(file not read)"},
      {"load -k 3 -f flow.dat",
       "     Error! Requested perturbation field number for mapping (3) greater than number of active fields (0).",
       "(refused)"},
  };
  for (const row& c : rows) {
    const run_result r = run_trelk(dir.path, "load -f flow.dat\nsave\n" + c.load + "\nstep\nexit\n");
    EXPECT_EQ(r.status, 1) << r.output;
    const auto lines = split_lines(r.output);
    const auto has_line = [&](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_TRUE(has_line("       Field 1 (parameter): Setting time t = 0.25")) << r.output;
    EXPECT_TRUE(has_line("   Enter command: >  save")) << c.load;
    EXPECT_TRUE(has_line("     Error: Solution not initialized (use \"INIT\"). SAVE not executed...")) << c.load;
    EXPECT_TRUE(has_line(c.error)) << c.load;
    const std::string ended =
        "     Trelk terminating: no restart file was loaded, and the commands after LOAD would "
        "act on another flow.";
    EXPECT_TRUE(has_line(ended)) << c.load;
    const std::string named =
        "     Trelk ends with status 1: 2 commands were not carried out: line 2 \"save\" "
        "(refused), line 3 \"" +
        c.load + "\" " + c.why + ".";
    EXPECT_TRUE(has_line(named)) << r.output;
    EXPECT_FALSE(has_line("   Enter command: >  step")) << c.load;
  }
}

// A run from a pipe or a file in which a save wrote no file, refused or unable to write it,
// goes on after the error and ends with status 1, by exit or at the end of its input, even
// when a later save wrote its file; saves that all wrote their files end with 0, and so does
// a run at a terminal, where the user reads the error.
TEST(SaveLoadCommands, ASaveThatWroteNoFileEndsThePipedRunWithStatus1) {
  struct row {
    const char* name;
    std::string commands, error;
    int status;
    bool as_file;
    std::vector<const char*> files;  // written by the saves
    std::string named = {};           // the save the last lines name
  };
  const std::vector<row> rows = {
      {"every save written", "init\nsave -f a.dat\nsave -v -f b.dat\nsave -s -m -f c.dat\nstep\nexit\n", "", 0, false,
       {"a.dat", "b_semtex_ascii.dat", "c_0001.dat"}},
      {"no such folder", "init\nsave -f no/x.dat\nstep\nexit\n",
       "     Error! Error opening file no/x.dat. \"SAVE\" routine terminating.", 1, false, {},
       "line 2 \"save -f no/x.dat\" (file not written)"},
      {"the dump into no such folder, from a file", "init\nsave -v -f no/x.dat\nstep\nexit\n",
       "     Error! Error opening file no/x_semtex_ascii.dat. \"SAVE\" routine terminating.", 1, true, {},
       "line 2 \"save -v -f no/x.dat\" (file not written)"},
      {"a field that does not exist, then a written file, to the end of input", "init\nsave -k 2\nsave -f y.dat\nstep\n",
       "     Error: field 2 is not one of the fields 0 to 0 - \"SAVE\" not actioned.", 1, false, {"y.dat"},
       "line 2 \"save -k 2\" (refused)"},
  };
  for (const row& c : rows) {
    scratch_dir dir("save-status");
    setup_rect(dir, 2, 1, 3);
    const run_result r = run_trelk(dir.path, c.commands, c.as_file);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    const std::vector<std::string> lines = split_lines(r.output);
    if (!c.error.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.error), lines.end()) << c.name << "\n" << r.output;
    }
    // The step after the saves ran, and the run ended regularly.
    EXPECT_TRUE(has(r.output, "   Enter command: >  step\n\n   t = ")) << c.name;
    EXPECT_EQ(lines.back().rfind("     Peak memory usage:", 0), 0u) << c.name;
    // The status is said where the log ends.
    EXPECT_EQ(has(r.output, "\n     Trelk ends with status 1: 1 command was not carried out: " + c.named +
                                ".\n     Current memory usage:"),
              c.status == 1)
        << c.name << "\n" << r.output;
    for (const char* f : c.files) EXPECT_TRUE(fs::exists(dir.path / f)) << c.name << ": " << f;
  }
  scratch_dir dir("save-status-terminal");
  setup_rect(dir, 2, 1, 3);
  const run_result t = run_trelk_at_terminal(dir.path, {"init", "save -f no/x.dat", "step", "exit"}, 120);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_TRUE(has(t.output, "     Error! Error opening file no/x.dat. \"SAVE\" routine terminating.")) << t.output;
  EXPECT_FALSE(has(t.output, "Trelk ends with status 1")) << t.output;
}

}  // namespace trelk::test
