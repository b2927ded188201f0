/*
 * Fills the shared tracking state in two ways: with a lattice of particles over the mesh's
 * bounding box, or with injector points read from a file. Both paths turn physical points into an
 * element and parametric coordinates through the same mesh lookup and drop points that no element
 * holds. Seeding builds its result in local vectors and then replaces the particle set, while
 * injection fills the injector lists and switches the injection flag, which the tracking step
 * reads to release particles. Reading a file borrows the global line reader, which is handed back
 * on every way out.
 */
#include "particles/ptcl_seed.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "particles/ptcl_tracking.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

// Lattice cells along a range: a whole number of spacings counts in full although the
// quotient may fall a rounding short of it.
double cells_along(double range, double spacing) { return std::floor(range / spacing + 1e-9); }

// The cell counts start at 1 so that the product over three directions also holds in 2-D, where
// the z entry is never set.
struct lattice {
  std::array<double, 3> lo{};
  std::array<double, 3> n{1.0, 1.0, 1.0};
};

lattice lattice_of(double spacing) {
  const geometry_t& g = geometry;
  lattice L;
  const int d = mesh_data.Ndimension;
  const std::vector<double>* c[3] = {&g.node_x, &g.node_y, &g.node_z};
  for (int a = 0; a < d; ++a) {
    const std::vector<double>& v = *c[a];
    // A direction without coordinates gets zero cells, which makes the whole lattice empty.
    if (v.empty()) {
      L.n[uz(a)] = 0.0;
      continue;
    }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    L.lo[uz(a)] = *lo;
    // A range of 1.0 with spacing 0.3 gives 3 cells, and the strip of 0.1 left at the high end
    // gets no points. A range shorter than the spacing gives 0.
    L.n[uz(a)] = cells_along(*hi - *lo, spacing);
  }
  return L;
}

// The line reader on a data file while a command runs: the interpreter's lines and include
// files wait aside and come back afterwards; the data file is read with the same options, and
// a line of it the reader cannot take refuses the command instead of ending the run.
struct data_file_reader {
  input_reader_t saved;
  // The member initialiser moves the interpreter's state away before the body resets the global
  // reader, so the options copied below must come from saved.
  data_file_reader() : saved(std::move(input_reader)) {
    input_reader = input_reader_t{};
    input_reader_t& r = input_reader;
    r.concat = saved.concat;
    r.concat_len = saved.concat_len;
    r.width = saved.width;
    r.skip_blank = saved.skip_blank;
    r.clear_missing = true;
    r.nerror = saved.nerror;
    r.refuse_errors = true;
  }
  // Runs on exceptions too, so the interpreter resumes at its own line. Whatever the data file
  // changed in the reader, its error count included, is dropped here.
  ~data_file_reader() { input_reader = std::move(saved); }
  data_file_reader(const data_file_reader&) = delete;
  data_file_reader& operator=(const data_file_reader&) = delete;
};

// The injectors of an open injector file: its first line the count, then one point a line.
void read_injectors(std::istream& file, const std::string& name, bool three_d) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const input_reader_t& R = input_reader;
  std::int32_t m = 0;
  // READ_LINE returns true when no line could be had. The count then stays 0, as it does for a
  // line without items, and ends in the message below.
  if (!READ_LINE(file) && R.Nitems >= 1) READI(m);
  if (m < 1) {
    talk("     Illegal number of injectors detected in file " + in_quotes(name) + ". No injectors initialized.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  }
  for (std::int32_t k = 0; k < m; ++k) {
    // A file that ends before the announced count keeps the injectors found so far.
    if (READ_LINE(file)) break;
    // A skipped line still uses up one of the m announced lines.
    if (R.Nitems < 2) {
      talk(" ***** Warning: Injector line " + fmt_i(k + 1) + " holds fewer than two coordinates and is skipped *****");
      continue;
    }
    std::array<double, 3> x{};
    READF(x[0]);
    READF(x[1]);
    // Without exactly three items z stays 0, so in 3-D a line of two numbers is looked up at z =
    // 0.
    if (R.Nitems == 3) READF(x[2]);
    const std::string at = fmt_g0(x[0], 12) + ", " + fmt_g0(x[1], 12) + ", " + fmt_g0(x[2], 12);
    talk("     Global coordinate input: (" + at + ") --> Converting to elemental coords...");
    std::array<double, 3> para{};
    std::int32_t e = 0;
    if (three_d)
      FIND_PARA_COORDS_3D(x, para, e);
    else
      FIND_PARA_COORDS_2D(std::span<const double>(x.data(), 2), para, e);
    if (e < 1) {
      talk(" ***** Warning: Injector location not found in domain for point: " + at + " *****");
      continue;
    }
    st.inj_elem.push_back(e);
    st.inj_xi.push_back(para[0]);
    st.inj_eta.push_back(para[1]);
    // The 2-D lookup gives no third coordinate, so the number read is kept as it stands.
    st.inj_zeta.push_back(three_d ? para[2] : x[2]);
  }
}

}  // namespace

std::string SEED_REFUSAL(double spacing) {
  // Written as a negated comparison so that a NaN spacing is refused as well.
  if (!(spacing > 0.0) || !std::isfinite(spacing))
    return "     Error: The particle spacing must be positive - no particles seeded.";
  const lattice L = lattice_of(spacing);
  // Multiplied as doubles, so a tiny spacing cannot overflow an integer before the limit is
  // tested. A unit square at spacing 0.1 gives 10 * 10 * 1 = 100. A total of 0 passes, and seeding
  // then leaves an empty particle set.
  const double total = L.n[0] * L.n[1] * L.n[2];
  if (!(total <= SEED_MAX_POINTS))
    return "     Error: A spacing of " + fmt_g0(spacing, 6) + " gives more than " + fmt_i(std::int64_t(SEED_MAX_POINTS)) +
           " lattice points - no particles seeded.";
  return {};
}

void TRACK_SEED(double spacing) {
  if (!SEED_REFUSAL(spacing).empty()) return;
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const bool three_d = mesh_data.Ndimension == 3;
  // In a Fourier run the lattice of the plane lies at z = 0, and every particle carries it.
  const bool plane_z = !three_d && model_switches.isFourier3D;
  const lattice L = lattice_of(spacing);
  const auto nx = static_cast<std::int64_t>(L.n[0]), ny = static_cast<std::int64_t>(L.n[1]),
             nz = three_d ? static_cast<std::int64_t>(L.n[2]) : 1;
  std::vector<double> xi, eta, zeta;
  std::vector<std::int32_t> elem;
  std::array<double, 3> x{}, para{};
  for (std::int64_t i = 1; i <= nx; ++i)
    for (std::int64_t j = 1; j <= ny; ++j)
      for (std::int64_t k = 1; k <= nz; ++k) {
        // Cell centres, computed from the index so that rounding does not add up along the row:
        // with lo = 0 and spacing 0.1, i = 3 gives 0.25.
        x[0] = L.lo[0] + (static_cast<double>(i) - 0.5) * spacing;
        x[1] = L.lo[1] + (static_cast<double>(j) - 0.5) * spacing;
        x[2] = L.lo[2] + (static_cast<double>(k) - 0.5) * spacing;
        std::int32_t e = 0;
        if (three_d)
          FIND_PARA_COORDS_3D(x, para, e);
        else
          FIND_PARA_COORDS_2D(std::span<const double>(x.data(), 2), para, e);
        // The bounding box may cover holes or space beyond a curved boundary; such points are
        // passed over before numbering, so the identities have no gaps.
        if (e < 1) continue;
        elem.push_back(e);
        xi.push_back(para[0]);
        eta.push_back(para[1]);
        if (three_d || plane_z) zeta.push_back(three_d ? para[2] : 0.0);
      }
  // A new lattice replaces the particles present.
  st.n_ptcls = static_cast<std::int64_t>(elem.size());
  // The count above is taken from elem before this move empties it.
  st.ptcl_elem = std::move(elem);
  st.ptcl_xi = std::move(xi);
  st.ptcl_eta = std::move(eta);
  st.ptcl_zeta = std::move(zeta);
  st.ptcl_ID.resize(st.ptcl_elem.size());
  for (std::size_t k = 0; k < st.ptcl_ID.size(); ++k) st.ptcl_ID[k] = static_cast<std::int32_t>(k + 1);
}

void TRACK_INJECT(const std::string& filename) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  // Cleared before the file is opened, so a missing file also leaves injection off.
  st.injection_active = false;
  const std::string name = trim(filename);
  std::unique_ptr<std::ifstream> file = OPEN_INPUT_FILE(name);
  if (file == nullptr) {
    talk("     File " + in_quotes(name) + " not found - no particle injectors initialized.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  const bool three_d = mesh_data.Ndimension == 3;
  // Must precede the first read, and lives until the function returns, so the interpreter's reader
  // is back in place on each exit.
  data_file_reader reader;
  READER_NEW_FILE(name);
  // The vectors grow with the points found: a large count announced costs nothing.
  st.inj_xi.clear();
  st.inj_eta.clear();
  st.inj_zeta.clear();
  st.inj_elem.clear();
  st.n_injectors = 0;
  try {
    read_injectors(*file, name, three_d);
  } catch (const input_line_refused&) {
    // A refused line discards the injectors already located too, unlike a short line or a point
    // outside the mesh, which costs just itself.
    TRACK_INJECT_STOP();
    talk("     File " + in_quotes(name) + " could not be read - no particle injectors initialized.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  // Counts the points located, not those announced: 5 announced with one outside the mesh gives 4.
  st.n_injectors = static_cast<std::int32_t>(st.inj_elem.size());
  st.injection_active = st.n_injectors > 0;
}

void TRACK_INJECT_STOP() {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.injection_active = false;
  st.n_injectors = 0;
  // Swapping with an empty temporary gives the memory back, which clear() would keep as capacity.
  std::vector<double>().swap(st.inj_xi);
  std::vector<double>().swap(st.inj_eta);
  std::vector<double>().swap(st.inj_zeta);
  std::vector<std::int32_t>().swap(st.inj_elem);
}

}  // namespace trelk
