// The sample command and the point sampler behind it: the flow, its gradient, the strain
// rate and the pressure at one physical point, as a row of the point-sample table.
#include <array>
#include <cmath>
#include <vector>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/outbuf.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "command/cli_args.hpp"
#include "command/commands.hpp"
#include "command/option_reader.hpp"
#include "command/sef_hooks.hpp"
#include "diagnostics/diag_support.hpp"
#include "diagnostics/postprocessing.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "particles/ptcl_output.hpp"
#include "particles/ptcl_tracking.hpp"
#include "particles/sef_particle_hooks.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"
#include "timeint/pert_vectors.hpp"

namespace trelk {

namespace {


// Positions in the sampled row.
constexpr std::size_t R_X = 1, R_U = 4, R_GRAD_U = 7, R_SR = 16, R_P = 17, R_S = 18, R_GRAD_S = 19;
// 18 is the time, 3 coordinates, 3 velocities, 9 derivatives, the strain rate and the pressure;
// the scalar adds its value and 3 derivatives. These sizes must agree with the number of names in
// SAMPLED_POINT_HEADER.
constexpr std::size_t ROW_MAIN = 18, ROW_SCALAR = 22;

struct sample_work {
  std::vector<double> nodal;
  point_work pw;
};
// One scratch set serves every sample taken here, so calls to the sampler must not overlap.
sample_work swork;

// Value (and gradient) at the point of a global vector.
void base_value(std::int32_t e, std::span<const double> para, std::span<const double> global,
                const std::vector<std::int32_t>& gmap, double& val, double* grad) {
  // nodal must already have npe entries; SAMPLE_FLOW_AT_POINT sizes it before the first call.
  gather_element(global, gmap, e, swork.nodal);
  // A null grad asks for the value alone, as for the pressure, whose gradient has no place in the
  // row.
  if (grad == nullptr) {
    val = interp_at(para, swork.nodal);
    return;
  }
  interp_with_gradient(e, para, swork.nodal, val, grad, swork.pw);
}

// A row written at once: the first nvals values in G25.15E4, the particle identity as an
// integer in 25 characters.
std::string direct_row(const std::vector<double>& row, std::size_t nvals, std::optional<std::int32_t> particle_ID) {
  // nvals leaves out an identity that GET_SAMPLED_POINT has already put at the end of the row,
  // which would otherwise be printed a second time as a real number.
  std::string line;
  for (std::size_t i = 0; i < nvals; ++i) line += fmt_g(row[i], 25, 15, 4);
  if (particle_ID.has_value()) line += fmt_i(*particle_ID, 25);
  return line;
}

}  // namespace

// The names follow the order of the row. Cylindrical runs change only the labels: the slots of x,
// y and z are then called z, r and theta, and the numbers in them are not converted.
std::string SAMPLED_POINT_HEADER(bool with_particle) {
  std::string h;
  if (model_switches.isCylindrical) {
    h = header_of({"t", "z", "r", "theta", "u_z", "u_r", "u_theta", "d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)",
                   "d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)", "d(u_theta)/dz", "d(u_theta)/dr",
                   "d(u_theta)/d(theta)", "strain_rate_mag", "p"});
    if (model_switches.isScalar) h += header_of({"s", "ds/dz", "ds/dr", "ds/d(theta)"});
  } else {
    h = header_of({"t", "x", "y", "z", "u", "v", "w", "du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy", "dv/dz", "dw/dx",
                   "dw/dy", "dw/dz", "strain_rate_mag", "p"});
    if (model_switches.isScalar) h += header_of({"s", "ds/dx", "ds/dy", "ds/dz"});
  }
  if (with_particle) h += pad_left("particle_ID", 25);
  return h;
}

// On false the row is left as it was, so a caller that reuses one row must not write it out after
// a failure.
bool SAMPLE_FLOW_AT_POINT(std::int32_t k, double x, double y, double z, std::vector<double>& row) {
  const mesh_data_t& md = mesh_data;
  const bool three_d = md.Ndimension == 3;
  const bool scalar = model_switches.isScalar;
  const std::array<double, 3> point{x, y, z};
  std::array<double, 3> para{};
  std::int32_t e = 0;
  // On a 2D mesh the search uses x and y alone; z still enters the row and sets the phase of a
  // perturbation field.
  if (three_d)
    FIND_PARA_COORDS_3D(point, para, e);
  else
    FIND_PARA_COORDS_2D(std::span<const double>(point.data(), 2), std::span<double>(para.data(), 2), e);
  if (e == 0) return false;
  // Zeroing the whole row first matters, because quantities that are not sampled below, such as w
  // in a 2D run without it, keep these zeros.
  row.assign(scalar ? ROW_SCALAR : ROW_MAIN, 0.0);
  row[0] = stepping_state.t;
  row[R_X] = x;
  row[R_X + 1] = y;
  row[R_X + 2] = z;
  swork.nodal.resize(uz(md.npe));
  const std::span<const double> pa(para.data(), three_d ? 3u : 2u);
  const flow_fields_t& F = flow_fields;
  const var_numbering_t& vn = var_numbering;
  std::int32_t kk = selected_field(k);
  if (kk > pert_state.klast) kk = 0;  // declared, but without vectors until the next init
  if (kk == 0) {
    base_value(e, pa, F.u[0], vn.u.gmap, row[R_U], &row[R_GRAD_U]);
    base_value(e, pa, F.v[0], vn.v.gmap, row[R_U + 1], &row[R_GRAD_U + 3]);
    if (three_d || model_switches.isWvel) base_value(e, pa, F.w[0], vn.w.gmap, row[R_U + 2], &row[R_GRAD_U + 6]);
    if (scalar) base_value(e, pa, F.s[0], vn.s.gmap, row[R_S], &row[R_GRAD_S]);
    base_value(e, pa, F.p, vn.p.gmap, row[R_P], nullptr);
    // On a 2D mesh only the x and y derivatives of u and v enter the strain rate, even when w has
    // been sampled.
    row[R_SR] = strain_rate_of(&row[R_GRAD_U], three_d ? 3 : 2);
    return true;
  }
  const double m = field_wavenumber(kk);
  // At or below the threshold the field counts as constant in z: imaginary parts are not gathered
  // and the z derivatives are zero.
  const bool spanwise = m > ZERO_WAVENUMBER;
  const pert_state_t& ps = pert_state;
  const bool wvel = model_switches.isWvel;
  // Re[(R + iI) exp(i m z)] = R cos mz - I sin mz, the convention of the perturbation steppers.
  const double c = std::cos(m * z), s = std::sin(m * z);
  const auto col = [&](const pert_array& a) { return pert_part(a, kk); };
  // One velocity component or the scalar: its real and imaginary coefficients, the numbering they
  // share, and the row positions of its value and of its first derivative. An empty span stands
  // for a part that is not held.
  struct part_pair {
    std::span<const double> re, im;
    const var_map* map;
    std::size_t value, grad;
  };
  // Without the swirl the field is held in real form, w out of phase with the rest.
  std::vector<part_pair> parts = {
      {col(ps.up[0]), wvel ? col(ps.up_imag[0]) : std::span<const double>(), &vn.u, R_U, R_GRAD_U},
      {col(ps.vp[0]), wvel ? col(ps.vp_imag[0]) : std::span<const double>(), &vn.v, R_U + 1, R_GRAD_U + 3},
      {wvel ? col(ps.wp[0]) : std::span<const double>(), col(ps.wp_imag[0]), &vn.w, R_U + 2, R_GRAD_U + 6}};
  if (scalar)
    parts.push_back({col(ps.sp[0]), wvel ? col(ps.sp_imag[0]) : std::span<const double>(), &vn.s, R_S, R_GRAD_S});
  std::vector<double> re(uz(md.npe)), im(uz(md.npe));
  for (const part_pair& q : parts) {
    // This is w held only by its imaginary part: without variation in z it contributes nothing,
    // and its zeros in the row stand.
    if (!spanwise && q.re.empty()) continue;
    // Both buffers are cleared for each component, since a part that is not held is not gathered
    // and would otherwise keep the previous component's values.
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    if (!q.re.empty()) gather_element(q.re, q.map->gmap, e, re);
    if (spanwise && !q.im.empty()) gather_element(q.im, q.map->gmap, e, im);
    const double R = interp_at(pa, re), I = interp_at(pa, im);
    // The phase depends on z alone, so it can be applied to the nodal values before
    // differentiating; one call then gives both in-plane derivatives of the real field.
    for (std::size_t j = 0; j < swork.nodal.size(); ++j) swork.nodal[j] = re[j] * c - im[j] * s;
    double value = 0.0, grad[3] = {0.0, 0.0, 0.0};
    interp_with_gradient(e, pa, swork.nodal, value, grad, swork.pw);
    row[q.value] = R * c - I * s;
    row[q.grad] = grad[0];
    row[q.grad + 1] = grad[1];
    row[q.grad + 2] = spanwise ? -m * (R * s + I * c) : 0.0;
  }
  // The stored pressure, without a phase factor.
  base_value(e, pa, col(ps.pp), vn.p.gmap, row[R_P], nullptr);
  // With variation in z the full 3 x 3 gradient counts, including w and the z derivatives just
  // filled in; otherwise only the in-plane block does.
  row[R_SR] = strain_rate_of(&row[R_GRAD_U], spanwise ? 3 : 2);
  return true;
}

void GET_SAMPLED_POINT(std::int32_t k, const std::string& file, double x, double y, double z, std::int32_t buffer,
                       std::int32_t records, std::optional<std::int32_t> particle_ID) {
  std::vector<double> row;
  if (!SAMPLE_FLOW_AT_POINT(k, x, y, z, row)) {
    say("     ***** Warning: Point outside domain - point data not written to file. *****");
    // The one point asked for: nothing was sampled.
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  // Taken before the identity is appended: the buffered record carries the identity as a real
  // number, while a direct row prints it separately as an integer.
  const std::size_t nvals = row.size();
  if (particle_ID.has_value()) row.push_back(static_cast<double>(*particle_ID));
  const std::string header = SAMPLED_POINT_HEADER(particle_ID.has_value());
  if (buffer >= 1) {
    bool full = false;
    if (!OUTBUF_ADD_RECORD(buffer, records, row, full, file, header)) {
      COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);  // the buffer's error says why
      return;
    }
    // A record that does not fill the buffer ends the call here without opening the table. Once
    // the buffer is full, control goes on to open the table and write the buffered records.
    if (!full) return;
  }
  table_file t;
  open_table(t, file, header);
  if (buffer >= 1) {
    if (t.ok) OUTBUF_WRITE_BUFFER(t, buffer);
  } else {
    table_line(t, direct_row(row, nvals, particle_ID));
  }
  close_table(t);
}

// A particle outside the mesh costs a warning and its own row only; the loop goes on with the next
// one and the command is not marked as refused.
void TRACK_SAMPLE_AT_PARTICLES(const std::string& file) {
  if (model_switches.isFourier3D) {  // the particles' rows from the Fourier modes
    sef_particle_hooks.sample(file);
    return;
  }
  ptcl_positions x;
  PTCL_PHYSICAL_POSITIONS(x);
  const ptcl_tracking_state_t& st = ptcl_tracking_state;
  // One opening of the table for all particles; it is created only by a row.
  table_file t;
  bool opened = false;
  std::vector<double> row;
  for (std::size_t i = 0; i < x.x.size(); ++i) {
    if (!SAMPLE_FLOW_AT_POINT(0, x.x[i], x.y[i], x.z[i], row)) {
      say("     ***** Warning: Point outside domain - point data not written to file. *****");
      continue;
    }
    // Opening waits for the first successful sample, so a run in which no particle lies inside
    // leaves the table alone.
    if (!opened) {
      open_table(t, file, SAMPLED_POINT_HEADER(true));
      opened = true;
    }
    // The identity was never appended to this row, so all of its values are printed. ptcl_ID is
    // read with the same index as the positions and must keep their order.
    table_line(t, direct_row(row, row.size(), st.ptcl_ID[i]));
  }
  if (opened) close_table(t);
}

void DO_SAMPLE(const command_line_t& cl) {
  if (!stepping_state.solution_initialized) {
    say("     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities calculated...");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return;
  }
  std::array<double, 3> xyz{};
  std::int32_t k = 0, buffer = 0, records = 0;
  std::string file = "sample.dat";
  // Up to three coordinates follow -x, until a token that is no value.
  const auto point = [&](const command_line_t& c, std::int32_t& at) {
    // For "-x 1 2 -k 3" the loop reads 1 and 2 and stops at "-k", so the third coordinate keeps
    // its default 0. at is advanced past the values read, whereas the two values of "-b" are read
    // without moving it.
    for (std::size_t n = 0; n < 3 && at <= c.Ntokens && is_coordinate_token(token_text(c, at)); ++n, ++at)
      if (!arg_real(c, at, xyz[n])) return false;
    return true;
  };
  const auto buffering = [&](const command_line_t& c, std::int32_t& at) {
    return arg_int(c, at, buffer) && arg_int(c, at + 1, records);
  };
  if (!read_options(cl,
                    {{"x", 1, point, false, true}, int_option("k", k), file_option("f", file), {"b", 2, buffering}}))
    return;
  say("     SAMPLE: Interpolated flow quantities will be written to file \"" + trim(file) + "\".");
  say("       * Field number = " + fmt_i(k));
  say(std::string(model_switches.isCylindrical ? "       * Coordinate (z, r, theta) = ("
                                               : "       * Coordinate (x, y, z) = (") +
      num_to_str_trimmed(xyz[0], 15) + ", " + num_to_str_trimmed(xyz[1], 15) + ", " + num_to_str_trimmed(xyz[2], 15) +
      ")");
  // A Fourier run receives only the file and the point; the field number and the buffering options
  // are not passed on.
  if (model_switches.isFourier3D)
    sef_output_hooks.sample_point(file, xyz[0], xyz[1], xyz[2]);
  else
    GET_SAMPLED_POINT(k, file, xyz[0], xyz[1], xyz[2], buffer, records);
}

}  // namespace trelk
