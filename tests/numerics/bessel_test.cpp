// The complex Bessel functions J_{nu+k}(z) against 30-digit references (mpmath, stored by
// scripts/bessel_reference.py): the table of rays, radii and orders, every method in its
// region (series; Miller's algorithm; the Hankel expansion; the Wronskian with K; the Debye
// and Airy-type expansions of large order, with the Airy function, near and beyond the
// turning point), the sequences that fail in careless implementations, the underflow count,
// the error codes and the symmetry J(conj z) = conj J(z).
#include "numerics/bessel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "numerics/bessel_reference_cases.hpp"
#include "numerics/bessel_reference_grid.hpp"

namespace trelk {
namespace {

using cplx = std::complex<double>;
namespace ref = bessel_reference;

struct result {
  std::vector<cplx> cy;
  std::int32_t nz = -99, ierr = -99;
};

result besj(cplx z, double nu, std::int32_t kode, std::int32_t n) {
  result r;
  r.cy.assign(static_cast<std::size_t>(n), cplx(-7.0, -7.0));
  ZBESJ(z, nu, kode, n, r.cy, r.nz, r.ierr);
  return r;
}

// The bound of the checks: 1e-13 up to |z| = 100, 1e-11 beyond.
double tolerance(cplx z) { return std::abs(z) <= 100.0 ? 1e-13 : 1e-11; }

// The error of a member relative to |J|; on the real axis, where J oscillates (|z| above the
// order), relative to its envelope sqrt(2/(pi |z|)) (scaled as the value is).
double error_of(cplx got, cplx want, cplx z, double order, double scale = 1.0) {
  double size = std::abs(want);
  if (z.imag() == 0.0 && std::abs(z) > order) size = std::max(size, scale * std::sqrt(2.0 / (std::numbers::pi * std::abs(z))));
  return std::abs(got - want) / size;
}

// The nz members at the end are zero and the others are not: nz counts the zeros exactly.
void expect_trailing_zeros_counted(const result& r, const std::string& where) {
  const std::size_t n = r.cy.size();
  std::size_t zeros = 0;
  while (zeros < n && r.cy[n - 1 - zeros] == cplx(0.0, 0.0)) ++zeros;
  EXPECT_EQ(static_cast<std::int32_t>(zeros), r.nz) << where;
}

// A member against its reference: a reference beyond the checked range (below 1e-280, stored
// below 1e-290 as 0) asks only that the member be as small; the error otherwise, as above.
double member_error(const result& r, std::size_t k, cplx want, cplx z, double order, const std::string& where,
                    double scale = 1.0) {
  const cplx got = r.cy[k];
  if (std::abs(want) < 1e-280 * scale) {
    EXPECT_LT(std::abs(got), 1e-270 * scale) << where << " member " << k;
    return 0.0;
  }
  EXPECT_LT(k + static_cast<std::size_t>(r.nz), r.cy.size()) << where << " member " << k << " counted as underflow";
  const double e = error_of(got, want, z, order, scale);
  EXPECT_LE(e, tolerance(z)) << where << " member " << k << " got " << got << " want " << want;
  return e;
}

std::string where_of(cplx z, double nu, std::int32_t kode, std::int32_t n) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "z = (%.17g, %.17g) nu = %g kode %d n = %d", z.real(), z.imag(), nu, kode, n);
  return buf;
}

// Every grid point: the sequence of 30 (members nu, nu + 1, nu + 29), n = 1 and n = 2, all
// scaled; unscaled where |Im z| < 700, overflow (ierr 2) beyond 720; and the conjugate.
TEST(Bessel, TableOfRaysRadiiAndOrders) {
  double worst_near = 0.0, worst_far = 0.0, worst_conj = 0.0;
  for (const ref::grid_case& c : ref::GRID) {
    const cplx z(c.x, c.y);
    double worst = 0.0;
    const result s = besj(z, c.nu, 2, 30);
    const std::string w30 = where_of(z, c.nu, 2, 30);
    ASSERT_EQ(s.ierr, 0) << w30;
    expect_trailing_zeros_counted(s, w30);
    worst = std::max({worst, member_error(s, 0, c.j0, z, c.nu, w30), member_error(s, 1, c.j1, z, c.nu + 1, w30),
                      member_error(s, 29, c.jlast, z, c.nu + 29, w30)});
    for (const std::int32_t n : {1, 2}) {
      const result r = besj(z, c.nu, 2, n);
      const std::string wn = where_of(z, c.nu, 2, n);
      EXPECT_EQ(r.ierr, 0) << wn;
      expect_trailing_zeros_counted(r, wn);
      worst = std::max(worst, member_error(r, 0, c.j0, z, c.nu, wn));
      if (n == 2) worst = std::max(worst, member_error(r, 1, c.j1, z, c.nu + 1, wn));
    }
    const double ay = std::fabs(c.y);
    const result u = besj(z, c.nu, 1, 2);
    const std::string wu = where_of(z, c.nu, 1, 2);
    if (ay < 700.0 || u.ierr == 0) {
      // exp(|Im z|) = the envelope's scale: 1 ulp of the factor on top of the error.
      const double e = std::exp(ay);
      EXPECT_EQ(u.ierr, 0) << wu;
      worst = std::max({worst, member_error(u, 0, c.j0 * e, z, c.nu, wu, e), member_error(u, 1, c.j1 * e, z, c.nu + 1, wu, e)});
    }
    if (ay > 720.0) {
      EXPECT_EQ(u.ierr, 2) << wu;
      EXPECT_EQ(u.nz, 0) << wu;
    }
    double& band = std::abs(z) <= 100.0 ? worst_near : worst_far;
    band = std::max(band, worst);
    // J(conj z) is conj J(z) for real orders, member by member (off the real axis, where
    // the conjugate is another argument).
    if (c.y == 0.0) continue;
    const result sc = besj(std::conj(z), c.nu, 2, 30);
    EXPECT_EQ(sc.nz, s.nz) << w30;
    for (std::size_t k = 0; k < 30; ++k) {
      const double d = std::abs(sc.cy[k] - std::conj(s.cy[k]));
      const double e = s.cy[k] == cplx(0.0, 0.0) ? d : d / std::abs(s.cy[k]);
      EXPECT_LE(e, 1e-15) << w30 << " conjugate, member " << k;
      worst_conj = std::max(worst_conj, e);
    }
  }
  std::printf("%zu points x 10 orders: worst error %.1e up to |z| = 100, %.1e beyond; conjugates %.1e\n",
              ref::GRID.size() / 10, worst_near, worst_far, worst_conj);
}

// J_100 at 80, 100 and 150: below the turning point, at it (the Taylor series of the
// Airy-type expansion about it) and beyond it (the Airy function of negative argument).
TEST(Bessel, LargeOrderAroundTheTurningPoint) {
  for (const ref::order_case& c : ref::TURNING_POINT) {
    const cplx z(c.x, c.y);
    for (const std::int32_t kode : {1, 2}) {
      const result r = besj(z, c.nu, kode, 1);
      ASSERT_EQ(r.ierr, 0);
      const double e = member_error(r, 0, c.j, z, c.nu, where_of(z, c.nu, kode, 1));
      std::printf("J_%g(%g): error %.1e (kode %d)\n", c.nu, c.x, e, kode);
    }
  }
}

// Orders 85.5 .. 86.5 step across the switch at fnul = 85.92 from the lower-order methods
// (Miller at 20, the Wronskian at 60, the raised-order expansions at 100) to the uniform
// expansions; each side agrees with the references, single and as the head of a sequence.
TEST(Bessel, OrdersAcrossTheLargeOrderSwitch) {
  double worst = 0.0;
  for (const ref::order_case& c : ref::ACROSS_FNUL) {
    const cplx z(c.x, c.y);
    for (const std::int32_t n : {1, 2, 30}) {
      const result r = besj(z, c.nu, 2, n);
      ASSERT_EQ(r.ierr, 0);
      worst = std::max(worst, member_error(r, 0, c.j, z, c.nu, where_of(z, c.nu, 2, n)));
    }
  }
  std::printf("orders 85.5 .. 86.5 at six arguments: worst error %.1e\n", worst);
  EXPECT_LE(worst, 1e-13);
}

// A sequence against single calls and references: every member that is not counted as
// underflow agrees with the single call of its order, and the zeros are counted exactly.
double sequence_against_singles(cplx z, std::int32_t n, std::int32_t kode, const std::vector<ref::order_case>& refs) {
  const result s = besj(z, 0.0, kode, n);
  const std::string w = where_of(z, 0.0, kode, n);
  EXPECT_EQ(s.ierr, 0) << w;
  expect_trailing_zeros_counted(s, w);
  double worst = 0.0;
  for (std::int32_t k = 0; k < n; ++k) {
    const result one = besj(z, static_cast<double>(k), kode, 1);
    const std::size_t ku = static_cast<std::size_t>(k);
    if (k >= n - s.nz) {
      // An underflow at the end of the sequence is one as a single value too, or so small.
      EXPECT_LT(std::abs(one.cy[0]), 1e-280) << w << " member " << k;
      continue;
    }
    if (one.cy[0] == cplx(0.0, 0.0)) {
      ADD_FAILURE() << w << " member " << k << " is zero as a single value";
      continue;
    }
    const double d = std::abs(s.cy[ku] - one.cy[0]) / std::abs(one.cy[0]);
    EXPECT_LE(d, 1e-13) << w << " member " << k;
    worst = std::max(worst, d);
  }
  for (const ref::order_case& c : refs) {
    if (kode != 2) break;
    worst = std::max(worst, member_error(s, static_cast<std::size_t>(c.nu), c.j, z, c.nu, w));
  }
  return worst;
}

TEST(Bessel, LongSequencesMatchSingleCalls) {
  const double a = sequence_against_singles({-50.0, -50.0}, 1000, 2, ref::LONG_SEQUENCE);
  const double b = sequence_against_singles({-50.0, -50.0}, 1000, 1, {});
  const double c = sequence_against_singles({90.0, -3.0}, 30, 2, ref::NEAR_AXIS_SEQUENCE);
  const double d = sequence_against_singles({90.0, -3.0}, 30, 1, {});
  std::printf("n = 1000 at -50-50i: worst %.1e (scaled), %.1e; n = 30 at 90-3i: %.1e, %.1e\n", a, b, c, d);
  // The scaled sequence at -50-50i underflows where its members fall below exp(-elim).
  EXPECT_EQ(besj({-50.0, -50.0}, 0.0, 2, 1000).nz, 1000 - ref::LONG_SEQUENCE_FIRST_ZERO);
}

// z = 0.1, n = 200: the members from order 105 on fall below the underflow limit; those are
// zero and counted, and every member above 1e-280 has full accuracy.
TEST(Bessel, UnderflowingTailIsCountedExactly) {
  const result r = besj({0.1, 0.0}, 0.0, 1, 200);
  ASSERT_EQ(r.ierr, 0);
  expect_trailing_zeros_counted(r, "z = 0.1, n = 200");
  EXPECT_EQ(r.nz, ref::SMALL_ARGUMENT_ZEROS);
  double worst = 0.0;
  for (const ref::order_case& c : ref::SMALL_ARGUMENT) {
    if (std::abs(c.j) < 1e-280) continue;
    worst = std::max(worst, member_error(r, static_cast<std::size_t>(c.nu), c.j, {0.1, 0.0}, c.nu, "z = 0.1, n = 200"));
  }
  std::printf("z = 0.1, n = 200: nz = %d, worst error %.1e\n", r.nz, worst);
}

// The published edge cases: z = 0, the overflow of 800i unscaled, the limits of |z|, the
// input errors (cy untouched), I_0 and I_1 on the imaginary axis, and ber/bei, the real and
// imaginary parts of J_0 on the ray 3 pi/4 (Abramowitz & Stegun, table 9.12).
TEST(Bessel, EdgeCasesAndErrorCodes) {
  result r = besj({0.0, 0.0}, 0.0, 1, 3);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.nz, 0);
  EXPECT_EQ(r.cy[0], cplx(1.0, 0.0));
  EXPECT_EQ(std::abs(r.cy[1]) + std::abs(r.cy[2]), 0.0);
  r = besj({0.0, 0.0}, 0.5, 2, 2);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.nz, 0);
  EXPECT_EQ(std::abs(r.cy[0]) + std::abs(r.cy[1]), 0.0);

  r = besj({0.0, 800.0}, 0.0, 1, 1);
  EXPECT_EQ(r.ierr, 2);
  EXPECT_EQ(r.nz, 0);
  for (const ref::order_case& c : ref::EDGES) {
    const cplx z(c.x, c.y);
    r = besj(z, c.nu, 2, 1);
    EXPECT_EQ(r.ierr, std::abs(z) > 32767.999992370605 ? 3 : 0);
    member_error(r, 0, c.j, z, c.nu, where_of(z, c.nu, 2, 1));
  }
  EXPECT_NEAR(besj({0.0, 800.0}, 0.0, 2, 1).cy[0].real(), 0.014106945, 5e-10);

  EXPECT_EQ(besj({2e9, 0.0}, 0.0, 1, 1).ierr, 4);
  EXPECT_EQ(besj({1.0, 0.0}, 1.2e9, 1, 1).ierr, 4);
  EXPECT_EQ(besj({1.0, 0.0}, 40000.0, 2, 1).ierr, 3);
  for (const auto& [nu, kode, n] : std::vector<std::tuple<double, std::int32_t, std::int32_t>>{
           {-1.0, 1, 1}, {0.0, 3, 1}, {0.0, 0, 1}, {0.0, 1, 0}, {0.0, 1, -2}, {std::nan(""), 1, 1}}) {
    std::vector<cplx> cy(2, cplx(5.0, 5.0));
    std::int32_t nz = -9, ierr = -9;
    ZBESJ({1.0, 1.0}, nu, kode, n, cy, nz, ierr);
    EXPECT_EQ(ierr, 1) << nu << " " << kode << " " << n;
    EXPECT_EQ(nz, 0);
    EXPECT_EQ(cy[0], cplx(5.0, 5.0));
  }
  std::vector<cplx> short_cy(1);
  std::int32_t nz = 0, ierr = 0;
  ZBESJ({1.0, 0.0}, 0.0, 1, 2, short_cy, nz, ierr);
  EXPECT_EQ(ierr, 1);

  r = besj({0.0, 2.0}, 0.0, 1, 2);
  EXPECT_NEAR(r.cy[0].real(), 2.2795853023, 1e-10);
  EXPECT_NEAR(r.cy[1].imag(), 1.5906368546, 1e-10);
  EXPECT_LE(std::abs(r.cy[0].imag()) + std::abs(r.cy[1].real()), 1e-15);
  const cplx ray(-std::sqrt(0.5), std::sqrt(0.5));
  struct ber_bei {
    double x, ber, bei;
  };
  for (const ber_bei& b : {ber_bei{1.0, 0.9843817812, 0.2495660400}, ber_bei{2.0, 0.7517341827, 0.9722916273}}) {
    r = besj(b.x * ray, 0.0, 1, 1);
    EXPECT_NEAR(r.cy[0].real(), b.ber, 1e-10) << b.x;
    EXPECT_NEAR(r.cy[0].imag(), b.bei, 1e-10) << b.x;
  }
}

}  // namespace
}  // namespace trelk
