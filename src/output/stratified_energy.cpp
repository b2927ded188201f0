#include "output/stratified_energy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/flow_fields.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/orderpack.hpp"
#include "operators/elliptic_ops.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {

constexpr double TWO_PI = 6.283185307179586;

void gather(const std::vector<double>& global, const var_map& vm, std::vector<double>& out) {
  const std::size_t n = uz(mesh_data.Nelemental);
  out.assign(n, 0.0);
  if (global.empty() || vm.gmap.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) out[i] = global[uz(vm.gmap[i] - 1)];
}

// The integral of the piecewise-linear profile through (zs, Ts) from zs[0] to z, for z in
// [zs[0], zs[n-1]]; C[i] holds the integral up to zs[i].
double profile_integral(const std::vector<double>& zs, const std::vector<double>& Ts, const std::vector<double>& C,
                        double z) {
  // The interval (l, l + 1) that holds z, l from 0 to n - 2.
  const auto it = std::upper_bound(zs.begin(), zs.end(), z);
  const std::size_t l = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(it - zs.begin() - 1, 0)),
                                              zs.size() - 2);
  const double Tz = Ts[l] + (Ts[l + 1] - Ts[l]) * (z - zs[l]) / (zs[l + 1] - zs[l]);
  return C[l] + 0.5 * (z - zs[l]) * (Ts[l] + Tz);
}

}  // namespace

stratification_check STRATIFICATION_PRECONDITIONS() {
  const model_switches_t& sw = model_switches;
  if (mesh_data.Ndimension != 2) return stratification_check::not_2d;
  if (!sw.isBuoyancy) return stratification_check::no_buoyancy;
  if (sw.gravity[0] * sw.gravity[0] + sw.gravity[1] * sw.gravity[1] < 1e-11) return stratification_check::no_gravity;
  std::vector<double> T;
  gather(flow_fields.s[0], var_numbering.s, T);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const double t : T)
    if (!std::isnan(t)) {
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  if (!(hi > lo)) return stratification_check::uniform_temperature;
  return stratification_check::ok;
}

const char* stratification_reason(stratification_check c) {
  switch (c) {
    case stratification_check::not_2d:
      return "the mesh is not two-dimensional";
    case stratification_check::no_buoyancy:
      return "the buoyancy term is off";
    case stratification_check::no_gravity:
      return "gravity is zero";
    case stratification_check::uniform_temperature:
      return "the temperature is uniform";
    case stratification_check::no_extent:
      return "the domain has no extent across gravity";
    case stratification_check::ok:
      break;
  }
  return "";
}

// z_k = zg_k - min zg, zg = -(g . x); z_ref,k = (1/W) (sum of dV_j over T_j < T_k + half the
// sum over T_j = T_k), from one ranking by temperature with equal temperatures grouped; the table of distinct z_ref; the
// energies E_p = -beta sum T z dV, E_b = -beta sum T z_ref dV, E_a = E_p - E_b; the APE density
// beta ((z_ref - z) T + int_{z_ref}^{z} T_ref) with z clamped into the table, and its integral.
// Reads level 0 of the base flow; leaves r.
stratification_check CALC_STRATIFIED_ENERGY(stratified_energy& r) {
  const model_switches_t& sw = model_switches;
  const geometry_t& G = geometry;
  const var_numbering_t& vn = var_numbering;
  const flow_fields_t& F = flow_fields;
  const std::size_t n = uz(mesh_data.Nelemental);
  const bool cyl = sw.isCylindrical;
  const double gx = sw.gravity[0], gy = sw.gravity[1], beta = sw.buoy_coeff;
  const std::vector<double>& mass = elliptic_ops.elem_mass;

  std::vector<double> dV(n), z(n);
  double zmin = std::numeric_limits<double>::max(), hmin = zmin, hmax = -zmin;
  for (std::size_t k = 0; k < n; ++k) {
    const double x = G.node_x[k], y = G.node_y[k];
    dV[k] = cyl ? TWO_PI * y * mass[k] : mass[k];
    z[k] = -(gx * x + gy * y);
    zmin = std::min(zmin, z[k]);
    const double h = gx * y - gy * x;
    hmin = std::min(hmin, h);
    hmax = std::max(hmax, h);
  }
  for (double& zk : z) zk -= zmin;
  const double W = cyl ? 3.141592653589793 * std::fabs(hmax * hmax - hmin * hmin) : hmax - hmin;
  if (!(W > 0.0) || !std::isfinite(1.0 / W)) return stratification_check::no_extent;

  std::vector<double> T, u, v, w;
  gather(F.s[0], vn.s, T);
  // Reference heights: nodes ranked by temperature (a temperature that is not a number is
  // never counted, and its node has height 0), the volume accumulated group by group. A group
  // of equal temperature fills a slab of the sorted column; its nodes sit at the slab's middle,
  // so that the reference heights average, like the heights, to the centroid of the fluid and
  // E_a does not depend on the origin of the temperature.
  std::vector<std::int32_t> valid;
  valid.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isnan(T[k])) valid.push_back(static_cast<std::int32_t>(k));
  std::vector<double> Tv(valid.size());
  for (std::size_t q = 0; q < valid.size(); ++q) Tv[q] = T[uz(valid[q])];
  std::vector<std::int32_t> order(valid.size());
  D_MRGRNK(Tv, order);
  const double rW = 1.0 / W;
  std::vector<double> zref(n, 0.0);
  double cum = 0.0;
  for (std::size_t a = 0; a < order.size();) {
    std::size_t b = a;
    const double Ta = Tv[uz(order[a] - 1)];
    double slab = 0.0;
    while (b < order.size() && Tv[uz(order[b] - 1)] == Ta) slab += dV[uz(valid[uz(order[b++] - 1)])];
    for (std::size_t q = a; q < b; ++q) zref[uz(valid[uz(order[q] - 1)])] = (cum + 0.5 * slab) * rW;
    cum += slab;
    a = b;
  }

  // The table: one row per distinct reference height.
  std::vector<std::int32_t> rank(n);
  std::int32_t nuni = 0;
  D_UNIRNK(zref, rank, nuni);
  if (nuni < 2) return stratification_check::uniform_temperature;
  r = stratified_energy{};
  r.nodes = static_cast<std::int64_t>(n);
  r.zs.resize(uz(nuni));
  r.z_minus_zs.resize(uz(nuni));
  r.Ts.resize(uz(nuni));
  for (std::size_t i = 0; i < uz(nuni); ++i) {
    const std::size_t k = uz(rank[i] - 1);
    r.zs[i] = zref[k];
    r.z_minus_zs[i] = z[k] - zref[k];
    r.Ts[i] = T[k];
  }
  std::vector<double> C(uz(nuni), 0.0);
  for (std::size_t i = 1; i < C.size(); ++i)
    C[i] = C[i - 1] + 0.5 * (r.zs[i] - r.zs[i - 1]) * (r.Ts[i - 1] + r.Ts[i]);

  // APE density: the work of moving the node's fluid from its reference height to where it is
  // against the reference profile.
  r.ape.assign(n, 0.0);
  const double zlo = r.zs.front(), zhi = r.zs.back();
  for (std::size_t k = 0; k < n; ++k) {
    const double vz = std::clamp(z[k], zlo, zhi), zr = std::clamp(zref[k], zlo, zhi);
    const double I = profile_integral(r.zs, r.Ts, C, vz) - profile_integral(r.zs, r.Ts, C, zr);
    r.ape[k] = beta * ((zr - vz) * T[k] + I);
  }

  gather(F.u[0], vn.u, u);
  gather(F.v[0], vn.v, v);
  if (sw.isWvel) gather(F.w[0], vn.w, w);
  double vb = 0.0, ek = 0.0, ep = 0.0, eb = 0.0, a = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    // The vertical velocity: v in planar runs, -u along the axis of an axisymmetric one.
    vb += cyl ? -TWO_PI * G.node_y[k] * mass[k] * u[k] * T[k] : v[k] * T[k] * mass[k];
    const double ww = w.empty() ? 0.0 : w[k];
    ek += (u[k] * u[k] + v[k] * v[k] + ww * ww) * dV[k];
    ep += T[k] * z[k] * dV[k];
    eb += T[k] * zref[k] * dV[k];
    a += r.ape[k] * dV[k];
  }
  r.tot_vb = vb;
  r.E_k = 0.5 * ek;
  r.E_p = -beta * ep;
  r.E_b = -beta * eb;
  r.E_a = r.E_p - r.E_b;
  r.A = a;
  // E_a is a difference of two nearly equal sums in a stable state: below their rounding it
  // is zero, and so is the error of A against it.
  const double negligible = 1e-13 * (std::fabs(r.E_p) + std::fabs(r.E_b));
  r.eps = std::fabs(r.E_a) > negligible ? std::fabs(r.A - r.E_a) / r.E_a : 0.0;
  return stratification_check::ok;
}

bool WRITE_T_ZREF_DATA(const stratified_energy& r) {
  say("       Sorting T(z_ref) data...");
  say("       Size of T(z_ref) data vector = " + fmt_i(r.nodes));
  say("       Number of unique values in T(z_ref) data vector = " + fmt_i(static_cast<std::int64_t>(r.zs.size())));
  const std::string name = "T_zref_data.dat";
  atomic_file f;
  bool ok = open_atomic(f, name);
  std::string buf = pad_left("z_ref", 25) + pad_left("z_minus_z_ref", 25) + pad_left("T", 25) + "\n";
  for (std::size_t i = 0; ok && i < r.zs.size(); ++i) {
    buf += fmt_g(r.zs[i], 25, 15, 4) + fmt_g(r.z_minus_zs[i], 25, 15, 4) + fmt_g(r.Ts[i], 25, 15, 4) + "\n";
    if (buf.size() >= 65536 || i + 1 == r.zs.size()) {
      ok = write_atomic(f, buf.data(), buf.size());
      buf.clear();
    }
  }
  if (ok && r.zs.empty()) ok = write_atomic(f, buf.data(), buf.size());
  ok = ok && commit_atomic(f);
  if (!ok) {
    abandon_atomic(f);
    say("     Error: could not write to file \"" + name + "\".");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return false;
  }
  say("");
  return true;
}

void PRINT_STRATIFIED_ENERGY(const stratified_energy& r, int sigfigs) {
  const auto line = [sigfigs](const char* label, double x) { say(label + num_to_str_trimmed(x, sigfigs)); };
  line("       Total int(u_vert*buoyancy)      = ", r.tot_vb);
  line("       Total kinetic energy E_k        = ", r.E_k);
  line("       Total potential energy E_p      = ", r.E_p);
  line("       Background potential energy E_b = ", r.E_b);
  line("       Available potential energy E_a  = ", r.E_a);
  line("       Integrated APE density (should equal E_a) = ", r.A);
  say("       Error in integrated APE density vs total E_a = " + num_to_str_trimmed(100.0 * r.eps, sigfigs) + "%");
  say("");
}

}  // namespace trelk
