/*
 * Checks the storage, the start values and the reference norms of the perturbation fields. In the
 * first three tests set_up fills the global records by hand and ends with
 * REALLOC_LIN_PERT_VECTORS, start runs INIT_LIN_PERT_VECTORS and hands back its printed lines, and
 * the test then reads the columns of pert_state. The last test lets prepare run the real operator
 * build instead. Since every record is global, a test has to call set_up or prepare before it
 * looks at anything, and a second set_up replaces what the first one left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/quadrature.hpp"
#include "operators/elliptic_ops.hpp"
#include "operators/op_fixture.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "support/meshgen.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk::test {

namespace {

// A 3 x 2 mesh with Dirichlet velocity and scalar on the bottom (1) and top (3) sides.
// With axis true the bottom lies on y = 0 and carries no condition (the axis).
void set_up(bool axis, bool scalar, bool wvel, std::vector<double> wavenumbers) {
  // Static, so the calls of all tests share one directory for their mesh and configuration.
  static scratch_dir scratch("pert");
  std::string cfg = "mesh_file p.msh\ngvar_n 4\nbtag 3 vel 1 '1' '0' '0'\n";
  if (!axis) cfg += "btag 1 vel 1 '0' '0' '0'\n";
  if (scalar) cfg += "btag 3 s 1 '1'\n";
  // The bottom is at y = 0 only for the axis case; otherwise it is at 0.5, so no node is within
  // the 1e-11 tolerance of the axis.
  const setup_run r = run_setup(scratch, cfg, "p.msh", mesh_rect(3, 2, 0, 3, axis ? 0.0 : 0.5, 1.5, {1, 2, 3, 4}));
  // A fatal assertion needs a function that returns void, and it leaves only this helper: the
  // calling test carries on.
  ASSERT_FALSE(r.stopped) << r.output;
  model_switches.isCylindrical = axis;
  model_switches.isWvel = wvel;
  // The count is taken before the vector is moved into pert_settings, after which its size can't
  // be relied on.
  const auto nf = static_cast<std::int32_t>(wavenumbers.size());
  pert_settings = pert_settings_t{};
  pert_settings.isPert = nf > 0;
  pert_settings.Npert_fields = nf;
  pert_settings.pert_wavenumber = std::move(wavenumbers);
  field_distribution = field_distribution_t{};
  // Field 0 is the base flow and fields 1 to nf are the perturbations, so the range has nf + 1
  // members.
  field_distribution.first_field = 0;
  field_distribution.last_field = nf;

  // What the operator build leaves that the start reads: the elemental mass and the free
  // counts per variable and field (axis nodes constrained where the wavenumber asks).
  elliptic_ops_t& eo = elliptic_ops;
  // Starts from an empty record so that masses and counts of an earlier set_up can't leak into
  // this one.
  eo = elliptic_ops_t{};
  const mesh_data_t& md = mesh_data;
  const std::vector<double>& w = gll_basis.gll_wts;
  const tensor_node_map& map = numbering.elem_num_map;
  eo.elem_mass.assign(static_cast<std::size_t>(md.Nelemental), 0.0);
  for (int e = 0; e < md.Nelem; ++e)
    for (int i = 1; i <= md.Nqdpts; ++i)
      for (int j = 1; j <= md.Nqdpts; ++j) {
        const auto n = static_cast<std::size_t>(e * md.npe + map(i, j) - 1);
        // Quadrature weights times the Jacobian, without the radius: norm_of multiplies by the
        // radius itself. The node map counts from 1, hence the - 1 in n.
        eo.elem_mass[n] = w[static_cast<std::size_t>(i - 1)] * w[static_cast<std::size_t>(j - 1)] * geometry.jac[n];
      }
  eo.first_field = 0;
  eo.last_field = nf;
  // One count per variable and field, field 0 included. Variables not set below keep 0.
  eo.nfree_vf.assign(static_cast<std::size_t>(NVARS * (nf + 1)), 0);
  for (std::int32_t f = 0; f <= nf; ++f) {
    // Wavenumbers are stored for the perturbations only, so field 1 reads entry 0, and field 0
    // counts as m = 0.
    const double m = f == 0 ? 0.0 : pert_settings.pert_wavenumber[static_cast<std::size_t>(f - 1)];
    // Picks the count that also constrains axis nodes where on_axis holds. With the axis in the
    // mesh, m = 0 constrains v and w but leaves u free, m = 1 constrains u only, and m = 3
    // constrains all three. Without the axis the plain count is used for every wavenumber.
    const auto set = [&](std::int32_t v, const var_map& vm, bool on_axis) {
      eo.nfree_vf[vf_at(v, f)] = (axis && on_axis) ? vm.nfree_cyl : vm.nfree;
    };
    set(VAR_U, var_numbering.u, m >= 1e-11);
    set(VAR_V, var_numbering.v, m < 1e-11 || m >= 2);
    set(VAR_W, var_numbering.w, m < 1e-11 || m >= 2);
    // The scalar follows the rule of u: free on the axis at m = 0, constrained otherwise.
    if (scalar) set(VAR_S, var_numbering.s, m >= 1e-11);
  }
  // Comes last because the storage depends on the switches, the wavenumbers and the field range
  // set above.
  REALLOC_LIN_PERT_VECTORS();
}

// Runs the start and returns its standard output, so that a test can compare the messages or
// ignore them.
std::string start() {
  stdout_capture cap;
  INIT_LIN_PERT_VECTORS();
  return cap.take();
}

// Levels 0 to 2 of field k of a part: equal levels, values in [-0.0005, 0.0005), zeros at
// nfree+1..nbg; returns whether the part is random (some non-zero entry).
bool expect_started(const std::array<pert_array, 4>& a, std::int32_t k, std::int32_t var, const var_map& vm,
                    const char* name) {
  // The free count comes from the operators and not from vm, because on the axis it differs from
  // field to field.
  const std::int32_t nfree = elliptic_ops.nfree_vf[vf_at(var, k)];
  const std::span<const double> c0 = pert_column(a[0], k);
  bool nonzero = false;
  for (std::size_t i = 0; i < c0.size(); ++i) {
    EXPECT_EQ(pert_column(a[1], k)[i], c0[i]) << name;
    EXPECT_EQ(pert_column(a[2], k)[i], c0[i]) << name;
    EXPECT_GE(c0[i], -0.0005) << name;
    EXPECT_LT(c0[i], 0.0005) << name;
    const auto g = static_cast<std::int32_t>(i + 1);
    // Node numbers count from 1 and the constrained ones follow the free ones: with nfree = 10 and
    // nbg = 14, nodes 11 to 14 must be zero. Nodes above nbg may be random again.
    if (g > nfree && g <= vm.nbg) {
      EXPECT_EQ(c0[i], 0.0) << name << " node " << g;
    }
    // An all-zero column passes every check above, so only this result tells a random part from an
    // untouched one.
    nonzero = nonzero || c0[i] != 0.0;
  }
  return nonzero;
}

// Looks at levels 0 to 2 and leaves level 3 out. An empty column counts as zero too.
bool all_zero(const std::array<pert_array, 4>& a, std::int32_t k) {
  for (std::size_t level = 0; level <= 2; ++level)
    for (const double x : pert_column(a[level], k))
      if (x != 0.0) return false;
  return true;
}

// The norm as defined: 2 pi times the mass- (and radius-) weighted sum over elemental nodes.
double norm_of(std::int32_t k, std::vector<std::pair<const std::array<pert_array, 4>*, const var_map*>> parts) {
  // Recomputes the norm independently of the tested code, from level 0 alone.
  double e = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(mesh_data.Nelemental); ++i) {
    double q = 0.0;
    for (const auto& [a, vm] : parts) {
      // Goes from the elemental node to its global value. A node shared by several elements is
      // visited once for each, every time with that element's share of the mass.
      const double x = pert_column((*a)[0], k)[static_cast<std::size_t>(vm->gmap[i] - 1)];
      q += x * x;
    }
    // With the axis in the mesh the radius is the node's y, so nodes on the axis add nothing; in a
    // plane run the factor is 1.
    e += 2 * std::numbers::pi * elliptic_ops.elem_mass[i] * (model_switches.isCylindrical ? geometry.node_y[i] : 1.0) * q;
  }
  return std::sqrt(e);
}

}  // namespace

TEST(PerturbationVectors, StorageCasesOfTwoComponentAndThreeComponentFields) {
  // w inactive: field 1 at m = 0, field 2 at m = 2 (swirl out of phase in wp_imag).
  set_up(false, true, false, {0.0, 2.0});
  // These references are bound to the global records, so after the second set_up below they show
  // the new storage.
  const pert_state_t& ps = pert_state;
  const var_numbering_t& vn = var_numbering;
  // A count of 0 marks a part without storage: with w inactive only wp_imag carries the swirl.
  EXPECT_EQ(ps.wp[0].n, 0);
  EXPECT_EQ(ps.up_imag[0].n, 0);
  EXPECT_EQ(ps.wp_imag[0].n, vn.w.Nglobal);
  EXPECT_EQ(ps.ep_imag.n, vn.e.Nglobal);
  // The fourth level is allocated as well, with one column per field, here two columns of u nodes.
  EXPECT_EQ(ps.up[3].val.size(), static_cast<std::size_t>(2 * vn.u.Nglobal));
  // The bounds are running offsets into the broadcast buffer: entry 1 is where u ends, and entry 7
  // equals the whole length.
  EXPECT_EQ(ps.bcast_bounds[1], vn.u.Nglobal);
  EXPECT_EQ(ps.bcast_bounds[7], static_cast<std::int64_t>(ps.base_bcast_buf.size()));
  // The base flow buffer has room for w even though w is inactive here.
  EXPECT_EQ(ps.base_bcast_buf.size(), static_cast<std::size_t>(vn.u.Nglobal + vn.v.Nglobal + vn.w.Nglobal + vn.s.Nglobal));
  // A value the start would not produce, so that the zeros checked below prove the pressure was
  // cleared.
  for (auto& c : pert_state.pp.val) c = 9.0;
  EXPECT_EQ(start(),
            "     Using random initialization of perturbation field 1\n"
            "     Using random initialization of scalar perturbation field 1\n"
            "     Using random initialization of perturbation field 2\n"
            "     Using random initialization of scalar perturbation field 2\n");
  for (const std::int32_t k : {1, 2}) {
    EXPECT_TRUE(expect_started(ps.up, k, VAR_U, vn.u, "up"));
    EXPECT_TRUE(expect_started(ps.vp, k, VAR_V, vn.v, "vp"));
    EXPECT_TRUE(expect_started(ps.sp, k, VAR_S, vn.s, "sp"));
    for (const double x : pert_column(ps.pp, k)) EXPECT_EQ(x, 0.0);
  }
  // Field 1 has a wp_imag column only because field 2 needs the array; at m = 0 it has to stay
  // zero.
  EXPECT_TRUE(all_zero(ps.wp_imag, 1));
  EXPECT_TRUE(expect_started(ps.wp_imag, 2, VAR_W, vn.w, "wp_imag"));
  // Each field keeps its own reference norm.
  EXPECT_DOUBLE_EQ(ps.pert_norm_ref[0], norm_of(1, {{&ps.up, &vn.u}, {&ps.vp, &vn.v}, {&ps.sp, &vn.s}}));
  EXPECT_DOUBLE_EQ(ps.pert_norm_ref[1],
                   norm_of(2, {{&ps.up, &vn.u}, {&ps.vp, &vn.v}, {&ps.wp_imag, &vn.w}, {&ps.sp, &vn.s}}));

  // w active: m = 0 holds the swirl in wp; m = 0.5 uses every part.
  set_up(false, true, true, {0.0, 0.5});
  // The messages are not compared this time.
  start();
  EXPECT_TRUE(expect_started(ps.wp, 1, VAR_W, vn.w, "wp"));
  EXPECT_TRUE(all_zero(ps.wp_imag, 1));
  EXPECT_TRUE(all_zero(ps.up_imag, 1));
  EXPECT_TRUE(all_zero(ps.vp_imag, 1));
  EXPECT_TRUE(all_zero(ps.sp_imag, 1));
  struct part {
    const std::array<pert_array, 4>* a;
    std::int32_t var;
    const var_map* vm;
    const char* name;
  };
  // Field 2 has m = 0.5, so all eight parts are random. An imaginary part uses the variable index
  // and the numbering of its real counterpart.
  for (const part& p : {part{&ps.up, VAR_U, &vn.u, "up"}, part{&ps.vp, VAR_V, &vn.v, "vp"},
                        part{&ps.wp, VAR_W, &vn.w, "wp"}, part{&ps.sp, VAR_S, &vn.s, "sp"},
                        part{&ps.up_imag, VAR_U, &vn.u, "up_imag"}, part{&ps.vp_imag, VAR_V, &vn.v, "vp_imag"},
                        part{&ps.wp_imag, VAR_W, &vn.w, "wp_imag"}, part{&ps.sp_imag, VAR_S, &vn.s, "sp_imag"}})
    EXPECT_TRUE(expect_started(*p.a, 2, p.var, *p.vm, p.name));
  EXPECT_DOUBLE_EQ(ps.pert_norm_ref[0], norm_of(1, {{&ps.up, &vn.u}, {&ps.vp, &vn.v}, {&ps.wp, &vn.w}, {&ps.sp, &vn.s}}));
  EXPECT_DOUBLE_EQ(ps.pert_norm_ref[1], norm_of(2, {{&ps.up, &vn.u}, {&ps.vp, &vn.v}, {&ps.wp, &vn.w}, {&ps.sp, &vn.s},
                                                 {&ps.up_imag, &vn.u}, {&ps.vp_imag, &vn.v}, {&ps.wp_imag, &vn.w},
                                                 {&ps.sp_imag, &vn.s}}));
}

// Fields 1, 2 and 3 have m = 0, 1 and 3, so the axial velocity on the axis must vanish in fields 2
// and 3 and be random in field 1.
TEST(PerturbationVectors, AxialComponentOnTheAxisIsFreeOnlyAtWavenumberZero) {
  set_up(true, false, true, {0.0, 1.0, 3.0});
  start();
  const pert_state_t& ps = pert_state;
  const var_map& vu = var_numbering.u;
  for (const std::int32_t k : {1, 2, 3}) {
    bool axis_nonzero = false;
    for (std::size_t e = 0; e < geometry.node_y.size(); ++e) {
      // Only nodes on the axis matter here. One shared by two elements is looked at twice, which
      // changes nothing.
      if (geometry.node_y[e] > 1e-11) continue;
      const auto g = static_cast<std::size_t>(vu.gmap[e] - 1);
      for (std::size_t level = 0; level <= 2; ++level) {
        const double re = pert_column(ps.up[level], k)[g];
        if (k > 1) {
          EXPECT_EQ(re, 0.0) << "field " << k;
          EXPECT_EQ(pert_column(ps.up_imag[level], k)[g], 0.0) << "field " << k;
        }
        axis_nonzero = axis_nonzero || re != 0.0;
      }
    }
    // At m = 0 the axial velocity on the axis is part of the solution and stays random.
    EXPECT_EQ(axis_nonzero, k == 1) << "field " << k;
  }
  // The norm carries the radius.
  EXPECT_DOUBLE_EQ(ps.pert_norm_ref[2],
                   norm_of(3, {{&ps.up, &var_numbering.u}, {&ps.vp, &var_numbering.v}, {&ps.wp, &var_numbering.w},
                               {&ps.up_imag, &var_numbering.u}, {&ps.vp_imag, &var_numbering.v},
                               {&ps.wp_imag, &var_numbering.w}}));
}

TEST(PerturbationVectors, LoadedFieldsKeepTheirDataUntilTheNextReallocation) {
  set_up(false, false, false, {1.0, 0.0});
  pert_state_t& ps = pert_state;
  const var_map& vu = var_numbering.u;
  // The value 0.125 is exact in binary and far outside the random range of 0.0005, so a kept entry
  // can't be mistaken for a random one.
  for (auto* a : {&ps.up, &ps.vp, &ps.wp_imag})
    for (std::size_t level = 0; level <= 2; ++level)
      for (double& x : pert_column((*a)[level], 1)) x = 0.125;
  for (double& x : pert_column(ps.ep_imag, 1)) x = 0.5;
  // Must follow set_up, since the reallocation in it clears the flags.
  ps.pert_loaded[pert_at(1)] = true;
  EXPECT_EQ(start(),
            "     Using loaded perturbation field 1\n"
            "     Using random initialization of perturbation field 2\n");
  for (std::int32_t g = 1; g <= vu.Nglobal; ++g) {
    // The mesh has no axis, so the count of the numbering equals the one the operators hold.
    const bool cleared = g > vu.nfree && g <= vu.nbg;
    EXPECT_EQ(pert_column(ps.up[2], 1)[static_cast<std::size_t>(g - 1)], cleared ? 0.0 : 0.125) << g;
  }
  // The two-component potential is not cleared; the pressure is.
  for (const double x : pert_column(ps.ep_imag, 1)) EXPECT_EQ(x, 0.5);
  // A reallocation forgets the load; an empty range gives no columns and prints nothing.
  REALLOC_LIN_PERT_VECTORS();
  EXPECT_FALSE(ps.pert_loaded[0]);
  // Leaves field 0 alone in the range. The perturbation arrays become empty, while the base flow
  // buffer remains because it does not depend on the perturbations.
  field_distribution.last_field = 0;
  REALLOC_LIN_PERT_VECTORS();
  EXPECT_TRUE(ps.up[0].val.empty());
  EXPECT_TRUE(ps.pert_loaded.empty());
  EXPECT_FALSE(ps.base_bcast_buf.empty());
  EXPECT_TRUE(ps.pert_norm_ref.empty());
  EXPECT_EQ(start(), "");
}

}  // namespace trelk::test

namespace trelk::test {

// Through the solver preparation: the operator build decides which axis nodes each field
// constrains (v always, u unless m = 0, w unless m = 1), and the start clears exactly those.
TEST(PerturbationVectors, StartedByThePreparationWithTheOperatorsConstraints) {
  scratch_dir dir("pert_init");
  // The bottom side, tag 1, lies on y = 0 and gets no condition, which makes its nodes the axis.
  const std::string cfg = "mesh_file m.msh\ngvar_n 4\nbtag 3 vel 1 '1' '0' '0'\nbtag 4 vel 1 '1' '0' '0'\n";
  const prepared_run r = prepare(dir, cfg, mesh_rect(2, 2, 0, 2, 0, 1, {1, 2, 3, 4}), [] {
    model_switches.isCylindrical = true;
    model_switches.isWvel = true;
    pert_settings.isPert = true;
    pert_settings.Npert_fields = 2;
    pert_settings.pert_wavenumber = {0.0, 1.0};
    // The field range has to be known before the reallocation, which sizes its columns by it.
    EVALUATE_MPI_FIELD_DISTIBUTION();
    REALLOC_LIN_PERT_VECTORS();
  });
  ASSERT_FALSE(r.stopped) << r.setup.output << r.output;
  EXPECT_TRUE(contains(r.output, "     Using random initialization of perturbation field 2\n")) << r.output;
  const pert_state_t& ps = pert_state;
  const var_numbering_t& vn = var_numbering;
  // Counts non-zero entries of level 0 on the axis. Shared nodes count more than once, so only
  // zero or not zero is meaningful.
  const auto axis_values = [&](const std::array<pert_array, 4>& a, std::int32_t k, const var_map& vm) {
    std::int32_t nonzero = 0, total = 0;
    for (std::size_t e = 0; e < geometry.node_y.size(); ++e) {
      if (geometry.node_y[e] > 1e-11) continue;
      ++total;
      nonzero += pert_column(a[0], k)[uz(vm.gmap[e] - 1)] != 0.0;
    }
    // Without this, a mesh with no axis nodes would pass every zero check below.
    EXPECT_GT(total, 0);
    return nonzero;
  };
  EXPECT_GT(axis_values(ps.up, 1, vn.u), 0);
  EXPECT_EQ(axis_values(ps.vp, 1, vn.v), 0);
  EXPECT_EQ(axis_values(ps.wp, 1, vn.w), 0);
  EXPECT_EQ(axis_values(ps.up, 2, vn.u), 0);
  EXPECT_EQ(axis_values(ps.up_imag, 2, vn.u), 0);
  EXPECT_EQ(axis_values(ps.vp, 2, vn.v), 0);
  EXPECT_GT(axis_values(ps.wp, 2, vn.w), 0);
  EXPECT_GT(axis_values(ps.wp_imag, 2, vn.w), 0);
  // Dirichlet nodes are zero in every part and level.
  for (const std::int32_t k : {1, 2})
    for (std::size_t level = 0; level <= 2; ++level)
      for (std::int32_t g = vn.u.nfree + 1; g <= vn.u.nbg; ++g) {
        // Both components are checked over the Dirichlet range of u, as the configuration sets
        // them on the same two sides.
        EXPECT_EQ(pert_column(ps.up[level], k)[uz(g - 1)], 0.0);
        EXPECT_EQ(pert_column(ps.wp[level], k)[uz(g - 1)], 0.0);
      }
  for (const double n : ps.pert_norm_ref) EXPECT_GT(n, 0.0);
}

}  // namespace trelk::test
