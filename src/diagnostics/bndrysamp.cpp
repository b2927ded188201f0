// The bndrysamp command: at every node of every side of one boundary of a quadrilateral
// mesh, the unit outward normal, the base flow, its in-plane gradients inside the side's
// element and its derivatives along the normal.
#include <array>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/diag_workers.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/numbering.hpp"
#include "operators/spatial_derivs.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

std::string bndrysamp_header() {
  const bool cyl = model_switches.isCylindrical, w = model_switches.isWvel, s = model_switches.isScalar;
  const std::string x = cyl ? "z" : "x", y = cyl ? "r" : "y";
  std::string h = header_of({"t", x, y}) + pad_left("n_" + x, 25) + pad_left("n_" + y, 25) + header_of({"u", "v"});
  if (w) h += pad_left("w", 25);
  h += pad_left("p", 25);
  if (s) h += pad_left("s", 25);
  const auto grad = [&](const std::string& q) {
    const std::string d = "d" + q + "/d";
    h += pad_left(d + x, 25);
    h += pad_left(d + y, 25);
  };
  for (const char* q : {"u", "v", "w", "s"})
    if ((q[0] != 'w' || w) && (q[0] != 's' || s)) grad(q);
  h += header_of({"du/dn", "dv/dn"});
  if (w) h += pad_left("dw/dn", 25);
  if (s) h += pad_left("ds/dn", 25);
  return h;
}

}  // namespace

bool read_boundary_options(const command_line_t& cl, std::int32_t& b, std::string& file) {
  return read_options(cl, {int_option("b", b), file_option("f", file)});
}

void SAMPLE_BNDRY(const std::string& file_name, std::int32_t b) {
  const mesh_data_t& md = mesh_data;
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  const bool w_on = model_switches.isWvel, s_on = model_switches.isScalar;
  table_file t;
  if (open_table(t, file_name, bndrysamp_header()))
    say("     Writing sampled boundary data to " + std::string(t.is_new ? "new" : "existing") + " file \"" +
        trim(file_name) + "\".");
  // The quantities with gradients, u v [w] [s], and p.
  struct quantity {
    std::span<const double> global;
    const var_map* map;
    std::vector<double> val, dx, dy;
  };
  std::vector<quantity> qs;
  qs.push_back({F.u[0], &vn.u, {}, {}, {}});
  qs.push_back({F.v[0], &vn.v, {}, {}, {}});
  if (w_on) qs.push_back({F.w[0], &vn.w, {}, {}, {}});
  if (s_on) qs.push_back({F.s[0], &vn.s, {}, {}, {}});
  const std::size_t npe = uz(md.npe);
  for (quantity& q : qs) {
    q.val.resize(npe);
    q.dx.resize(npe);
    q.dy.resize(npe);
  }
  std::vector<double> p(npe);
  const std::size_t nvel = w_on ? 3u : 2u;
  const std::int32_t N = md.Nqdpts;
  const bnd_normals_t& B = bnd_normals;
  const std::string t_field = fmt_g(stepping_state.t, 25, 15, 4);
  std::array<bool, 6> match{};
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    if (!MATCHING_SIDES(e, b, match)) continue;
    for (quantity& q : qs) {
      gather_element(q.global, q.map->gmap, e, q.val);
      GRADIENT_2D_ONE_ELEM_REAL(e, q.val, q.dx, q.dy);
    }
    gather_element(F.p, vn.p.gmap, e, p);
    const std::size_t off = uz(static_cast<std::int64_t>(e - 1) * md.npe);
    for (std::int32_t j = 1; j <= 4; ++j) {
      if (!match[uz(j - 1)]) continue;
      for (std::int32_t m = 1; m <= N; ++m) {
        const std::size_t l = uz(side_node(numbering.elem_num_map, j, m) - 1), at = nrm_index_2d(N, m, j, e);
        const double nx = B.nrm_x[at] / B.nrm_mag[at], ny = B.nrm_y[at] / B.nrm_mag[at];
        std::string row = t_field + fmt_g(geometry.node_x[off + l], 25, 15, 4) +
                          fmt_g(geometry.node_y[off + l], 25, 15, 4) + fmt_g(nx, 25, 15, 4) + fmt_g(ny, 25, 15, 4);
        // Values u v [w], then p, then [s]; the gradients; the normal derivatives.
        for (std::size_t c = 0; c < nvel; ++c) row += fmt_g(qs[c].val[l], 25, 15, 4);
        row += fmt_g(p[l], 25, 15, 4);
        if (s_on) row += fmt_g(qs.back().val[l], 25, 15, 4);
        for (const quantity& q : qs) row += fmt_g(q.dx[l], 25, 15, 4) + fmt_g(q.dy[l], 25, 15, 4);
        for (const quantity& q : qs) row += fmt_g(q.dx[l] * nx + q.dy[l] * ny, 25, 15, 4);
        table_line(t, row);
      }
    }
  }
  close_table(t);
}

void DO_BNDRYSAMP(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). \"BNDRYSAMP\" command not executed...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  if (mesh_data.Ndimension == 3) {
    say("     Error: \"BNDRYSAMP\" currently only works in 2D simulations.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::int32_t b = 0;
  std::string file = "bndrysamp.dat";
  if (!read_boundary_options(cl, b, file)) return;
  if (b < 1 || b > mesh_data.Nbid) {
    say("     Error: Invalid boundary number " + fmt_i(b) + " specified.");
    say("            Use \"-b\" option supplying an integer ranging from 1 to " + fmt_i(mesh_data.Nbid));
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  const bool cyl = model_switches.isCylindrical;
  say("     Outputting data on boundary " + fmt_i(b) + ":");
  say("       * Data to be written to file \"" + trim(file) + "\"");
  say(std::string("       * Writing variables t, ") + (cyl ? "z, r" : "x, y") + ", u, v" +
      (model_switches.isWvel ? ", w" : "") + ", p" + (model_switches.isScalar ? ", s" : "") + ", gradients");
  SAMPLE_BNDRY(file, b);
}

}  // namespace trelk
