// Ranking, selection and sorting of double, single and 32-bit integer arrays: stable merge-sort
// rankings, distinct values and their multiplicities, partial rankings of the smallest values,
// the n-th value and the median, sorting in place and shuffling with bounded displacement.
// Indices are one-based; equality is exact (-0.0 == +0.0); no routine prints or fails.
#pragma once
#include <cstdint>
#include <span>

namespace trelk {

// rank(1..n), n = min(size of values, size of rank), becomes a one-based permutation with
// values(rank(k)) <= values(rank(k+1)); equal values keep the order of their indices.
// Entries of rank beyond n keep what they held.
void D_MRGRNK(std::span<const double> values, std::span<std::int32_t> rank);
void R_MRGRNK(std::span<const float> values, std::span<std::int32_t> rank);
void I_MRGRNK(std::span<const std::int32_t> values, std::span<std::int32_t> rank);

// The simpler form of the same sort: ascending, but equal values of a first pair swapped.
void D_MRGREF(std::span<const double> values, std::span<std::int32_t> rank);
void R_MRGREF(std::span<const float> values, std::span<std::int32_t> rank);
void I_MRGREF(std::span<const std::int32_t> values, std::span<std::int32_t> rank);

// nuni = the number of distinct values among values(1..n); rank(1..nuni) one index per
// distinct value in strictly ascending order of value. Equality is exact (-0.0 == +0.0).
void D_UNIRNK(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t& nuni);
void R_UNIRNK(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t& nuni);
void I_UNIRNK(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t& nuni);

// inv(i), i = 1..n with n = min(size of values, size of inv), becomes the rank of values(i)
// among the distinct values (1 for the smallest); entries of inv beyond n keep what they held.
void D_UNIINV(std::span<const double> values, std::span<std::int32_t> inv);
void R_UNIINV(std::span<const float> values, std::span<std::int32_t> inv);
void I_UNIINV(std::span<const std::int32_t> values, std::span<std::int32_t> inv);

// mult(i) = the number of times values(i) occurs in values, for i up to the shorter length.
void D_MULCNT(std::span<const double> values, std::span<std::int32_t> mult);
void R_MULCNT(std::span<const float> values, std::span<std::int32_t> mult);
void I_MULCNT(std::span<const std::int32_t> values, std::span<std::int32_t> mult);

// Removes repeated values in place: values(1..nuni) become the distinct values in the order of
// their first occurrence; values(nuni+1..) keep what they held.
void D_UNISTA(std::span<double> values, std::int32_t& nuni);
void R_UNISTA(std::span<float> values, std::int32_t& nuni);
void I_UNISTA(std::span<std::int32_t> values, std::int32_t& nuni);

// Shuffles x so that each value stays near its place: closeness p = 0 (or below, or not a
// number) leaves the order, p = 1 (or above) gives a random order. Draws one single-precision
// uniform number per position from the program's stream, also when nothing moves.
void D_CTRPER(std::span<double> x, float p);
void R_CTRPER(std::span<float> x, float p);
void I_CTRPER(std::span<std::int32_t> x, float p);

// Partial rankings: rank(1..nwant) = the indices of the nwant smallest values in ascending order
// of value, with nwant taken as at most the length of values and of rank; nwant <= 0 writes
// nothing. RNKPAR partitions around a pivot steered towards nwant; REFPAR by median-of-three
// quicksort steps (quadratic on many equal values); RINPAR by insertion, taking equal values in
// ascending order of index. INSPAR brings the nwant smallest values, ascending, to the front of
// the array itself, which stays a permutation of its input.
void D_RNKPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant);
void R_RNKPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant);
void I_RNKPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant);
void D_REFPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant);
void R_REFPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant);
void I_REFPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant);
void D_RINPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant);
void R_RINPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant);
void I_RINPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant);
void D_INSPAR(std::span<double> values, std::int32_t nwant);
void R_INSPAR(std::span<float> values, std::int32_t nwant);
void I_INSPAR(std::span<std::int32_t> values, std::int32_t nwant);

// rank(1..nwant) = one index for each of the nwant smallest distinct values, ascending; nwant is
// lowered to the number written when fewer distinct values exist (or rank is shorter). An nwant
// <= 0 is left as it is and writes nothing.
void D_UNIPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t& nwant);
void R_UNIPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t& nwant);
void I_UNIPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t& nwant);

// The n-th smallest value of x (n clamped to 1..N; 0 for an empty array): VALNTH by steered
// partitions, FNDNTH by insertion into a sorted list of n values. INDNTH returns an index of
// the n-th smallest value, or 0 when n lies outside 1..N.
double D_VALNTH(std::span<const double> x, std::int32_t n);
float R_VALNTH(std::span<const float> x, std::int32_t n);
std::int32_t I_VALNTH(std::span<const std::int32_t> x, std::int32_t n);
std::int32_t D_INDNTH(std::span<const double> x, std::int32_t n);
std::int32_t R_INDNTH(std::span<const float> x, std::int32_t n);
std::int32_t I_INDNTH(std::span<const std::int32_t> x, std::int32_t n);
double D_FNDNTH(std::span<const double> x, std::int32_t n);
float R_FNDNTH(std::span<const float> x, std::int32_t n);
std::int32_t I_FNDNTH(std::span<const std::int32_t> x, std::int32_t n);

// Sorting in place, ascending. REFSOR: SUBSOR splits x(a..b) around medians of three into pieces
// of at most 17 values, each holding values no larger than the next, and one insertion pass
// finishes. INSSOR: insertion after bringing the smallest value to the front.
void D_REFSOR(std::span<double> x);
void R_REFSOR(std::span<float> x);
void I_REFSOR(std::span<std::int32_t> x);
void D_SUBSOR(std::span<double> x, std::int32_t a, std::int32_t b);
void R_SUBSOR(std::span<float> x, std::int32_t a, std::int32_t b);
void I_SUBSOR(std::span<std::int32_t> x, std::int32_t a, std::int32_t b);
void D_INSSOR(std::span<double> x);
void R_INSSOR(std::span<float> x);
void I_INSSOR(std::span<std::int32_t> x);

// The median, the value of rank floor((n + 1) / 2) (the lower middle for even n), without
// sorting: VALMED returns it (0 for an empty array); INDMED sets i to an index of x holding it;
// MED sets i to an entry of list whose value is the median of the values list points at (0
// for an empty list).
double D_VALMED(std::span<const double> x);
float R_VALMED(std::span<const float> x);
std::int32_t I_VALMED(std::span<const std::int32_t> x);
void D_INDMED(std::span<const double> x, std::int32_t& i);
void R_INDMED(std::span<const float> x, std::int32_t& i);
void I_INDMED(std::span<const std::int32_t> x, std::int32_t& i);
void D_MED(std::span<const double> x, std::span<const std::int32_t> list, std::int32_t& i);
void R_MED(std::span<const float> x, std::span<const std::int32_t> list, std::int32_t& i);
void I_MED(std::span<const std::int32_t> x, std::span<const std::int32_t> list, std::int32_t& i);

// The nearest value below x: the next representable number towards minus infinity, or
// x - 1 for integers (the least integer stays itself).
double D_NEARLESS(double x);
float R_NEARLESS(float x);
std::int32_t I_NEARLESS(std::int32_t x);

}  // namespace trelk
