#include "mesh/mesh_adjacency.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "mesh/mesh.hpp"
#include "sparse/bandmin.hpp"
#include "sparse/tiff.hpp"

namespace trelk {

namespace {

std::uint64_t pair_key(std::int32_t a, std::int32_t b) {
  return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
}

adjacency_pairs from_keys(std::int32_t n, std::vector<std::uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  adjacency_pairs p;
  p.n = n;
  p.first.reserve(keys.size());
  p.second.reserve(keys.size());
  for (const std::uint64_t k : keys) {
    p.first.push_back(static_cast<std::int32_t>(k >> 32));
    p.second.push_back(static_cast<std::int32_t>(k & 0xFFFFFFFFu));
  }
  return p;
}

// The words of one pass: its report lines and picture names.
struct pass_words {
  const char* item;          // "vertex" or "element"
  const char* picture_stem;  // "mesh_vtx_adjacency_" or "mesh_elem_adjacency_"
};

void adjacency_pass(const adjacency_pairs& graph, const pass_words& w,
                    void (*renumber)(std::span<const std::int32_t>)) {
  const std::int32_t option = mesh_settings.band_option;
  if (option < 0) return;
  const std::int32_t n = graph.n;
  const auto m = static_cast<std::int32_t>(graph.first.size());
  std::vector<std::int32_t> a = graph.first, b = graph.second;
  std::vector<std::int32_t> perm(uz(n));
  for (std::int32_t v = 1; v <= n; ++v) perm[uz(v - 1)] = v;
  say("     Unperturbed mesh " + std::string(w.item) + " bandwidth = " + fmt_i(pair_bandwidth(perm, m, a, b)));
  ADJ_TO_TIFF(std::string(w.picture_stem) + "orig.tiff", n, m, a, b);
  if (option < 1 || option > 3) return;

  static const char* const method_words[3] = {"reverse Cuthill-McKee (RCM)", "Gibbs-Poole-Stockmeyer (GPS)",
                                              "spectral sequencing"};
  static const char* const picture_ends[3] = {"rcm.tiff", "gps.tiff", "spect_seq.tiff"};
  if (option == 1) BANDMIN_RCM(n, m, a, b, perm);
  if (option == 2) BANDMIN_GPS(n, m, a, b, perm);
  if (option == 3) SPECTRAL_SEQUENCING(n, m, a, b, perm);  // may exchange the two ends of a pair
  say("     Mesh " + std::string(w.item) + " bandwidth after " + method_words[option - 1] +
      " renumbering = " + fmt_i(pair_bandwidth(perm, m, a, b)));
  std::vector<std::int32_t> pa(uz(m)), pb(uz(m));
  for (std::size_t k = 0; k < uz(m); ++k) {
    pa[k] = perm[uz(a[k] - 1)];
    pb[k] = perm[uz(b[k] - 1)];
  }
  ADJ_TO_TIFF(std::string(w.picture_stem) + picture_ends[option - 1], n, m, pa, pb);
  renumber(perm);
}

// Values at positions 1..n moved to positions perm(1..n), n entries of width w each.
template <typename T>
void move_rows(std::vector<T>& v, std::span<const std::int32_t> perm, std::size_t w) {
  const std::vector<T> old = v;
  for (std::size_t i = 0; i < perm.size(); ++i)
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                v.begin() + static_cast<std::ptrdiff_t>(uz(perm[i] - 1) * w));
}

}  // namespace

adjacency_pairs MESH_VTX_PAIRS() {
  const mesh_data_t& md = mesh_data;
  // Quadrilateral sides; for a hexahedron the bottom face, the four upright edges, the top.
  static constexpr std::int32_t quad_edges[4][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};
  static constexpr std::int32_t hex_edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 5}, {2, 6},
                                                    {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {8, 5}};
  const bool hex = md.Nvtx_elem == 8;
  const std::size_t ne = hex ? 12 : 4;
  std::vector<std::uint64_t> keys;
  keys.reserve(uz(md.Nelem) * ne);
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::size_t k = 0; k < ne; ++k) {
      const std::int32_t* edge = hex ? hex_edges[k] : quad_edges[k];
      const std::int32_t a = elem_vtx_of(e, edge[0]), b = elem_vtx_of(e, edge[1]);
      if (a != b) keys.push_back(pair_key(a, b));
    }
  return from_keys(md.Nvert, keys);
}

adjacency_pairs MESH_ELEM_PAIRS() {
  const mesh_data_t& md = mesh_data;
  const std::size_t nv = uz(md.Nvert), per = uz(md.Nvtx_elem);
  // The elements at each vertex; every two of them are adjacent. The list takes what the
  // mesh holds: a vertex shared by k elements gives k(k - 1)/2 pairs.
  std::vector<std::int64_t> start(nv + 1, 0);
  for (const std::int32_t v : md.elem_vtx) ++start[uz(v)];
  for (std::size_t v = 1; v <= nv; ++v) start[v] += start[v - 1];
  std::vector<std::int32_t> at_vertex(md.elem_vtx.size());
  std::vector<std::int64_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < md.elem_vtx.size(); ++i)
    at_vertex[uz(next[uz(md.elem_vtx[i] - 1)]++)] = static_cast<std::int32_t>(i / per) + 1;
  std::vector<std::uint64_t> keys;
  for (std::size_t v = 0; v < nv; ++v)
    for (std::int64_t i = start[v]; i < start[v + 1]; ++i)
      for (std::int64_t j = i + 1; j < start[v + 1]; ++j)
        if (at_vertex[uz(i)] != at_vertex[uz(j)]) keys.push_back(pair_key(at_vertex[uz(i)], at_vertex[uz(j)]));
  return from_keys(md.Nelem, keys);
}

void RENUMBER_MESH_VERTICES(std::span<const std::int32_t> perm) {
  mesh_data_t& md = mesh_data;
  // z moves as well: a two-dimensional vertex line may give it.
  for (std::vector<double>* c : {&md.vtx_x, &md.vtx_y, &md.vtx_z})
    if (c->size() == perm.size()) move_rows(*c, perm, 1);
  for (std::int32_t& v : md.elem_vtx) v = perm[uz(v - 1)];
}

void RENUMBER_MESH_ELEMENTS(std::span<const std::int32_t> perm) {
  mesh_data_t& md = mesh_data;
  move_rows(md.elem_vtx, perm, uz(md.Nvtx_elem));
  move_rows(md.elem_bnd, perm, uz(md.Nbnd_elem));
  // Statements of trelk.cfg name elements by their mesh-file number and corners as the file
  // gave them: both follow the row.
  if (md.elem_file_number.size() == perm.size()) move_rows(md.elem_file_number, perm, 1);
  if (md.elem_rotation.size() == perm.size()) move_rows(md.elem_rotation, perm, 1);
}

std::vector<mesh_side> UNMARKED_EDGE_SIDES() {
  const mesh_data_t& md = mesh_data;
  const bool hex = md.Nvtx_elem == 8;
  // Every side by its corners in ascending order (two corners padded with zeros in two
  // dimensions): a shared side appears once per element.
  struct side_corners {
    std::array<std::int32_t, 4> corners{};
    std::int32_t elem = 0, side = 0;
  };
  std::vector<side_corners> all;
  all.reserve(uz(md.Nelem) * uz(md.Nbnd_elem));
  for (std::int32_t e = 1; e <= md.Nelem; ++e)
    for (std::int32_t s = 1; s <= md.Nbnd_elem; ++s) {
      side_corners c{{}, e, s};
      if (hex) {
        for (std::size_t q = 0; q < 4; ++q) c.corners[q] = elem_vtx_of(e, HEX_FACE_CYCLES[uz(s - 1)][q]);
      } else {
        c.corners[2] = elem_vtx_of(e, s);
        c.corners[3] = elem_vtx_of(e, s % 4 + 1);
      }
      std::sort(c.corners.begin(), c.corners.end());
      all.push_back(c);
    }
  std::sort(all.begin(), all.end(), [](const side_corners& a, const side_corners& b) { return a.corners < b.corners; });
  std::vector<mesh_side> found;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool shared = (i > 0 && all[i - 1].corners == all[i].corners) ||
                        (i + 1 < all.size() && all[i + 1].corners == all[i].corners);
    const std::int32_t e = all[i].elem, s = all[i].side;
    if (shared || elem_bnd_of(e, s) != 0) continue;
    // The congruence pass turned the sides of a quadrilateral with its corners: row side s
    // holds the side the file gave at ((s - r) mod 4) + 1 for the starting position r.
    const std::int32_t r = md.elem_rotation.empty() ? 1 : md.elem_rotation[uz(e - 1)];
    found.push_back({elem_file_number_of(e), r == 1 ? s : (s - r + 4) % 4 + 1});
  }
  std::sort(found.begin(), found.end());
  return found;
}

void REPORT_UNMARKED_EDGE_SIDES() {
  constexpr std::size_t LISTED = 10;
  const std::vector<mesh_side> sides = UNMARKED_EDGE_SIDES();
  if (sides.empty()) return;
  const std::string word = mesh_data.Ndimension == 3 ? "face" : "side";
  say("");
  for (std::size_t k = 0; k < std::min(sides.size(), LISTED); ++k)
    say("     ***** WARNING: Element " + fmt_i(sides[k].elem) + ", " + word + " " + fmt_i(sides[k].side) +
        " lies on the edge of the mesh and has boundary id 0: it gets no boundary condition. *****");
  if (sides.size() > LISTED)
    say("     ***** WARNING: " + fmt_i(static_cast<std::int64_t>(sides.size() - LISTED)) + " more " + word +
        "s lie on the edge of the mesh with boundary id 0. *****");
  say("");
}

void MESH_VTX_BANDWIDTH() {
  if (mesh_settings.band_option < 0) return;
  adjacency_pass(MESH_VTX_PAIRS(), {"vertex", "mesh_vtx_adjacency_"}, RENUMBER_MESH_VERTICES);
}

void MESH_ELEM_BANDWIDTH() {
  if (mesh_settings.band_option < 0) return;
  adjacency_pass(MESH_ELEM_PAIRS(), {"element", "mesh_elem_adjacency_"}, RENUMBER_MESH_ELEMENTS);
}

}  // namespace trelk
