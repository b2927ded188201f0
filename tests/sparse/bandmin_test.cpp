// The renumbering routines on pair lists: the worked orderings and reports, every method on
// graphs of every kind (paths, stars, grids numbered at random, fans, graphs in pieces),
// the bandwidths of a shuffled grid against an independent computation, spectral sequencing
// on long grids, and the pictures decoded by libtiff.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "numerics/random.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/bandmin_nchc.hpp"
#include "support/graphgen.hpp"
#include "support/harness.hpp"
#include "support/picture_check.hpp"

namespace trelk::test {

namespace {

namespace fs = std::filesystem;
using ivec = std::vector<std::int32_t>;

// What f prints.
std::string printed_by(const std::function<void()>& f) {
  stdout_capture cap;
  f();
  return cap.take();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each pair in both directions, as the queue-type methods read a graph.
pair_list both_ways(const pair_list& g) {
  pair_list d;
  d.n = g.n;
  for (std::size_t k = 0; k < g.a.size(); ++k) {
    d.a.insert(d.a.end(), {g.a[k], g.b[k]});
    d.b.insert(d.b.end(), {g.b[k], g.a[k]});
  }
  return d;
}

ivec inverse(const ivec& p) {
  ivec q(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) q[static_cast<std::size_t>(p[i] - 1)] = static_cast<std::int32_t>(i + 1);
  return q;
}

// Every method as the renumbering it delivers, turned old-to-new; the printing ones quietly.
struct method {
  const char* name;
  std::function<void(pair_list&, ivec&)> run;
  bool directed;    // reads both directions of each pair
  bool new_to_old;  // delivers perm(k) = vertex numbered k
};
const std::vector<method>& methods() {
  static const std::vector<method> all = {
      {"BANDMIN_RCM", [](pair_list& g, ivec& p) { BANDMIN_RCM(g.n, g.m(), g.a, g.b, p); }, false, false},
      {"BANDMIN_RCM_ALT", [](pair_list& g, ivec& p) { BANDMIN_RCM_ALT(g.n, g.m(), g.a, g.b, p); }, false, false},
      {"BANDMIN_FIND_BEST", [](pair_list& g, ivec& p) { BANDMIN_FIND_BEST_RCM_ORDERING(g.n, g.m(), g.a, g.b, p); },
       false, false},
      {"RCM", [](pair_list& g, ivec& p) { RCM(g.n, g.m(), g.a, g.b, p); }, true, true},
      {"BANDMIN_GPS", [](pair_list& g, ivec& p) { BANDMIN_GPS(g.n, g.m(), g.a, g.b, p); }, false, false},
      {"GPS", [](pair_list& g, ivec& p) { GPS(g.n, g.m(), g.a, g.b, p); }, true, true},
      {"GENERALIZED_GPS", [](pair_list& g, ivec& p) { GENERALIZED_GPS(g.n, g.m(), g.a, g.b, p); }, true, true},
      {"BANDMIN_SJ", [](pair_list& g, ivec& p) { BANDMIN_SJ(g.n, g.m(), g.a, g.b, p); }, false, false},
      {"SPECTRAL", [](pair_list& g, ivec& p) { SPECTRAL_SEQUENCING(g.n, g.m(), g.a, g.b, p); }, false, false},
      {"NCHC_INIT+HC",
       [](pair_list& g, ivec& p) {
         NCHC_INITIALIZE(g.n, g.m(), g.a, g.b, p);
         NCHC_HC(g.n, g.m(), g.a, g.b, p);
       },
       false, false},
  };
  return all;
}

// Runs a method on a copy of g in a scratch folder, its output captured; old-to-new.
ivec renumber(const method& mt, const pair_list& g, std::string* out = nullptr) {
  scratch_dir dir("bandmin");
  in_dir cd(dir);
  pair_list h = mt.directed ? both_ways(g) : g;
  ivec p(static_cast<std::size_t>(g.n), 0);
  stdout_capture cap;
  mt.run(h, p);
  const std::string text = cap.take();
  if (out != nullptr) *out = text;
  return mt.new_to_old && is_permutation(p, g.n) ? inverse(p) : p;
}

const method& by_name(const std::string& name) {
  for (const method& m : methods())
    if (name == m.name) return m;
  throw std::runtime_error(name);
}

pair_list path(const ivec& order) {
  pair_list g;
  g.n = static_cast<std::int32_t>(order.size());
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    g.a.push_back(order[k]);
    g.b.push_back(order[k + 1]);
  }
  return g;
}

}  // namespace

// The orderings worked by hand: each routine, graph and permutation in its own direction.
TEST(Bandmin, WorkedOrderings) {
  struct worked {
    const char* routine;
    pair_list g;
    ivec perm;
  };
  const pair_list three = pairs_of(3, {{1, 3}, {3, 2}});
  // Root 1 reaches 2 before 4, and 3 (degree 3) before 4 (degree 1): the degree sort and the
  // discovery order disagree within the third level.
  const pair_list tree = pairs_of(6, {{1, 2}, {2, 3}, {2, 4}, {3, 5}, {3, 6}});
  const std::vector<worked> cases = {
      {"BANDMIN_RCM", three, {3, 1, 2}},
      {"BANDMIN_RCM", pairs_of(3, {{1, 3}, {2, 2}, {3, 2}}), {3, 1, 2}},  // a self-pair changes nothing
      {"RCM", pairs_of(3, {{1, 3}, {3, 1}, {3, 2}, {2, 3}}), {2, 3, 1}},
      {"BANDMIN_GPS", pairs_of(4, {{1, 2}, {2, 3}, {3, 4}}), {1, 2, 3, 4}},
      {"BANDMIN_GPS", pairs_of(4, {{1, 2}, {1, 3}, {1, 4}}), {3, 2, 4, 1}},
      {"GPS", pairs_of(4, {{4, 3}, {3, 4}, {4, 1}, {1, 4}, {4, 2}, {2, 4}}), {3, 2, 4, 1}},
      {"GENERALIZED_GPS", pairs_of(4, {{4, 3}, {3, 4}, {4, 1}, {1, 4}, {4, 2}, {2, 4}}), {3, 2, 4, 1}},
      {"GPS", pairs_of(1, {}), {1}},
      {"BANDMIN_RCM", tree, {6, 5, 3, 4, 2, 1}},
      {"BANDMIN_SJ", tree, {6, 5, 4, 3, 2, 1}},
      {"BANDMIN_GPS", tree, {2, 4, 5, 1, 6, 3}},
  };
  for (const worked& c : cases) {
    method m = by_name(c.routine);
    m.directed = false;  // the lists above are given as each routine reads them
    m.new_to_old = false;
    EXPECT_EQ(renumber(m, c.g), c.perm) << c.routine;
  }
  for (const method& m : methods()) EXPECT_EQ(renumber(m, pairs_of(1, {{1, 1}})), (ivec{1})) << m.name;

  ivec index(3);
  SORT_INDEX(std::vector<double>{2.0, 2.0, 1.0}, index, 3);
  EXPECT_EQ(index, (ivec{3, 2, 1}));
  SORT_INDEX(std::vector<double>{0.5, -1.0, 0.5, 3.0}, index = ivec(4), 4);
  EXPECT_EQ(index, (ivec{2, 1, 3, 4}));
}

// The reports: root and share of the band, the queue trace, the degree survey of the SJ
// ordering, and the root survey with its file.
TEST(Bandmin, ReportsAndRootSurvey) {
  const pair_list three = pairs_of(3, {{1, 3}, {3, 2}});
  std::string out;
  renumber(by_name("BANDMIN_RCM_ALT"), three, &out);
  EXPECT_EQ(out,
            " **** RCM --> Root vtx 1, new bandwidth 1\n"
            "              Nnon-zeros in banded storage = 66.66667%\n");
  renumber(by_name("RCM"), three, &out);
  EXPECT_EQ(out,
            " *** RCM: starting node (with smallest degree), start         = 1\n"
            " *** RCM: smallest degree,                      degree(start) = 1\n"
            "          degree(1) = 1\n          degree(2) = 1\n          degree(3) = 2\n"
            " *** RCM: level structure after breadth first search, level = \n"
            "          level(1) = 0\n          level(2) = 2\n          level(3) = 1\n");
  renumber(by_name("BANDMIN_SJ"), three, &out);
  EXPECT_EQ(out,
            " **** SJ --> Vertex 1 appears 1 times in adjacency list\n"
            " **** SJ --> Vertex 2 appears 1 times in adjacency list\n"
            " **** SJ --> Vertex 3 appears 2 times in adjacency list\n"
            " **** SJ --> 2 instances of minimum degree, having value 1\n"
            " **** SJ --> Root vtx 1, new bandwidth 1\n"
            "              Non-zeros in banded storage = 66.66667%\n");

  // On the path 1-2-3 roots 1 and 3 give bandwidth 1 and root 2 gives 2: the first is kept.
  scratch_dir dir("rcm_best");
  in_dir cd(dir);
  const pair_list p3 = pairs_of(3, {{1, 2}, {2, 3}});
  ivec perm(3);
  EXPECT_EQ(printed_by([&] { BANDMIN_FIND_BEST_RCM_ORDERING(3, 2, p3.a, p3.b, perm); }),
            " **** RCM --> Root vtx 1: Avg b/width 1. min/max b/width 1/1 at vtx 1/1\n"
            " **** RCM --> Root vtx 2: Avg b/width 2. min/max b/width 1/2 at vtx 1/2\n"
            " **** RCM --> Root vtx 3: Avg b/width 1. min/max b/width 1/2 at vtx 1/2\n"
            "              Non-zeros in banded storage = 66.66667%\n\n");
  EXPECT_EQ(perm, (ivec{3, 2, 1}));
  EXPECT_EQ(dir.read("rcm_data.dat"), " root_vertex degree bandwidth\n 1 1 1\n 2 2 2\n 3 1 1\n");

  // A survey that cannot be written is reported; the ordering stands.
  fs::remove(dir.path / "rcm_data.dat");
  fs::create_directory(dir.path / "rcm_data.dat");
  EXPECT_EQ(occurrences(printed_by([&] { BANDMIN_FIND_BEST_RCM_ORDERING(3, 2, p3.a, p3.b, perm); }),
                        " **** RCM --> ERROR: could not write the root survey \"rcm_data.dat\"\n"),
            1u);
  EXPECT_EQ(perm, (ivec{3, 2, 1}));
}

// Every method on every kind of graph ends with a permutation; paths come out with
// bandwidth 1; the grid numbered at random drops from 440 to the bandwidths that
// scripts/bandwidth_reference.py computes independently (RCM 39, GPS 22, SJ 22).
TEST(Bandmin, EveryMethodOnEveryGraph) {
  const quad_mesh grid = grid_mesh(20, 20, 20240613, 20240614);
  const quad_mesh fan = fan_mesh(32);
  // Two squares side by side with a seventh vertex that no element uses; two squares apart.
  const ivec squares = {1, 2, 5, 4, 2, 3, 6, 5};
  struct graph {
    const char* name;
    pair_list g;
  };
  const std::vector<graph> graphs = {
      {"path", path({3, 1, 5, 2, 4, 6})},
      {"star", pairs_of(6, {{4, 1}, {4, 2}, {4, 3}, {4, 5}, {4, 6}})},
      {"shuffled grid vertices", edge_pairs(441, grid.elem_vtx(), 4)},
      {"shuffled grid elements", shared_vertex_pairs(441, grid.elem_vtx(), 4)},
      {"fan of 32 elements", shared_vertex_pairs(65, fan.elem_vtx(), 4)},
      {"unused vertex", edge_pairs(7, squares, 4)},
      {"two pieces", edge_pairs(8, {1, 2, 3, 4, 5, 6, 7, 8}, 4)},
      {"no pairs", pairs_of(4, {})},
      {"one element", shared_vertex_pairs(4, {1, 2, 3, 4}, 4)},
  };
  for (const graph& gr : graphs)
    for (const method& m : methods()) {
      const ivec p = renumber(m, gr.g);
      EXPECT_TRUE(is_permutation(p, gr.g.n)) << m.name << " on " << gr.name;
      const std::string mn = m.name;
      if (std::string(gr.name) == "path" && mn != "BANDMIN_FIND_BEST" && mn.find("NCHC") == std::string::npos) {
        EXPECT_EQ(bandwidth(gr.g, p), 1) << m.name;
      }
    }

  const pair_list& gv = graphs[2].g;
  const pair_list& ge = graphs[3].g;
  ivec ident(441);
  for (std::int32_t v = 1; v <= 441; ++v) ident[static_cast<std::size_t>(v - 1)] = v;
  struct figure {
    const char* method;
    std::int32_t vertex, element;
  };
  // Reference values: scripts/bandwidth_reference.py
  const figure as_numbered{"as numbered", 440, 395};
  const figure renumbered[] = {{"BANDMIN_RCM", 39, 60}, {"BANDMIN_GPS", 22, 34}, {"BANDMIN_SJ", 22, 40}};
  // End of reference values.
  EXPECT_EQ(bandwidth(gv, ident), as_numbered.vertex);
  EXPECT_EQ(bandwidth(ge, ivec(ident.begin(), ident.begin() + 400)), as_numbered.element);
  for (const figure& f : renumbered) {
    EXPECT_EQ(bandwidth(gv, renumber(by_name(f.method), gv)), f.vertex) << f.method;
    EXPECT_EQ(bandwidth(ge, renumber(by_name(f.method), ge)), f.element) << f.method;
  }
}

// On a k x 3k grid the Fiedler vector is constant across the short side (its eigenvalue is
// simple, see scripts/bandwidth_reference.py), so each line across it is numbered as one
// run, whatever the eigenvector's sign.
TEST(Bandmin, SpectralSequencingOfLongGrids) {
  for (const std::int32_t k : {4, 6}) {
    const std::int32_t nx = 3 * k, ny = k;
    pair_list g;
    g.n = nx * ny;
    const auto v = [&](std::int32_t i, std::int32_t j) { return 1 + i + nx * j; };
    for (std::int32_t j = 0; j < ny; ++j)
      for (std::int32_t i = 0; i < nx; ++i) {
        for (const std::int32_t w : {i + 1 < nx ? v(i + 1, j) : 0, j + 1 < ny ? v(i, j + 1) : 0})
          if (w > 0) {
            g.a.push_back(v(i, j));
            g.b.push_back(w);
          }
      }
    const ivec p = renumber(by_name("SPECTRAL"), g);
    ASSERT_TRUE(is_permutation(p, g.n));
    for (std::int32_t i = 0; i < nx; ++i) {
      std::int32_t lo = g.n, hi = 1;
      for (std::int32_t j = 0; j < ny; ++j) {
        lo = std::min(lo, p[static_cast<std::size_t>(v(i, j) - 1)]);
        hi = std::max(hi, p[static_cast<std::size_t>(v(i, j) - 1)]);
      }
      EXPECT_EQ(hi - lo, ny - 1) << "k " << k << ", line " << i;
      EXPECT_EQ((lo - 1) % ny, 0) << "k " << k << ", line " << i;
    }
    EXPECT_LE(bandwidth(g, p), 2 * ny - 1) << "k " << k;
  }
}

// The symmetric list, the ends of the caller's pairs, the three pictures and the limit.
TEST(Bandmin, SpectralListsPicturesAndLimit) {
  scratch_dir dir("spectral");
  in_dir cd(dir);
  ivec sym_a = {1, 2, 2, 3}, sym_b = {2, 1, 3, 2}, perm(3);
  stdout_capture cap;
  SPECTRAL_SEQUENCING(3, 4, sym_a, sym_b, perm);
  EXPECT_TRUE(perm == (ivec{1, 2, 3}) || perm == (ivec{3, 2, 1})) << perm[0];
  ivec a = {1, 2}, b = {2, 3}, perm2(3);
  SPECTRAL_SEQUENCING(3, 2, a, b, perm2);
  EXPECT_EQ(perm2, perm);
  EXPECT_EQ(cap.take(), "");
  for (std::size_t k = 0; k < 2; ++k)
    EXPECT_LE(perm2[static_cast<std::size_t>(a[k] - 1)], perm2[static_cast<std::size_t>(b[k] - 1)]);
  if (have_tiff_tools()) {
    // The last call's pictures: the symmetrised list before and after, then its own pairs.
    const ivec sa = {1, 2, 2, 3}, sb = {2, 1, 3, 2};
    ivec ra, rb, ua, ub;
    for (std::size_t k = 0; k < 4; ++k) {
      ra.push_back(perm[static_cast<std::size_t>(sa[k] - 1)]);
      rb.push_back(perm[static_cast<std::size_t>(sb[k] - 1)]);
    }
    for (std::size_t k = 0; k < 2; ++k) {
      ua.push_back(perm[static_cast<std::size_t>(a[k] - 1)]);
      ub.push_back(perm[static_cast<std::size_t>(b[k] - 1)]);
    }
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_orig_sym.tiff", 3, sa, sb), "");
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_spectral_sequencing_symm.tiff", 3, ra, rb), "");
    EXPECT_EQ(adjacency_mismatch(dir.path / "mesh_vtx_adjacency_spectral_sequencing_upper.tiff", 3, ua, ub), "");
  }
  // One vertex with its self-pair: three pictures, entirely blue.
  ivec one_a = {1}, one_b = {1}, one(1);
  EXPECT_EQ(printed_by([&] { SPECTRAL_SEQUENCING(1, 1, one_a, one_b, one); }), "");
  EXPECT_EQ(one, (ivec{1}));
  if (have_tiff_tools()) {
    for (const char* name : {"mesh_vtx_adjacency_orig_sym.tiff", "mesh_vtx_adjacency_spectral_sequencing_symm.tiff",
                             "mesh_vtx_adjacency_spectral_sequencing_upper.tiff"})
      EXPECT_EQ(tiff_mismatch(dir.path / name, 500, 500, [](std::int32_t, std::int32_t) { return BLUE; }), "") << name;
  }

  // Beyond the limit: a warning, the numbering kept, no pictures; the pairs still ordered.
  for (const char* name : {"mesh_vtx_adjacency_orig_sym.tiff"}) fs::remove(dir.path / name);
  const std::int32_t n = SPECTRAL_MAX_ITEMS + 1;
  ivec la = {2, n}, lb = {1, n - 1}, lp(static_cast<std::size_t>(n));
  EXPECT_EQ(printed_by([&] { SPECTRAL_SEQUENCING(n, 2, la, lb, lp); }),
            " ##### SPECTRAL_SEQUENCING: 5001 items are more than the 5000 that the dense "
            "eigen-decomposition takes; the numbering is kept and no pictures are written.\n");
  for (std::int32_t v = 1; v <= n; ++v) ASSERT_EQ(lp[static_cast<std::size_t>(v - 1)], v);
  EXPECT_EQ(la, (ivec{1, n - 1}));
  EXPECT_EQ(lb, (ivec{2, n}));
  EXPECT_FALSE(fs::exists(dir.path / "mesh_vtx_adjacency_orig_sym.tiff"));
}

// Hill climbing: the random root, the answers without pairs, the report of a climb that
// finds nothing to exchange, the centroid relabelling and the bound on the passes.
TEST(Bandmin, NodeCentroidHillClimbing) {
  // Seeds until the stream's next draw picks root 2 of 3 (x in [1/3, 2/3)).
  const pair_list p3 = pairs_of(3, {{1, 2}, {2, 3}});
  ivec perm(3);
  for (std::uint64_t seed = 1;; ++seed) {
    random_state.uniform_seeded = true;
    random_state.uniform_engine.seed(seed);
    const random_state_t saved = random_state;
    double x = 0.0;
    RAND_DP_SCALAR(x);
    random_state = saved;
    if (x * 3 < 1.0 || x * 3 >= 2.0) continue;
    NCHC_INITIALIZE(3, 2, p3.a, p3.b, perm);
    EXPECT_EQ(perm, (ivec{2, 1, 3}));
    break;
  }
  random_state = random_state_t{};
  // Two pieces: the piece without the root is reached by the continued search, after the
  // warning.
  const pair_list apart = pairs_of(4, {{1, 2}, {3, 4}});
  ivec four(4);
  EXPECT_EQ(printed_by([&] { NCHC_INITIALIZE(4, 2, apart.a, apart.b, four); }),
            " ###### WARNING!!! BFS search in bandwidth minimization routine failed to assign a level to at least 1 "
            "vertex in graph representing matrix structure!\n");
  EXPECT_TRUE(is_permutation(four, 4));
  EXPECT_EQ(std::abs(four[0] - four[1]), 1);
  EXPECT_EQ(std::abs(four[2] - four[3]), 1);
  random_state = random_state_t{};

  const ivec none;
  EXPECT_TRUE(NCHC_C(1, 2, 0, none, none, ivec{1, 2}));
  EXPECT_TRUE(NCHC_C_POST_SWAP(1, 2, 2, 0, none, none, ivec{1, 2}));
  EXPECT_EQ(NCHC_DIAM_F(1, 2, 0, none, none, ivec{1, 2}), INT_MIN);
  EXPECT_EQ(NCHC_B_F(2, 0, none, none, ivec{1, 2}), INT_MIN);
  EXPECT_EQ(NCHC_DIAM_F(3, 3, 2, p3.a, p3.b, ivec{3, 1, 2}), 1);  // pair (2, 3): |1 - 2|
  EXPECT_EQ(NCHC_B_F(3, 2, p3.a, p3.b, ivec{3, 1, 2}), 2);
  EXPECT_TRUE(NCHC_C(1, 3, 2, p3.a, p3.b, ivec{3, 1, 2}));
  EXPECT_FALSE(NCHC_C(3, 3, 2, p3.a, p3.b, ivec{3, 1, 2}));
  // Labels of 1 and 3 exchanged give (2, 1, 3), bandwidth 2: vertex 3 (length 2) is
  // critical then, vertex 1 (length 1) is not.
  EXPECT_TRUE(NCHC_C_POST_SWAP(3, 1, 3, 2, p3.a, p3.b, ivec{3, 1, 2}));
  EXPECT_FALSE(NCHC_C_POST_SWAP(1, 3, 3, 2, p3.a, p3.b, ivec{3, 1, 2}));

  // One pair: each end's only candidate is the other, and exchanging them leaves both
  // critical, so nothing moves.
  stdout_capture cap;
  ivec id = {1, 2};
  NCHC_HC(2, 1, ivec{1}, ivec{2}, id);
  EXPECT_EQ(cap.take(),
            " *** In NCHC_HC **** bandwidth = 3\n *** About to enter NCHC_C, i_v = 1\n"
            " *** About to enter NCHC_C, i_v = 2\n *** In NCHC_HC **** bandwidth = 3\n");
  EXPECT_EQ(id, (ivec{1, 2}));
  // The path in order: exchanging 1 and 2 leaves one critical vertex of the two, where
  // there were two, and is kept although the bandwidth rises from 1 to 2.
  stdout_capture cap3;
  ivec path3 = {1, 2, 3};
  NCHC_HC(3, 2, p3.a, p3.b, path3);
  EXPECT_EQ(cap3.take(),
            " *** In NCHC_HC **** bandwidth = 3\n *** About to enter NCHC_C, i_v = 1\n"
            " *** In NCHC_HC **** bandwidth = 5\n *** About to enter NCHC_C, i_v = 1\n"
            " *** About to enter NCHC_C, i_v = 2\n *** About to enter NCHC_C, i_v = 3\n"
            " *** In NCHC_HC **** bandwidth = 5\n");
  EXPECT_EQ(path3, (ivec{2, 1, 3}));

  // Every pair of one length: each centroid is the mean of a vertex's label and its
  // neighbours' (1.5, 1.5, 3.5, 3.5), and of equal centroids the lower vertex goes higher.
  stdout_capture cap2;
  const pair_list two = pairs_of(4, {{1, 2}, {3, 4}});
  ivec nc = {1, 2, 3, 4};
  NCHC_NC(4, 2, two.a, two.b, nc);
  EXPECT_EQ(cap2.take(), " *** Starting NCHC_NC **** bandwidth = 3\n");
  EXPECT_EQ(nc, (ivec{2, 1, 4, 3}));

  // A labelling on which the exchanges go round in a circle: the climb stops after 10 n
  // passes, each closed by its bandwidth line, and leaves a permutation.
  const pair_list cycling = pairs_of(6, {{2, 4}, {1, 6}, {3, 1}, {5, 6}, {5, 5}, {4, 6}});
  ivec lab = {4, 3, 6, 5, 2, 1};
  EXPECT_EQ(occurrences(printed_by([&] { NCHC_HC(6, cycling.m(), cycling.a, cycling.b, lab); }), " *** In NCHC_HC"),
            61u);
  EXPECT_TRUE(is_permutation(lab, 6));

  // The driver of the search: its opening line, then one climb per odd pass number.
  csr_matrix A;
  INIT_CSR(A, 3);
  SET_ROW_CSR(A, 1, ivec{1, 3}, std::vector<double>{1.0, 1.0});
  SET_ROW_CSR(A, 3, ivec{1}, std::vector<double>{1.0});
  const std::string main_out = printed_by([&] { NCHC_MAIN(3, A, 2, 3); });
  EXPECT_EQ(main_out.rfind(" *** About to start NCHC **** bandwidth = 5\n", 0), 0u) << main_out;
  for (const char* loop :
       {" *** NCHC **** NC/HC loop 1, entering NCHC_HC...\n", " *** NCHC **** NC/HC loop 3, entering NCHC_HC...\n"}) {
    EXPECT_EQ(occurrences(main_out, loop), 2u) << loop;
  }
  EXPECT_EQ(main_out.find("loop 2"), std::string::npos);
}

}  // namespace trelk::test
