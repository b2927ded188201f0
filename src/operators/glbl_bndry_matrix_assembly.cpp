#include "operators/glbl_bndry_matrix_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "numerics/orderpack.hpp"
#include "operators/elliptic_ops.hpp"
#include "sparse/solver.hpp"
#include "sparse/tiff.hpp"
#include "state/field_distribution.hpp"
#include "state/run_settings.hpp"

namespace trelk {

namespace {


constexpr char LETTER_OF_VAR[NVARS + 1] = {' ', 'x', 'p', 'e', 'u', 'v', 'w', 's'};
constexpr std::int64_t CSR_MAX_ENTRIES = std::numeric_limits<std::int32_t>::max() - 1;

const incidence_map& incidence_of(std::int32_t v) {
  node_incidence_t& ni = node_incidence;
  switch (v) {
    case VAR_X: return ni.x;
    case VAR_P: return ni.p;
    case VAR_E: return ni.e;
    case VAR_U: return ni.u;
    case VAR_V: return ni.v;
    case VAR_W: return ni.w;
    default: return ni.s;
  }
}

// Whether the operator of variable v in field f is singular: no prescribed node and no
// zeroth-order term. The Laplacians (x, p, e) have none for a zero wavenumber; velocity and
// scalar slots have none when their Helmholtz coefficient vanishes (steady Stokes) and the
// 1/r factor of the component is zero too (k^2 for u and s, (k+1)^2 for v, (k-1)^2 for w
// in axisymmetric runs, k^2 for every component in Cartesian runs).
bool expected_singular(std::int32_t v, std::int32_t f, double c_u, double c_s) {
  const elliptic_ops_t& eo = elliptic_ops;
  if (eo.ndir_vf[vf_at(v, f)] != 0) return false;
  const double k = eo.field_wavenumber[uz(f)];
  const bool cyl = model_switches.isCylindrical;
  switch (v) {
    case VAR_X:
    case VAR_P:
    case VAR_E: return std::fabs(k) < ZERO_WAVENUMBER;
    case VAR_S: return c_s == 0.0 && std::fabs(k) < ZERO_WAVENUMBER;
    case VAR_V: return c_u == 0.0 && std::fabs(cyl ? k + 1.0 : k) < ZERO_WAVENUMBER;
    case VAR_W: return c_u == 0.0 && std::fabs(cyl ? k - 1.0 : k) < ZERO_WAVENUMBER;
    default: return c_u == 0.0 && std::fabs(k) < ZERO_WAVENUMBER;
  }
}

bool bordered(bool singular) { return singular && (run_settings.poisson_strategy == 1 || run_settings.poisson_strategy == 2); }

// Sets the end of the entries in use after a row is written; later rows stay unwritten.
void close_row(csr_matrix& a, std::int32_t r, std::int64_t end) {
  a.row[uz(r)] = static_cast<std::int32_t>(end);
  a.row.back() = static_cast<std::int32_t>(end);
}

// The capacity doubles until it holds the entries up to one-based position last.
void ensure_capacity(csr_matrix& a, std::int64_t last) {
  while (last > csr_capacity(a)) REALLOCATE_CSR(a, std::max<std::int64_t>(csr_capacity(a), 1));
}

// The plan of one system: owner variable, order and capacities.
struct system_plan {
  std::int32_t var = 0;
  std::int32_t order = 0;
  std::int64_t cap_a = 0, cap_d = 0;
};

std::string field_digits(std::int32_t f) { return INT_TO_STR_LEADING_ZEROS(4, f); }

double seconds_since(double t0) { return GET_TIME_SECOND() - t0; }

}  // namespace

void BUILD_GLBL_ELLIP_SCHUR_COMPL_SPARSE(csr_matrix& A, csr_matrix& D, std::span<const double> S, std::int32_t n,
                                         std::span<const std::int32_t> group, std::span<const std::int32_t> count,
                                         std::span<const std::int32_t> elems, std::span<const std::int64_t> start,
                                         std::span<const std::int32_t> locals, std::span<const std::int32_t> gmap,
                                         bool singular, double& t_alloc, double& t_assemb, double& t_write) {
  const double t0 = GET_TIME_SECOND();
  const std::int64_t nbe = mesh_data.nbe, npe = mesh_data.npe;
  std::int32_t max_count = 0;
  for (const std::int32_t c : count) max_count = std::max(max_count, c);
  const std::int64_t m_max = max_count * nbe;
  std::vector<std::int32_t> cols(uz(m_max)), rank(uz(m_max));
  std::vector<double> vals(uz(m_max));
  t_alloc = seconds_since(t0);
  t_assemb = 0.0;
  t_write = 0.0;
  const std::int32_t strategy = run_settings.poisson_strategy;
  const bool full = singular && strategy == 1;
  const bool constraint = bordered(singular);
  std::int64_t end_a = A.row[0], end_d = D.row[0];  // one-based position after the last entry

  for (std::int32_t r = 1; r <= n; ++r) {
    const double ta = GET_TIME_SECOND();
    const std::int32_t lo = full ? 1 : r;
    std::int64_t m = 0, m_a = 0;
    for (std::int32_t k = 0; k < count[uz(r - 1)]; ++k) {
      const std::int64_t p = start[uz(r - 1)] - 1 + k;
      const std::int64_t e = elems[uz(p)], l = locals[uz(p)];
      const double* Sg = S.data() + uz((group[uz(e - 1)] - 1) * nbe * nbe);
      for (std::int64_t j = 0; j < nbe; ++j) {
        const std::int32_t c = gmap[uz((e - 1) * npe + j)];
        cols[uz(m)] = c;
        vals[uz(m)] = Sg[uz((l - 1) + nbe * j)];
        m_a += c >= lo && c <= n;
        ++m;
      }
    }
    const std::span<std::int32_t> rk(rank.data(), uz(m));
    I_MRGRNK(std::span<const std::int32_t>(cols.data(), uz(m)), rk);
    const double tb = GET_TIME_SECOND();
    t_assemb += tb - ta;

    // Room for the row's entries in A (at most its pairs there) and the constraint column.
    ensure_capacity(A, end_a + m_a - (constraint ? 0 : 1));
    std::int32_t prev = 0;
    for (std::int64_t s = 0; s < m; ++s) {
      const std::int32_t c = cols[uz(rk[uz(s)] - 1)];
      const double a = vals[uz(rk[uz(s)] - 1)];
      if (c >= lo && c <= n) {
        if (c > prev) {
          A.col[uz(end_a - 1)] = c;
          A.val[uz(end_a - 1)] = a;
          ++end_a;
        } else {
          A.val[uz(end_a - 2)] += a;
        }
      } else if (c > n) {
        if (c > prev) {
          D.col[uz(end_d - 1)] = c - n;
          D.val[uz(end_d - 1)] = a;
          ++end_d;
        } else {
          D.val[uz(end_d - 2)] += a;
        }
      }
      prev = c;
    }
    if (constraint) {
      A.col[uz(end_a - 1)] = n + 1;
      A.val[uz(end_a - 1)] = 1.0;
      ++end_a;
    }
    close_row(A, r, end_a);
    close_row(D, r, end_d);
    t_write += seconds_since(tb);
  }

  if (singular && n >= 1) {
    if (strategy == 1) {
      ensure_capacity(A, end_a + n);
      for (std::int32_t c = 1; c <= n + 1; ++c) {
        A.col[uz(end_a - 1)] = c;
        A.val[uz(end_a - 1)] = c >= n ? 1.0 : 0.0;
        ++end_a;
      }
      close_row(A, n + 1, end_a);
    } else if (strategy == 2) {
      ensure_capacity(A, end_a);
      A.col[uz(end_a - 1)] = n + 1;
      A.val[uz(end_a - 1)] = 1.0;
      ++end_a;
      close_row(A, n + 1, end_a);
    } else {
      for (std::int32_t r = 1; r <= n; ++r) A.val[uz(A.row[uz(r - 1)] - 1)] += 1e-11;
    }
  }
}

void OUTPUT_STATS_GLBL_ELLIP_SCHUR_COMPL_SPARSE(char letter, const csr_matrix& A, const csr_matrix& D,
                                                std::int32_t nbg, std::int32_t n, bool singular, double t_alloc,
                                                double t_assemb, double t_write) {
  const std::string head = std::string("       Field ") + letter;
  if (n == 0) {
    say(head + " - no homogeneous modes: sparse Ahh and Ahd matrices have zero size.");
  } else {
    const std::int64_t NA = n + (bordered(singular) ? 1 : 0);
    const std::int64_t nnz_a = csr_nnz(A), nnz_d = csr_nnz(D);
    const double PA = singular && run_settings.poisson_strategy == 1 ? static_cast<double>(NA) * NA
                                                                     : static_cast<double>(NA) * (NA + 1) / 2.0;
    const auto norm = [](const csr_matrix& m) {
      double s = 0.0;
      for (std::int64_t i = 0; i < csr_nnz(m); ++i) s += m.val[uz(i)] * m.val[uz(i)];
      return std::sqrt(s);
    };
    say(head + " - Ahh matrix: rank " + fmt_i(NA) + ", " + fmt_i(nnz_a) + " non-zeroes, " +
        fmt_g0(100.0 * static_cast<double>(nnz_a) / PA, 5) + "% sparsity, norm = " + fmt_g0(norm(A), 5));
    if (nbg != n)
      say("               - Ahd matrix: " + fmt_i(nnz_d) + " non-zeroes, " +
          fmt_g0(100.0 * static_cast<double>(nnz_d) / (static_cast<double>(nbg - n) * n), 5) +
          "% sparsity, norm = " + fmt_g0(norm(D), 5));
    else
      say("               - Ahd matrix: no Dirichlet modes - sparse matrix has zero size.");
  }
  say("               - Schur compl. alloc. / assemb. / write took " + fmt_g0(t_alloc, 3) + " / " +
      fmt_g0(t_assemb, 3) + " / " + fmt_g0(t_write, 3) + " sec.");
}

void MAKE_GLOBAL_BOUNDARY_SYSTEMS(std::vector<double>& elem_op_bb, std::span<const std::int32_t> slot_owner,
                                  double c_u, double c_s) {
  elliptic_ops_t& eo = elliptic_ops;
  const field_distribution_t& fd = field_distribution;
  const mesh_data_t& md = mesh_data;
  const std::int64_t nslots_all = static_cast<std::int64_t>(eo.max_Nslots) * (eo.last_field - eo.first_field + 1);
  const std::int64_t nbe = md.nbe, nbe2 = nbe * nbe;

  // Fresh records.
  eo.Ahh = std::vector<linsolver>();
  eo.Ahd = std::vector<CSR_OR_FULL>();
  eo.Ahh.resize(uz(nslots_all));
  eo.Ahd.resize(uz(nslots_all));
  eo.isSingular.assign(uz(nslots_all), false);

  // Singular status, order and capacity of every owned slot; the matrices themselves are
  // created just before their assembly, so only one untrimmed pair exists at a time.
  std::vector<system_plan> plan(uz(nslots_all));
  const auto owns = [&](std::int32_t v, std::int32_t f) {
    const std::int32_t q = op_slot_of(v, f);
    return q >= 1 && slot_owner[qf_at(q, f)] == v;
  };
  for (std::int32_t f = eo.first_field; f <= eo.last_field; ++f) {
    for (std::int32_t v = VAR_X; v <= VAR_S; ++v) {
      const std::int32_t q = op_slot_of(v, f);
      if (q < 1 || !owns(v, f)) continue;
      const bool sing = expected_singular(v, f, c_u, c_s);
      eo.isSingular[qf_at(q, f)] = sing;
      system_plan& pl = plan[qf_at(q, f)];
      const std::int32_t n = eo.nfree_vf[vf_at(v, f)];
      pl.var = v;
      pl.order = n + (bordered(sing) ? 1 : 0);
      // Capacities from a count of the pairs each matrix will receive (an upper bound of its
      // entries, exact but for the merging of equal columns), never above the full count of
      // element contributions (for the Laplacians rounded up to a square, room for the
      // constraint row and column): each pair is created once, near its final size.
      const std::int64_t pairs = nbe2 * md.Nelem;
      const bool laplacian = v == VAR_X || v == VAR_P || v == VAR_E || sing;
      const std::int64_t root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(pairs))) + 1;
      const std::int64_t cap = laplacian ? root * root : pairs;
      const bool full = sing && run_settings.poisson_strategy == 1;
      const incidence_map& inc = incidence_of(v);
      const std::vector<std::int32_t>& gmap = var_map_of(LETTER_OF_VAR[v]).gmap;
      std::int64_t to_a = 0, to_d = 0;
      for (std::int32_t r = 1; r <= n; ++r) {
        const std::int32_t lo = full ? 1 : r;
        for (std::int32_t k = 0; k < inc.incid_count[uz(r - 1)]; ++k) {
          const std::int64_t e = inc.incid_elem[uz(inc.incid_start[uz(r - 1)] - 1 + k)];
          const std::int32_t* g = gmap.data() + (e - 1) * md.npe;
          for (std::int64_t j = 0; j < nbe; ++j) {
            to_a += g[j] >= lo && g[j] <= n;
            to_d += g[j] > n;
          }
        }
      }
      pl.cap_a = std::min(cap, to_a + (bordered(sing) ? 2 * (static_cast<std::int64_t>(n) + 1) : 0));
      pl.cap_d = std::min(pairs, to_d);
      if (pl.cap_a > CSR_MAX_ENTRIES) {
        say("       Error! The global boundary system of variable " + std::string(1, LETTER_OF_VAR[v]) + ", field " +
            fmt_i(f) + " may hold " + fmt_i(pl.cap_a) +
            " entries, more than the sparse matrix format can address. Program terminating.");
        COMMAND_NOT_CARRIED_OUT(not_carried_out::failed);
        KILL_TRELK();
      }
    }
    for (std::int32_t v = VAR_X; v <= VAR_S; ++v) {
      const std::int32_t q = op_slot_of(v, f);
      if (q < 1) continue;
      if (eo.isSingular[qf_at(q, f)] != expected_singular(v, f, c_u, c_s))
        say("  >>>>> WARNING!!! Mismatch in expected status of isSingular!!!");
    }
  }

  // Build phase.
  const bool many = fd.last_field_global >= 2;
  VMPI_SYNCH();
  say("     Building global Schur complement matrices...");
  if (fd.last_field_global > 1) say_part("       Working on fields 1 to " + fmt_i(fd.last_field_global));
  VMPI_SYNCH();
  const double t0 = GET_TIME_SECOND();
  for (std::int32_t f = eo.first_field; f <= eo.last_field; ++f) {
    for (std::int32_t v = VAR_X; v <= VAR_S; ++v) {
      if (!owns(v, f)) continue;
      const std::int32_t q = op_slot_of(v, f);
      const std::size_t at = qf_at(q, f);
      const system_plan& pl = plan[at];
      const std::int32_t n = eo.nfree_vf[vf_at(v, f)];
      linsolver& ahh = eo.Ahh[at];
      csr_matrix& ahd = eo.Ahd[at].csr;
      INIT_CSR(ahh.mat, pl.order, pl.cap_a);
      INIT_CSR(ahd, n, pl.cap_d);
      const incidence_map& inc = incidence_of(v);
      const std::span<const double> S(elem_op_bb.data() + uz(nbe2 * eo.Ne_unique * static_cast<std::int64_t>(at)),
                                      uz(nbe2 * eo.Ne_unique));
      BUILD_GLBL_ELLIP_SCHUR_COMPL_SPARSE(ahh.mat, ahd, S, n, eo.e_unique_idx, inc.incid_count, inc.incid_elem,
                                          inc.incid_start, inc.incid_local, var_map_of(LETTER_OF_VAR[v]).gmap,
                                          eo.isSingular[at], ahh.schur_alloc_time, ahh.schur_assemble_time,
                                          ahh.schur_write_time);
      if (run_settings.isVismat)
        MATRIX_VISUALISATION(ahh.mat, std::string(1, LETTER_OF_VAR[v]) + "_laplace_matrix_pre_fact_field_" +
                                          field_digits(f) + ".tiff");
      TRIM_CSR(ahh.mat);
      TRIM_CSR(ahd);
    }
    if (many) say_part(".");
  }
  VMPI_SYNCH();
  if (many) say("");
  const double t1 = GET_TIME_SECOND();

  for (std::int32_t p = 0; p < process_info.Nprocs; ++p) {
    VMPI_SYNCH();
    if (p != process_info.rank) continue;
    for (std::int32_t f = eo.first_field; f <= std::min(eo.last_field, 3); ++f)
      for (std::int32_t v = VAR_X; v <= VAR_S; ++v) {
        if (!owns(v, f)) continue;
        const std::size_t at = qf_at(op_slot_of(v, f), f);
        const linsolver& ahh = eo.Ahh[at];
        OUTPUT_STATS_GLBL_ELLIP_SCHUR_COMPL_SPARSE(LETTER_OF_VAR[v], ahh.mat, eo.Ahd[at].csr,
                                                   var_map_of(LETTER_OF_VAR[v]).nbg, eo.nfree_vf[vf_at(v, f)],
                                                   eo.isSingular[at], ahh.schur_alloc_time,
                                                   ahh.schur_assemble_time, ahh.schur_write_time);
      }
  }
  VMPI_SYNCH();
  elem_op_bb = std::vector<double>();
  if (fd.last_field_global > 3) say("       Output suppressed for fields 4 to " + fmt_i(fd.last_field_global));
  say("       Schur complement builds took         " + fmt_g0(t1 - t0, 5) + " seconds.");

  // Factorisation phase.
  VMPI_SYNCH();
  say("     Factorising global Schur complement matrices...");
  if (fd.last_field_global > 1) say_part("       Working on fields 1 to " + fmt_i(fd.last_field_global));
  VMPI_SYNCH();
  for (std::int32_t f = eo.first_field; f <= eo.last_field; ++f) {
    for (std::int32_t q = 1; q <= eo.Nslots[lf_at(f)]; ++q)
      LINSOLVER_FACTORISE(eo.Ahh[qf_at(q, f)], eo.isSingular[qf_at(q, f)]);
    if (many) say_part(".");
  }
  VMPI_SYNCH();
  if (many) say("");
  for (std::int32_t p = 0; p < process_info.Nprocs; ++p) {
    VMPI_SYNCH();
    if (p != process_info.rank) continue;
    for (std::int32_t f = eo.first_field; f <= std::min(eo.last_field, 3); ++f)
      for (std::int32_t q = 1; q <= eo.Nslots[lf_at(f)]; ++q) OUTPUT_LINSOLVER_FACTORISE(eo.Ahh[qf_at(q, f)]);
  }
  VMPI_SYNCH();
  if (fd.last_field_global > 3) say("       Output suppressed for fields 4 to " + fmt_i(fd.last_field_global));
  say("       Schur complement factorisations took " + fmt_g0(seconds_since(t1), 5) + " seconds.");
  say("     Matrix factorisation phase complete.");
}

}  // namespace trelk
