// Partial rankings: the indices of the nwant smallest values in ascending order, without
// ordering the rest.
//   RNKPAR  two index lists, low (at or below the pivot) and high (above it, while still
//           needed); the pivot is interpolated towards nwant and a pass history breaks cycles
//   REFPAR  median-of-three partitions of an index permutation, keeping the side of nwant
//   RINPAR  bounded insertion, no work storage; INSPAR the same on the values themselves
#include <algorithm>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"
#include "numerics/orderpack_internal.hpp"

namespace trelk {

namespace {

using namespace orderpack;

// nwant as the routines take it: at most the number of values and the room in rank.
std::int32_t wanted(std::int32_t nwant, std::int32_t n, std::span<std::int32_t> rank) {
  return std::min({nwant, n, length_of(rank)});
}

template <typename T>
void rnkpar(std::span<const T> values, std::span<std::int32_t> rank, std::int32_t nwant_asked) {
  const std::int32_t n = length_of(values);
  const std::int32_t nwant = wanted(nwant_asked, n, rank);
  if (nwant < 1) return;
  auto val = [&](std::int32_t i) { return values[uz(i - 1)]; };
  auto out = [&](std::int64_t k) -> std::int32_t& { return rank[uz(k - 1)]; };
  if (n < 2) {
    out(1) = 1;
    return;
  }
  const work_lease<std::int32_t> low_lease(n), high_lease(n);
  std::int32_t* low = low_lease.w;
  std::int32_t* high = high_lease.w;
  auto write_first = [&](std::initializer_list<std::int32_t> result) {
    std::int64_t k = 0;
    for (std::int32_t e : result)
      if (++k <= nwant) out(k) = e;
  };

  // Samples: values 1 and 2, then 3, then the last one, kept as low(1) below high(1..3).
  if (val(2) < val(1)) {
    low[1] = 2;
    high[1] = 1;
  } else {
    low[1] = 1;
    high[1] = 2;
  }
  if (n == 2) return write_first({low[1], high[1]});
  if (val(3) < val(high[1])) {
    high[2] = high[1];
    if (val(3) < val(low[1])) {
      high[1] = low[1];
      low[1] = 3;
    } else {
      high[1] = 3;
    }
  } else {
    high[2] = 3;
  }
  if (n == 3) return write_first({low[1], high[1], high[2]});
  if (val(n) < val(high[1])) {
    high[3] = high[2];
    high[2] = high[1];
    if (val(n) < val(low[1])) {
      high[1] = low[1];
      low[1] = n;
    } else {
      high[1] = n;
    }
  } else {
    high[3] = n;  // not compared with high(2): the two need not be in order
  }
  if (n == 4) {
    const bool swapped = val(high[3]) < val(high[2]) || (!(val(high[2]) < val(high[3])) && high[3] < high[2]);
    return write_first({low[1], high[1], swapped ? high[3] : high[2], swapped ? high[2] : high[3]});
  }

  // First pivot: the fraction 2 nwant / (n + nwant) of the way from the smallest sample towards
  // the largest sample that leaves it below high(1).
  const float w0 = weight(2 * static_cast<std::int64_t>(nwant), static_cast<std::int64_t>(n) + nwant);
  const T lo = val(low[1]);
  T pivot = toward(lo, val(high[3]), w0);
  if (pivot >= val(high[1])) {
    const T c = toward(lo, val(high[2]), w0);
    pivot = c >= val(high[1]) ? toward(lo, val(high[1]), w0) : c;
  }
  T prev_pivot = pivot;
  std::int32_t nsettled = 0, nlow = 1, nhigh = 3;

  // Partitions entries from(first..last) into low (appended after nlow) and high (appended after
  // nhigh): once low holds nwant entries, entries above the pivot are no longer kept. The lists
  // may be the source: every write lies at or below the read.
  auto partition = [&](auto from, std::int64_t first, std::int64_t last) {
    std::int64_t i = first;
    for (; i <= last; ++i) {
      const std::int32_t e = from(i);
      if (val(e) <= pivot) {
        low[++nlow] = e;
        if (nlow >= nwant) {
          ++i;
          break;
        }
      } else {
        high[++nhigh] = e;
      }
    }
    for (; i <= last; ++i) {
      const std::int32_t e = from(i);
      if (val(e) <= pivot) low[++nlow] = e;
    }
  };

  // The first scan; the last value is a sample and is not scanned.
  partition([](std::int64_t i) { return static_cast<std::int32_t>(i); }, 4, n - 1);

  pass_history history;
  for (;;) {
    if (nlow == nwant) break;
    // No progress in two passes: move one entry across.
    if (no_progress(history, nlow, nhigh)) {
      if (nwant > nlow)
        move_smallest(high, nhigh, low, nlow, val);
      else
        nlow = static_cast<std::int32_t>(drop_largest(low, nlow, val));
    }
    record_pass(history, nlow, nhigh);

    const std::int32_t d = nwant - nlow;
    if (d >= 2 && nhigh == 2) {
      const bool in_order = val(high[1]) <= val(high[2]);
      low[++nlow] = in_order ? high[1] : high[2];
      low[++nlow] = in_order ? high[2] : high[1];
      break;
    }
    if (d >= 2 && nhigh == 3) {
      order_three(high, 1, 2, 3, val);
      for (std::int32_t k = 1; k <= d; ++k) low[nlow + k] = high[k];
      nlow = nwant;
      break;
    }
    if (d >= 2) {
      // Too few low entries: they are all settled; re-partition high around a new pivot.
      prev_pivot = pivot;
      const std::int32_t t = nhigh;
      order_three(high, 1, 2, t, val);
      nsettled = nlow;
      low[++nlow] = high[1];
      pivot = toward(val(high[1]), val(high[t]), weight(d, static_cast<std::int64_t>(nwant) + d));
      nhigh = 0;
      partition([&](std::int64_t i) { return high[i]; }, 2, t);
      continue;
    }
    if (d == 1) {
      move_smallest(high, nhigh, low, nlow, val);
      break;
    }
    if (d == 0) break;
    if (d >= -5) {
      // A few too many: the nwant smallest of them by insertion, straight into rank.
      keep_smallest(
          out, nwant, [&](std::int64_t i) { return low[i]; }, nlow, val, [](std::int64_t, std::int32_t) {});
      return;
    }
    // Far too many: re-partition the unsettled part of low around a lower pivot. When all of it
    // holds one value the wanted entries are its first ones: a partition would keep them all on
    // one side, and the pass history would then shed one entry per two passes.
    const std::int32_t first = nsettled + 1, last = nlow, mid = (first + last) / 2;
    if (all_equal(low, first, last, val)) break;
    order_three(low, first, mid, last, val);
    if (last <= 3) break;
    const float w = weight(nwant, static_cast<std::int64_t>(nlow) + nwant);
    pivot = toward(val(low[1]), val(low[last]), w);
    if (nsettled > 0 && pivot <= prev_pivot)
      pivot = toward(prev_pivot, val(low[last]),
                     weight(2 * static_cast<std::int64_t>(nwant) - nsettled, static_cast<std::int64_t>(nlow) + nwant));
    nlow = nsettled;
    nhigh = 0;
    partition([&](std::int64_t i) { return low[i]; }, first, last);
  }
  // Final ordering of low(1..nwant) by insertion.
  keep_smallest(
      out, nwant, [&](std::int64_t i) { return low[i]; }, nwant, val, [](std::int64_t, std::int32_t) {});
}

template <typename T>
void refpar(std::span<const T> values, std::span<std::int32_t> rank, std::int32_t nwant_asked) {
  const std::int32_t n = length_of(values);
  const std::int32_t nwant = wanted(nwant_asked, n, rank);
  if (nwant < 1) return;
  auto val = [&](std::int32_t i) { return values[uz(i - 1)]; };
  const work_lease<std::int32_t> work_storage(n);
  std::int32_t* work = work_storage.w;
  for (std::int32_t i = 1; i <= n; ++i) work[i] = i;
  std::int32_t first = 1, last = n;
  while (first < last) {
    const std::int32_t mid = (first + last) / 2;
    order_three(work, first, mid, last, val);
    if (last - first < 3) break;
    const T p = val(work[mid]);
    std::int32_t i = first, j = last;
    // Values above the pivot stop the advance, values at or below it stop the retreat; the two
    // meet at i = j, where the upper part begins.
    for (;;) {
      do {
        ++i;
      } while (i < j && !(val(work[i]) > p));
      if (i >= j) break;
      while (!(val(work[j]) <= p)) {
        --j;
        if (i >= j) break;
      }
      if (i >= j) break;
      std::swap(work[i], work[j]);
    }
    if (i <= nwant)
      first = i;
    else
      last = i - 1;
  }
  // Insertion of work(1..nwant): an entry moves below every earlier one of equal or greater
  // value, so equal values end in reverse order of their places in work.
  for (std::int32_t c = 2; c <= nwant; ++c) {
    const std::int32_t e = work[c];
    std::int32_t j = c - 1;
    for (; j >= 1 && val(work[j]) >= val(e); --j) work[j + 1] = work[j];
    work[j + 1] = e;
  }
  std::copy(work + 1, work + nwant + 1, rank.begin());
}

template <typename T>
void rinpar(std::span<const T> values, std::span<std::int32_t> rank, std::int32_t nwant_asked) {
  const std::int32_t n = length_of(values);
  const std::int32_t nwant = wanted(nwant_asked, n, rank);
  if (nwant < 1) return;
  keep_smallest([&](std::int64_t k) -> std::int32_t& { return rank[uz(k - 1)]; }, nwant,
                [](std::int64_t i) { return static_cast<std::int32_t>(i); }, n,
                [&](std::int32_t i) { return values[uz(i - 1)]; }, [](std::int64_t, std::int32_t) {});
}

template <typename T>
void inspar(std::span<T> values, std::int32_t nwant_asked) {
  const std::int32_t nwant = std::min(nwant_asked, length_of(values));
  if (nwant < 1) return;
  // The value pushed out of position nwant takes the place of the value that pushed it.
  auto at = [&](std::int64_t k) -> T& { return values[uz(k - 1)]; };
  keep_smallest(
      at, nwant, [&](std::int64_t i) { return at(i); }, length_of(values), [](T x) { return x; },
      [&](std::int64_t i, T displaced) { at(i) = displaced; });
}

}  // namespace

void D_RNKPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rnkpar(values, rank, nwant);
}
void R_RNKPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rnkpar(values, rank, nwant);
}
void I_RNKPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rnkpar(values, rank, nwant);
}

void D_REFPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  refpar(values, rank, nwant);
}
void R_REFPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  refpar(values, rank, nwant);
}
void I_REFPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  refpar(values, rank, nwant);
}

void D_RINPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rinpar(values, rank, nwant);
}
void R_RINPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rinpar(values, rank, nwant);
}
void I_RINPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t nwant) {
  rinpar(values, rank, nwant);
}

void D_INSPAR(std::span<double> values, std::int32_t nwant) { inspar(values, nwant); }
void R_INSPAR(std::span<float> values, std::int32_t nwant) { inspar(values, nwant); }
void I_INSPAR(std::span<std::int32_t> values, std::int32_t nwant) { inspar(values, nwant); }

}  // namespace trelk
