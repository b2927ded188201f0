#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "state/run_settings.hpp"
#include "support/meshgen.hpp"

namespace trelk::test {

namespace {

bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

// Everything after the timing lines, which vary from run to run.
std::string summary(const std::string& out) { return out.substr(out.find("   Total degrees of freedom")); }

// The u number of every elemental node, by element and local node.
std::int32_t g_of(const var_map& vm, int e, int l) {
  return vm.gmap[static_cast<std::size_t>((e - 1) * mesh_data.npe + l - 1)];
}

}  // namespace

// A 4 x 2 channel: walls, parabolic inflow, outflow with p = 0.
TEST(VarNumbering, ChannelCountsAndSummary) {
  scratch_dir dir("channel");
  const setup_run r = run_setup(dir,
                                "mesh_file chan.msh\ngvar_rkv 50\nbtag 1 vel 1\nbtag 3 vel 1\n"
                                "btag 4 vel 1 'y*(2-y)'\nbtag 2 p 1\nbtag 2 vel 3\n",
                                "chan.msh", mesh_rect(4, 2, 0, 4, 0, 2, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  const std::string expected =
      "   Total degrees of freedom = 368\n"
      "          Global boundary nodes:  Homogeneous:  Dirichlet: (steady/transient):\n"
      "     Vel (u):                 81            40          41 (    41/        0)\n"
      "     Vel (v):                 81            40          41 (    41/        0)\n"
      "     Vel (w):                 81            40          41 (    41/        0)\n"
      "     Pressure:                81            72           9 (     9/        0)\n"
      "     Generic mesh:            81            81           0 (     0/        0)\n"
      "   Number of global boundary nodes for cylindrical modes requiring zero Dirichlet boundaries on axis:\n"
      "                        Homogeneous:    Dirichlet:\n"
      "     Vel (u):                      40            41\n"
      "     Vel (v):                      40            41\n"
      "     Vel (w):                      40            41\n"
      "     Pressure (p):                 56            25\n"
      "     Generic mesh (x):             64            17\n";
  EXPECT_EQ(summary(r.output), expected);
  EXPECT_TRUE(has(r.output, "     Bndry 2: Outlet boundary specified for u,v,(w)-velocity fields\n"));
  std::printf("%s", summary(r.output).c_str());

  const var_numbering_t& vn = var_numbering;
  // Free nodes first, Dirichlet last; a node is Dirichlet exactly when a Dirichlet side passes.
  const geometry_t& G = geometry;
  for (std::size_t k = 0; k < vn.u.gmap.size(); ++k) {
    const std::int32_t g = vn.u.gmap[k];
    if (g > vn.u.nbg) continue;
    const double x = G.node_x[k], y = G.node_y[k];
    const bool on_dirichlet = y < 1e-12 || y > 2 - 1e-12 || x < 1e-12;
    EXPECT_EQ(on_dirichlet, g > vn.u.nfree) << "x " << x << " y " << y;
    EXPECT_EQ(vn.u.bid_of_node.size(), 41u);
  }
  // Pressure-outlet elements carry the high-order pressure condition: all but none here.
  EXPECT_EQ(numbering.n_pbc_elem, 8);
  // Incidence: counts sum to the elemental length, a corner shared by four elements.
  const incidence_map& in = node_incidence.u;
  EXPECT_EQ(std::accumulate(in.incid_count.begin(), in.incid_count.end(), 0), 200);
  const std::int32_t centre = g_of(vn.u, 2, 3);  // the vertex (2, 1)
  const auto c = static_cast<std::size_t>(centre - 1);
  EXPECT_EQ(in.incid_count[c], 4);
  EXPECT_EQ(std::vector<int>(in.incid_elem.begin() + in.incid_start[c] - 1, in.incid_elem.begin() + in.incid_start[c] + 3),
            (std::vector<int>{2, 3, 6, 7}));
  // The cross maps and the inverse maps agree with the element maps.
  for (std::size_t k = 0; k < vn.u.gmap.size(); ++k) {
    EXPECT_EQ(numbering.u2x_map[static_cast<std::size_t>(vn.u.gmap[k] - 1)], vn.x.gmap[k]);
    EXPECT_EQ(vn.u.gmap[static_cast<std::size_t>(vn.u.gmap_inv[static_cast<std::size_t>(vn.u.gmap[k] - 1)] - 1)], vn.u.gmap[k]);
  }
  // The electric potential is numbered for a later MHD run, like w; no field vector yet.
  EXPECT_TRUE(vn.e.exists);
  EXPECT_EQ(vn.e.Nglobal, vn.x.Nglobal);
  EXPECT_FALSE(vn.s.exists);
  EXPECT_TRUE(flow_fields.e.empty());
  EXPECT_FALSE(r.output.find("electric potential") != std::string::npos);
}

TEST(VarNumbering, TransientDirichletScalarAndAxis) {
  scratch_dir dir("transient");
  const setup_run r = run_setup(dir,
                                "mesh_file m.msh\ngvar_n 3\nbtag 1 u 1\nbtag 4 u 1 'sin(t)*y'\nbtag 2 s 2 1\nbtag 4 s 1 'sr'\n",
                                "m.msh", mesh_rect(2, 2, 0, 2, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  const var_map& u = var_numbering.u;
  // Bottom wall 5 nodes, left inflow 5 nodes, the shared corner once; the corner carries
  // the inflow's id (the later Dirichlet side in the visiting order).
  EXPECT_EQ(u.ndir, 9);
  EXPECT_EQ(u.n_dir_transient, 5);
  EXPECT_EQ(u.n_dir_steady, 4);
  EXPECT_TRUE(std::is_sorted(u.dir_steady.begin(), u.dir_steady.end()));
  std::set<int> all(u.dir_steady.begin(), u.dir_steady.end());
  all.insert(u.dir_transient.begin(), u.dir_transient.end());
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(*all.begin(), u.nfree + 1);
  EXPECT_EQ(*all.rbegin(), u.nbg);
  for (const int g : u.dir_transient) EXPECT_EQ(u.bid_of_node[static_cast<std::size_t>(g - u.nfree - 1)], 4);
  EXPECT_EQ(GET_BOUNDARY_NUMBER('u', 1, 2), 1);  // a Dirichlet id is kept against a free one
  EXPECT_EQ(GET_BOUNDARY_NUMBER('u', 1, 4), 4);
  EXPECT_EQ(GET_BOUNDARY_NUMBER('u', 2, 3), 3);
  // The scalar: numbered, summarised, its field vectors allocated.
  EXPECT_TRUE(model_switches.isScalar);
  EXPECT_EQ(var_numbering.s.n_dir_transient, 5);
  EXPECT_TRUE(has(r.output, "     Scalar:          "));
  EXPECT_TRUE(has(r.output, "     Scalar (s):       "));
  EXPECT_EQ(flow_fields.s[3].size(), static_cast<std::size_t>(var_numbering.s.Nglobal));
  EXPECT_EQ(flow_fields.dsdx_el.size(), static_cast<std::size_t>(mesh_data.Nelemental));
  // Free nodes on y = 0 end the free range of the pressure.
  const var_map& p = var_numbering.p;
  EXPECT_EQ(p.nfree_cyl, p.nfree - 5);
  for (std::size_t k = 0; k < p.gmap.size(); ++k) {
    const std::int32_t g = p.gmap[k];
    if (g <= p.nfree) {
      EXPECT_EQ(geometry.node_y[k] < 1e-11, g > p.nfree_cyl);
    }
  }
}

TEST(VarNumbering, PeriodicChannelPairsAndMismatch) {
  scratch_dir dir("periodic");
  const std::string cfg = "mesh_file m.msh\nbtag 1 vel 1\nbtag 3 vel 1\nbtag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n";
  setup_run r = run_setup(dir, cfg, "m.msh", mesh_rect(4, 2, 0, 4, 0, 2, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  for (const char* v : {"u", "v", "w", "p"})
    EXPECT_TRUE(has(r.output, std::string("     Identified 9 periodic pairs of global \"") + v + "\" nodes in "));
  EXPECT_FALSE(has(r.output, "nodes of \"x\""));
  EXPECT_EQ(var_numbering.u.nbg, 81 - 9);
  EXPECT_EQ(var_numbering.x.nbg, 81);
  // Partners share their number: each left node with the right node of the same y.
  const var_map& u = var_numbering.u;
  for (std::size_t a = 0; a < u.gmap.size(); ++a)
    for (std::size_t b = 0; b < u.gmap.size(); ++b)
      if (std::fabs(geometry.node_y[a] - geometry.node_y[b]) < 1e-12 && geometry.node_x[a] < 1e-12 &&
          geometry.node_x[b] > 4 - 1e-12) {
        EXPECT_EQ(u.gmap[a], u.gmap[b]);
      }
  // The wall corners on the periodic sides are Dirichlet.
  EXPECT_EQ(u.ndir, 17 + 17 - 2);
  // A partner pair lists the elemental nodes of both sides.
  const incidence_map& in = node_incidence.p;
  EXPECT_EQ(std::accumulate(in.incid_count.begin(), in.incid_count.end(), 0), 200);
  const std::size_t line = r.output.find("     Identified");
  std::printf("%s", r.output.substr(line, r.output.find('\n', line) - line + 1).c_str());

  // The right side graded differently: no partner at the same y, the run stops.
  const std::string skewed = mesh_2d(4, 2, [](double u1, double v1) {
    return std::array<double, 2>{4 * u1, 2 * (u1 > 0.99 ? v1 * v1 : v1)};
  }, {1, 2, 3, 4});
  r = run_setup(dir, cfg, "m.msh", skewed);
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "     ***** ERROR! Periodic boundaries of \"u\" do not match: *****\n")) << r.output;
  EXPECT_TRUE(has(r.output, "has no partner across the domain"));
  // Sides periodic across y would pair the nodes of one side with each other: refused.
  r = run_setup(dir, "mesh_file m.msh\nbtag 1 u 4\nbtag 3 u 4\n", "m.msh", mesh_rect(4, 2, 0, 4, 0, 2, {1, 2, 3, 4}));
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "Periodic boundaries of \"u\" do not match"));
  // An odd number of periodic nodes.
  r = run_setup(dir, "mesh_file m.msh\nbtag 2 u 4\nbtag 1 u 4\n", "m.msh", mesh_rect(4, 2, 0, 4, 0, 2, {1, 2, 3, 4}));
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(has(r.output, "25 nodes lie on the periodic boundaries 1, 2, which cannot all be paired")) << r.output;
}

TEST(VarNumbering, PeriodicBoxInThreeDimensions) {
  scratch_dir dir("periodic3d");
  const setup_run r = run_setup(dir, "mesh_file m.msh\ngvar_n 3\nbtag 3 vel 4\nbtag 5 vel 4\nbtag 1 vel 1\n", "m.msh",
                                mesh_box(3, 2, 2, {0, 3, 0, 2, 0, 1}, {1, 2, 3, 4, 5, 6}));
  ASSERT_FALSE(r.stopped) << r.output;
  const int side_nodes = (2 * 2 + 1) * (2 * 2 + 1);
  EXPECT_TRUE(has(r.output, "     Identified " + std::to_string(side_nodes) + " periodic pairs of global \"u\" nodes in "));
  EXPECT_EQ(var_numbering.u.nbg, numbering.nbg - side_nodes);
  // Three-dimensional runs always hold the nine velocity gradients.
  EXPECT_EQ(flow_fields.dwdz_el.size(), static_cast<std::size_t>(mesh_data.Nelemental));
  EXPECT_TRUE(flow_fields.dsdx_el.empty());
}

// With two nodes per edge every node is a vertex: nothing inside, nbe = npe.
TEST(VarNumbering, VerticesOnly) {
  scratch_dir dir("n2");
  // The sides across x are 2 and 4 of the rectangle, 3 and 5 of the box.
  const std::pair<std::string, std::string> cases[] = {
      {mesh_rect(3, 2, 0, 3, 0, 2, {1, 2, 3, 4}), "btag 2 vel 4\nbtag 4 vel 4\n"},
      {mesh_box(2, 2, 1, {0, 2, 0, 2, 0, 1}, {1, 2, 3, 4, 5, 6}), "btag 3 vel 4\nbtag 5 vel 4\n"}};
  for (const auto& [mesh, periodic] : cases) {
    const setup_run r = run_setup(dir, "mesh_file m.msh\ngvar_n 2\nbtag 1 vel 1\n" + periodic, "m.msh", mesh);
    ASSERT_FALSE(r.stopped) << r.output;
    EXPECT_FALSE(mesh_data.has_interior);
    EXPECT_EQ(mesh_data.nbe, mesh_data.npe);
    EXPECT_EQ(numbering.Nglobal, numbering.nbg);
    EXPECT_EQ(numbering.nbg, mesh_data.Nvert);
    EXPECT_EQ(var_numbering.u.nbg, mesh_data.Nvert - (mesh_data.Ndimension == 2 ? 3 : 6));
  }
}

TEST(FlowFields, CreatedOnceAndAddedWhenSwitchedOn) {
  scratch_dir dir("fields");
  const setup_run r = run_setup(dir, "mesh_file m.msh\n", "m.msh", mesh_rect(2, 1, 0, 2, 0, 1, {1, 2, 3, 4}));
  ASSERT_FALSE(r.stopped) << r.output;
  flow_fields_t& f = flow_fields;
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(f.u[static_cast<std::size_t>(l)].size(), static_cast<std::size_t>(var_numbering.u.Nglobal));
    EXPECT_EQ(f.w[static_cast<std::size_t>(l)].size(), static_cast<std::size_t>(var_numbering.w.Nglobal));
    EXPECT_TRUE(f.s[static_cast<std::size_t>(l)].empty());
  }
  EXPECT_FALSE(f.dudx_el.empty());
  EXPECT_TRUE(f.dwdx_el.empty());
  f.u[0][3] = 7.0;
  model_switches.isWvel = true;
  model_switches.isMHD = true;
  ALLOC_FLOW_VECTORS();
  EXPECT_EQ(f.u[0][3], 7.0);
  EXPECT_EQ(f.dwdx_el.size(), static_cast<std::size_t>(mesh_data.Nelemental));
  EXPECT_EQ(f.e.size(), static_cast<std::size_t>(var_numbering.e.Nglobal));
  std::vector<double> v = {1.0, 2.0};
  CHECK_ALLOC_AND_ZERO_VALS(v, 5);
  EXPECT_EQ(v.size(), 2u);
}

}  // namespace trelk::test
