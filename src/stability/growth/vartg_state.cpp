// The state file of the variational analysis: a marker, n, the iteration count, the
// under-relaxation factor and the two growths, the set-up the state belongs to, then the four
// disturbance vectors, then the checksum trailer (base/checksum.hpp; files of the older
// layout end without it); little-endian, no record markers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "base/atomic_file.hpp"
#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "stability/growth/vartg.hpp"
#include "state/run_settings.hpp"
#include "timeint/base_flow.hpp"

namespace trelk {

namespace {

constexpr char MARKER[] = "#!TRLVTG01";
constexpr size_t MARKER_BYTES = 10;
constexpr size_t STATE_AT = MARKER_BYTES;  // n, iteration, epsi, growth, growth_prev
constexpr size_t SETUP_AT = STATE_AT + 32;
constexpr auto HEADER_BYTES = static_cast<size_t>(VARTG_STATE_HEAD_BYTES);
static_assert(SETUP_AT + 56 == HEADER_BYTES);

enum setup_flag : std::int32_t { FLAG_W = 1, FLAG_S = 2, FLAG_CYLINDRICAL = 4, FLAG_3D = 8 };

// 64-bit FNV-1a over the bit patterns of the arrays: two set-ups whose meshes or base flows
// differ in any bit differ here but by an extreme chance.
std::uint64_t stamp_of(std::initializer_list<const std::vector<double>*> arrays) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::vector<double>* a : arrays) {
    const auto* p = reinterpret_cast<const unsigned char*>(a->data());
    for (size_t i = 0; i < 8 * a->size(); ++i) h = (h ^ p[i]) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;  // the end of an array, so that lengths count
  }
  return h;
}

std::int32_t flags_of(const vartg_setup& u) {
  return (u.has_w ? FLAG_W : 0) | (u.has_s ? FLAG_S : 0) | (u.cylindrical ? FLAG_CYLINDRICAL : 0) |
         (u.three_d ? FLAG_3D : 0);
}

std::string hex_of(std::uint64_t x) {
  static const char digits[] = "0123456789abcdef";
  std::string t(16, '0');
  for (int i = 15; i >= 0; --i, x >>= 4) t[static_cast<size_t>(i)] = digits[x & 15u];
  return t;
}

// One line per value of the set-up that differs between the file's (saved) and this
// analysis's (here); empty when they agree. n is compared before, with its own line.
std::vector<std::string> setup_differences(const vartg_setup& saved, std::int32_t saved_flags, const vartg_setup& here) {
  std::vector<std::string> d;
  const auto real = [&](const char* what, double a, double b) {
    if (std::memcmp(&a, &b, 8) == 0) return;
    // Values that 15 digits do not tell apart are shown with the 17 that do.
    const int digits = fmt_g0(a, 15) == fmt_g0(b, 15) ? 17 : 15;
    d.push_back(std::string(what) + " = " + fmt_g0(a, digits) + " in the file, " + fmt_g0(b, digits) + " here");
  };
  const auto count = [&](const char* what, std::int64_t a, std::int64_t b) {
    if (a != b) d.push_back(std::string(what) + " = " + fmt_i(a) + " in the file, " + fmt_i(b) + " here");
  };
  const auto flag = [&](const char* what, std::int32_t bit, const char* set, const char* unset) {
    const bool a = (saved_flags & bit) != 0, b = (flags_of(here) & bit) != 0;
    if (a != b) d.push_back(std::string(what) + ": " + (a ? set : unset) + " in the file, " + (b ? set : unset) + " here");
  };
  const auto stamp = [&](const char* what, std::uint64_t a, std::uint64_t b) {
    if (a != b) d.push_back(std::string(what) + " (fingerprint " + hex_of(a) + " in the file, " + hex_of(b) + " here)");
  };
  real("target energy E_0", saved.E0, here.E0);
  count("time steps Nsteps", saved.Nsteps, here.Nsteps);
  real("time step dt", saved.dt, here.dt);
  real("reciprocal viscosity RKV", saved.RKV, here.RKV);
  flag("w-velocity", FLAG_W, "held", "not held");
  flag("scalar", FLAG_S, "held", "not held");
  flag("coordinates", FLAG_CYLINDRICAL, "cylindrical", "Cartesian");
  flag("mesh", FLAG_3D, "three-dimensional", "two-dimensional");
  const std::int32_t known = FLAG_W | FLAG_S | FLAG_CYLINDRICAL | FLAG_3D;
  if ((saved_flags & ~known) != 0) d.push_back("set-up flags " + fmt_i(saved_flags) + " in the file, which no analysis writes");
  count("mesh elements", saved.Nelem, here.Nelem);
  count("nodes per element edge N", saved.N, here.N);
  stamp("node coordinates", saved.mesh_stamp, here.mesh_stamp);
  stamp("base flow", saved.base_stamp, here.base_stamp);
  return d;
}

bool file_exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

void put_bytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

// What makes a read state unusable, or empty when it is sound: an iteration count that is
// negative or too large to count on from, an under-relaxation factor outside (0, 1], a growth
// that is negative or not finite, a vector entry that is not finite.
std::string state_fault(const vartg_state& s) {
  if (s.iteration < 0 || s.iteration > VARTG_LAST_SAVED_ITERATION)
    return "an iteration count of " + fmt_i(s.iteration) + " (it must lie from 0 to " +
           fmt_i(VARTG_LAST_SAVED_ITERATION) + ")";
  if (!(s.epsi > 0.0 && s.epsi <= 1.0))
    return "an under-relaxation factor epsi = " + fmt_g0(s.epsi, 15) + " (it must lie in (0, 1])";
  for (const double g : {s.growth, s.growth_prev})
    if (!(std::isfinite(g) && g >= 0.0))
      return "a growth E(T)/E(0) = " + fmt_g0(g, 15) + " that is not a finite number of at least 0";
  const std::pair<const std::vector<double>*, const char*> vectors[] = {
      {&s.u0, "u0"}, {&s.u0_next, "u0_next"}, {&s.dLdu0, "dLdu0"}, {&s.v0, "v0"}};
  for (const auto& [v, what] : vectors)
    for (size_t i = 0; i < v->size(); ++i)
      if (!std::isfinite((*v)[i]))
        return "a value that is not a finite number (entry " + fmt_i(static_cast<std::int64_t>(i + 1)) + " of " + what +
               ")";
  return {};
}

}  // namespace

vartg_setup VARTG_SETUP(std::int32_t Nsteps, double E0, const disturbance_layout& l) {
  vartg_setup u;
  u.n = l.n;
  u.E0 = E0;
  u.Nsteps = Nsteps;
  u.dt = run_settings.dt;
  u.RKV = run_settings.RKV;
  u.has_w = l.has_w;
  u.has_s = l.has_s;
  u.cylindrical = model_switches.isCylindrical;
  u.three_d = mesh_data.Ndimension == 3;
  u.Nelem = mesh_data.Nelem;
  u.N = mesh_data.Nqdpts;
  const geometry_t& g = geometry;
  u.mesh_stamp = stamp_of({&g.node_x, &g.node_y, &g.node_z});
  const base_flow_t& b = base_flow;
  u.base_stamp = stamp_of({&b.base_u, &b.base_v, &b.base_w, &b.base_s});
  return u;
}

std::int64_t vartg_state_bytes(std::int64_t n) { return VARTG_STATE_HEAD_BYTES + 32 * n; }

std::string vartg_state_file_name(const std::string& prefix) {
  std::string name = trim(prefix) + "restart.dat";
  if (name.size() > 255) name.resize(255);
  return trim(name);
}

bool SAVE_VARTG(const std::string& prefix, const vartg_setup& setup, const vartg_state& s) {
  const std::int64_t n = setup.n;
  const std::string name = vartg_state_file_name(prefix);
  if (file_exists(name))
    say("     Overwriting " + in_quotes(name) + " with \"varTG\" state of field 0.");
  else
    say("     Saving \"varTG\" state of field 0 to new file " + in_quotes(name) + ".");
  std::string bytes;
  bytes.reserve(static_cast<size_t>(vartg_state_bytes(n)));
  const auto n4 = static_cast<std::int32_t>(n);
  put_bytes(bytes, MARKER, MARKER_BYTES);
  put_bytes(bytes, &n4, 4);
  put_bytes(bytes, &s.iteration, 4);
  put_bytes(bytes, &s.epsi, 8);
  put_bytes(bytes, &s.growth, 8);
  put_bytes(bytes, &s.growth_prev, 8);
  const std::int32_t counts[4] = {setup.Nsteps, setup.Nelem, setup.N, flags_of(setup)};
  for (const double* x : {&setup.E0, &setup.dt, &setup.RKV}) put_bytes(bytes, x, 8);
  put_bytes(bytes, counts, sizeof counts);
  for (const std::uint64_t* x : {&setup.mesh_stamp, &setup.base_stamp}) put_bytes(bytes, x, 8);
  for (const std::vector<double>* v : {&s.u0, &s.u0_next, &s.dLdu0, &s.v0}) put_bytes(bytes, v->data(), 8 * static_cast<size_t>(n));
  atomic_file a;
  const char* failure = nullptr;
  a.summed = true;
  if (!open_atomic(a, name))
    failure = "     Error! Error opening file ";
  else if (!write_atomic(a, bytes.data(), bytes.size()) || !write_checksum_trailer(a) || !commit_atomic(a))
    failure = "     Error! Error writing file ";
  if (failure == nullptr) return true;
  say(failure + name + ".");
  say("            Unable to save state of variational transient growth analysis.");
  return false;
}

void LOAD_VARTG(const std::string& prefix, const vartg_setup& setup, vartg_state& s, bool& found) {
  const std::int64_t n = setup.n;
  found = false;
  const std::string name = vartg_state_file_name(prefix);
  if (!file_exists(name)) return;
  say("     Reading saved \"varTG\" state from file " + in_quotes(name) + " into field 0.");
  const std::string unable = "            Unable to load saved state of variational transient growth analysis.";
  // A fifo opened for reading would wait for a writer.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(name, ec)) {
    say("     Error! File " + name + " is not a regular file.");
    say(unable);
    return;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    say("     Error! Error opening file " + name + ".");
    say(unable);
    return;
  }
  const std::string unused = "            The saved state is not used; the analysis starts from the current flow field.";
  std::int64_t data_bytes = 0;
  if (!FILE_CHECKSUM_HOLDS(name, data_bytes)) {
    say(unused);
    return;
  }
  const auto want = static_cast<size_t>(vartg_state_bytes(n));
  std::string bytes(want, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(want));
  // The trailer is no part of the state.
  const auto got = std::min(static_cast<size_t>(in.gcount()), static_cast<size_t>(data_bytes));
  if (got >= MARKER_BYTES && std::memcmp(bytes.data(), MARKER, MARKER_BYTES) != 0) {
    // Files written before the set-up was recorded cannot tell which problem they belong to.
    say("     Error! File " + in_quotes(name) +
        " holds no record of the set-up its state belongs to (it is of an earlier layout, or no state file).");
    say(unused);
    return;
  }
  std::int32_t m = 0;
  if (got >= STATE_AT + 4) std::memcpy(&m, bytes.data() + STATE_AT, 4);
  if (got >= HEADER_BYTES && m != n) {
    // Vectors of another mesh, order or set of variables: nothing of the file is taken, so
    // the analysis starts afresh from the current flow.
    say(" Error in \"varTG\" load for field 0: Vector length n = " + std::to_string(m) +
         " in saved file doesn't match current value " + std::to_string(n));
    say(unused);
    return;
  }
  if (got >= HEADER_BYTES) {
    vartg_setup saved;
    std::int32_t counts[4] = {};
    const char* q = bytes.data() + SETUP_AT;
    for (double* x : {&saved.E0, &saved.dt, &saved.RKV}) {
      std::memcpy(x, q, 8);
      q += 8;
    }
    std::memcpy(counts, q, sizeof counts);
    q += sizeof counts;
    for (std::uint64_t* x : {&saved.mesh_stamp, &saved.base_stamp}) {
      std::memcpy(x, q, 8);
      q += 8;
    }
    saved.Nsteps = counts[0];
    saved.Nelem = counts[1];
    saved.N = counts[2];
    const std::vector<std::string> differences = setup_differences(saved, counts[3], setup);
    if (!differences.empty()) {
      say("     Error! File " + in_quotes(name) + " holds the state of another set-up:");
      for (const std::string& d : differences) say("              " + d);
      say(unused);
      return;
    }
  }
  if (got < want) {
    say("     Error! End-of-file or end-of-record condition encountered in " + name + ".");
    say(unable);
    return;
  }
  vartg_state read;
  const char* p = bytes.data() + STATE_AT + 4;
  std::memcpy(&read.iteration, p, 4);
  std::memcpy(&read.epsi, p + 4, 8);
  std::memcpy(&read.growth, p + 12, 8);
  std::memcpy(&read.growth_prev, p + 20, 8);
  p = bytes.data() + HEADER_BYTES;
  for (std::vector<double>* v : {&read.u0, &read.u0_next, &read.dLdu0, &read.v0}) {
    v->resize(static_cast<size_t>(n));
    std::memcpy(v->data(), p, 8 * static_cast<size_t>(n));
    p += 8 * n;
  }
  // A state no analysis leaves: refused like one of another length, so that the analysis
  // neither counts past the largest integer nor steps from values that are not numbers.
  const std::string bad = state_fault(read);
  if (!bad.empty()) {
    say("     Error! File " + in_quotes(name) + " holds " + bad + ".");
    say(unused);
    return;
  }
  s = std::move(read);
  found = true;
}

}  // namespace trelk
