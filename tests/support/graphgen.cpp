#include "support/graphgen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "support/meshgen.hpp"

namespace trelk::test {

pair_list pairs_of(std::int32_t n, const std::vector<std::pair<std::int32_t, std::int32_t>>& list) {
  pair_list g;
  g.n = n;
  for (const auto& [a, b] : list) {
    g.a.push_back(a);
    g.b.push_back(b);
  }
  return g;
}

pair_list edge_pairs(std::int32_t nvert, const std::vector<std::int32_t>& elem_vtx, std::int32_t per) {
  static const int quad[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  static const int hex[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 5},
                                 {2, 6}, {3, 7}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
  std::set<std::pair<std::int32_t, std::int32_t>> s;
  for (std::size_t e = 0; e + static_cast<std::size_t>(per) <= elem_vtx.size(); e += static_cast<std::size_t>(per))
    for (int k = 0; k < (per == 8 ? 12 : 4); ++k) {
      const int* ed = per == 8 ? hex[k] : quad[k];
      const std::int32_t a = elem_vtx[e + static_cast<std::size_t>(ed[0])],
                         b = elem_vtx[e + static_cast<std::size_t>(ed[1])];
      if (a != b) s.insert({std::min(a, b), std::max(a, b)});
    }
  return pairs_of(nvert, {s.begin(), s.end()});
}

pair_list shared_vertex_pairs(std::int32_t nvert, const std::vector<std::int32_t>& elem_vtx, std::int32_t per) {
  std::vector<std::set<std::int32_t>> at(static_cast<std::size_t>(nvert) + 1);
  const auto nelem = static_cast<std::int32_t>(elem_vtx.size() / static_cast<std::size_t>(per));
  for (std::size_t i = 0; i < elem_vtx.size(); ++i)
    at[static_cast<std::size_t>(elem_vtx[i])].insert(static_cast<std::int32_t>(i / static_cast<std::size_t>(per)) + 1);
  std::set<std::pair<std::int32_t, std::int32_t>> s;
  for (const auto& es : at)
    for (auto i = es.begin(); i != es.end(); ++i)
      for (auto j = std::next(i); j != es.end(); ++j) s.insert({*i, *j});
  return pairs_of(nelem, {s.begin(), s.end()});
}

std::int32_t bandwidth(const pair_list& g, const std::vector<std::int32_t>& p) {
  std::int32_t b = 0;
  for (std::size_t k = 0; k < g.a.size(); ++k)
    b = std::max(b, std::abs(p[static_cast<std::size_t>(g.a[k] - 1)] - p[static_cast<std::size_t>(g.b[k] - 1)]));
  return b;
}

bool is_permutation(const std::vector<std::int32_t>& p, std::int32_t n) {
  if (p.size() != static_cast<std::size_t>(n)) return false;
  std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
  for (const std::int32_t v : p) {
    if (v < 1 || v > n || seen[static_cast<std::size_t>(v)]) return false;
    seen[static_cast<std::size_t>(v)] = 1;
  }
  return true;
}

std::vector<std::int32_t> lcg_shuffled(std::int32_t n, std::uint64_t seed) {
  std::vector<std::int32_t> a(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = i + 1;
  if (seed == 0) return a;
  std::uint64_t x = seed;
  for (std::int32_t i = n - 1; i > 0; --i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(a[static_cast<std::size_t>(i)],
              a[static_cast<std::size_t>((x >> 33) % static_cast<std::uint64_t>(i + 1))]);
  }
  return a;
}

std::vector<std::int32_t> quad_mesh::elem_vtx() const {
  std::vector<std::int32_t> v;
  for (const auto& c : corners) v.insert(v.end(), c.begin(), c.end());
  return v;
}

std::string quad_mesh::text() const {
  std::ostringstream s;
  s << xy.size() << "\n";
  for (std::size_t v = 0; v < xy.size(); ++v) s << num17(xy[v][0]) << " " << num17(xy[v][1]) << " " << v + 1 << "\n";
  s << corners.size() << "\n";
  for (std::size_t e = 0; e < corners.size(); ++e) {
    s << e + 1;
    for (const std::int32_t c : corners[e]) s << " " << c;
    for (const std::int32_t b : ids[e]) s << " " << b;
    s << " 1\n";
  }
  return s.str();
}

quad_mesh grid_mesh(std::int32_t nx, std::int32_t ny, std::uint64_t vertex_seed, std::uint64_t element_seed) {
  const std::vector<std::int32_t> vnum = lcg_shuffled((nx + 1) * (ny + 1), vertex_seed);
  const std::vector<std::int32_t> enumb = lcg_shuffled(nx * ny, element_seed);
  quad_mesh q;
  q.xy.resize(vnum.size());
  q.corners.resize(enumb.size());
  q.ids.resize(enumb.size());
  const auto at = [&](std::int32_t i, std::int32_t j) { return vnum[static_cast<std::size_t>(i + (nx + 1) * j)]; };
  for (std::int32_t j = 0; j <= ny; ++j)
    for (std::int32_t i = 0; i <= nx; ++i) q.xy[static_cast<std::size_t>(at(i, j) - 1)] = {double(i), double(j)};
  for (std::int32_t j = 0; j < ny; ++j)
    for (std::int32_t i = 0; i < nx; ++i) {
      const auto e = static_cast<std::size_t>(enumb[static_cast<std::size_t>(i + nx * j)] - 1);
      q.corners[e] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      q.ids[e] = {j == 0 ? 1 : 0, i == nx - 1 ? 2 : 0, j == ny - 1 ? 3 : 0, i == 0 ? 4 : 0};
    }
  return q;
}

quad_mesh fan_mesh(std::int32_t k) {
  // Vertex 1 the centre, 2..k+1 on the unit circle, k+2..2k+1 further out between them.
  quad_mesh q;
  q.xy.push_back({0.0, 0.0});
  const double step = 2.0 * M_PI / k;
  for (std::int32_t i = 0; i < k; ++i) q.xy.push_back({std::cos(i * step), std::sin(i * step)});
  for (std::int32_t i = 0; i < k; ++i)
    q.xy.push_back({1.1 * std::cos((i + 0.5) * step), 1.1 * std::sin((i + 0.5) * step)});
  for (std::int32_t i = 0; i < k; ++i) {
    q.corners.push_back({1, 2 + i, k + 2 + i, 2 + (i + 1) % k});
    q.ids.push_back({0, 1, 1, 0});
  }
  return q;
}

}  // namespace trelk::test
