// The Tecplot file of the statistics: one zone on the element nodes themselves, nothing
// interpolated, each element cut into (N-1)^d quadrilaterals or bricks and the coincident nodes
// of neighbouring elements written once, with the values of the element that holds them first.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/run_outcome.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/tec_merge.hpp"
#include "output/tec_out.hpp"
#include "state/run_settings.hpp"
#include "stats/timeavgrs.hpp"

namespace trelk {

namespace {

// The names of the file's variables after the coordinates, plain and in the axisymmetric
// components (u_z, u_r, u_theta), the means in the order of the averages.
struct tec_stats_name {
  const char* plain;
  const char* axi;
};
constexpr tec_stats_name MEAN_NAMES[RS_DISSIP] = {{"avg(u)", "avg(u_z)"},
                                                  {"avg(v)", "avg(u_r)"},
                                                  {"avg(uu)", "avg(u_z.u_z)"},
                                                  {"avg(uv)", "avg(u_z.u_r)"},
                                                  {"avg(vv)", "avg(u_r.u_r)"},
                                                  {"avg(w)", "avg(u_theta)"},
                                                  {"avg(u.w)", "avg(u_z.u_theta)"},
                                                  {"avg(v.w)", "avg(u_r.u_theta)"},
                                                  {"avg(w.w)", "avg(u_theta.u_theta)"},
                                                  {"avg(s)", "avg(s)"},
                                                  {"avg(u.s)", "avg(u_z.s)"},
                                                  {"avg(v.s)", "avg(u_r.s)"},
                                                  {"avg(ws)", "avg(u_theta.s)"}};

}  // namespace

void timeavgrs_tecplot(const timeavgrs_fields& f, const std::string& prefix) {
  const mesh_data_t& md = mesh_data;
  const std::int32_t d = md.Ndimension, N = md.Nqdpts, b = d == 3 ? N : 1;
  const bool three = d == 3, axi = model_switches.isCylindrical && !three;
  const std::int64_t ncells = md.Nelem * static_cast<std::int64_t>(std::pow(N - 1, d));
  if (!tec_mesh_writable(md.Nelemental, ncells, three ? 8 : 4)) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const std::string name = prefix + "tec_out.plt";

  // The numbering of the merged nodes follows from the coordinates in tensor order.
  const auto n = uz(md.Nelemental);
  const auto at_tensor = [&](const std::vector<double>& v) {
    std::vector<float> t(n);
    TEC_VEC_INTERP(v, t, N, b);
    return t;
  };
  std::vector<std::vector<float>> columns;
  std::vector<std::string> names = {"X", "Y"};
  columns.push_back(at_tensor(geometry.node_x));
  columns.push_back(at_tensor(geometry.node_y));
  if (three) {
    names.emplace_back("Z");
    columns.push_back(at_tensor(geometry.node_z));
  }
  const std::span<const float> z = three ? std::span<const float>(columns[2]) : std::span<const float>();
  const tec_merged_nodes merged = TEC_MERGE_NODES(md.Nelem, N, d, columns[0], columns[1], z);
  const auto NumPts = static_cast<std::int32_t>(merged.kept.size());
  for (std::vector<float>& c : columns) REALLOC_TEC_POINTER_REAL32(NumPts, c, merged.kept);

  // Every other variable is taken at the kept nodes only: the elemental node of each, then the
  // value there in single precision, as the tensor-order values reduced to the kept positions.
  std::vector<std::int64_t> source(uz(NumPts));
  {
    const tensor_node_map& M = numbering.elem_num_map;
    const std::int64_t per_elem = static_cast<std::int64_t>(N) * N * b;
    for (std::size_t m = 0; m < source.size(); ++m) {
      const std::int64_t q = merged.kept[m] - 1;  // zero-based position
      const std::int64_t e = q / per_elem, r = q % per_elem;
      const auto j = static_cast<std::int32_t>(r / (N * b)) + 1, k = static_cast<std::int32_t>((r / b) % N) + 1,
                 l = static_cast<std::int32_t>(r % b) + 1;
      source[m] = e * md.npe + M(j, k, l) - 1;
    }
  }
  const auto at_kept = [&](const std::vector<double>& v, double factor) {
    std::vector<float> c(source.size());
    for (std::size_t m = 0; m < c.size(); ++m) c[m] = static_cast<float>(factor * v[uz(source[m])]);
    return c;
  };

  std::vector<int> column_of(RS_ARRAYS, -1);
  for (int a = 0; a < RS_DISSIP; ++a) {
    if (!f.held[uz(a)]) continue;
    names.emplace_back(axi ? MEAN_NAMES[a].axi : MEAN_NAMES[a].plain);
    column_of[uz(a)] = static_cast<int>(columns.size());
    columns.push_back(at_kept(f.avg[uz(a)], 1.0));
  }
  // The stresses and fluxes in single precision from the written means.
  for (const rs_stress& s : RS_STRESSES) {
    if (!f.held[uz(s.ab)]) continue;
    names.emplace_back(axi ? s.axi_name : s.name);
    const std::vector<float>& ab = columns[uz(column_of[uz(s.ab)])];
    const std::vector<float>& va = columns[uz(column_of[uz(s.a)])];
    const std::vector<float>& vb = columns[uz(column_of[uz(s.b)])];
    std::vector<float> v(uz(NumPts));
    for (std::size_t i = 0; i < v.size(); ++i) {
      const float product = vb[i] * va[i];
      v[i] = ab[i] - product;
    }
    columns.push_back(std::move(v));
  }
  // The dissipation rates 2 s'_ij s'_ij / RKV, scaled before they are rounded.
  const double factor = 2.0 / run_settings.RKV;
  columns.push_back(at_kept(f.avg[RS_DISSIP], factor));
  columns.push_back(at_kept(f.dissip_now, factor));
  names.emplace_back("avg(dissip)");
  names.emplace_back("inst(dissip)");

  std::vector<std::int32_t> cells = TEC_TENSOR_CELLS(md.Nelem, N, d);
  for (std::int32_t& c : cells) c = merged.map[uz(c - 1)];

  tec_writer w;
  w.name = name;
  if (!open_atomic(w.file, name)) {
    say("     Error! Error opening file " + name + " (" + std::strerror(w.file.err) + ").");
    say("            No Tecplot file of the statistics written; the statistics are kept.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  const tec_zone_header zone{"Data zone", three ? 5 : 3, NumPts, ncells};
  tec_put_header(w, three ? "Trelk 3D Reynolds stress time average data" : "Trelk 2D Reynolds stress time average data",
                 names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(names.size()));
  for (const std::vector<float>& c : columns) tec_put_r4(w, c);
  tec_put_i4(w, cells);
  if (!tec_finish(w)) COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
}

}  // namespace trelk
