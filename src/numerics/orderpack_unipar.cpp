// Partial ranking of distinct values: one index for each of the nwant smallest distinct values,
// ascending. The low and high lists, the steered pivot and the pass history of the partial
// ranking, with an equality test wherever an index joins the low list while it still fills.
#include <algorithm>

#include "base/conventions.hpp"
#include "numerics/orderpack.hpp"
#include "numerics/orderpack_internal.hpp"

namespace trelk {

namespace {

using namespace orderpack;

// Keeps the first entry of each value in list(1..n), in order, and tells whether any left.
// Entries joined low without the equality test once it held nwant values, so low may repeat
// values: dropping its largest value instead could discard the only entry of a wanted value,
// and the walk that finds it could move a repeated value into the distinct front of the list.
template <typename Val>
bool drop_repeats(std::int32_t* list, std::int32_t& n, Val val) {
  std::int32_t kept = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    bool repeated = false;
    for (std::int32_t k = 1; k <= kept && !repeated; ++k) repeated = val(list[k]) == val(list[i]);
    if (!repeated) list[++kept] = list[i];
  }
  const bool dropped = kept < n;
  n = kept;
  return dropped;
}

template <typename T>
void unipar(std::span<const T> values, std::span<std::int32_t> rank, std::int32_t& nwant_io) {
  if (nwant_io < 1) return;
  const std::int32_t n = length_of(values);
  std::int32_t nwant = std::min({nwant_io, n, length_of(rank)});
  nwant_io = std::max(nwant, 0);
  if (nwant < 1) return;
  auto val = [&](std::int32_t i) { return values[uz(i - 1)]; };
  auto out = [&](std::int64_t k) -> std::int32_t& { return rank[uz(k - 1)]; };
  std::int32_t c = 2;  // the first index whose value differs from the first value
  while (c <= n && val(c) == val(1)) ++c;
  if (c > n) {
    out(1) = 1;
    nwant_io = 1;
    return;
  }

  const work_lease<std::int32_t> low_lease(n), high_lease(n);
  std::int32_t* low = low_lease.w;
  std::int32_t* high = high_lease.w;
  std::int32_t nlow = 1, nhigh = 1;
  auto in_low = [&](std::int64_t from, T x) {
    for (std::int64_t k = from; k <= nlow; ++k)
      if (val(low[k]) == x) return true;
    return false;
  };
  // The samples alone: low(1) and high(1..nhigh) ascending, as far as nwant reaches.
  auto write_samples = [&] {
    nwant = std::min(nwant, nhigh + 1);
    out(1) = low[1];
    for (std::int32_t k = 2; k <= nwant; ++k) out(k) = high[k - 1];
    nwant_io = nwant;
  };

  // Samples: the first value with the first one that differs, the one after it and the last
  // one, placed as distinct values low(1) < high(1) < high(2) < high(3); equal ones are skipped.
  if (val(1) > val(c)) {
    low[1] = c;
    high[1] = 1;
  } else {
    low[1] = 1;
    high[1] = c;
  }
  if (c == n) return write_samples();
  const std::int32_t e = c + 1;
  if (val(e) < val(high[1])) {
    if (val(e) < val(low[1])) {
      high[2] = high[1];
      high[1] = low[1];
      low[1] = e;
      ++nhigh;
    } else if (val(e) > val(low[1])) {
      high[2] = high[1];
      high[1] = e;
      ++nhigh;
    }
  } else if (val(e) > val(high[1])) {
    high[2] = e;
    ++nhigh;
  }
  if (c + 1 == n) return write_samples();
  if (val(n) < val(low[1])) {
    for (std::int32_t k = nhigh; k >= 1; --k) high[k + 1] = high[k];
    high[1] = low[1];
    low[1] = n;
    ++nhigh;
  } else if (val(n) > val(low[1])) {
    bool repeated = false;
    for (std::int32_t k = 1; k <= nhigh; ++k) repeated = repeated || val(n) == val(high[k]);
    if (!repeated) {
      std::int32_t k = nhigh;
      for (; k >= 1 && val(high[k]) > val(n); --k) high[k + 1] = high[k];
      high[k + 1] = n;
      ++nhigh;
    }
  }
  if (c + 2 == n) return write_samples();

  // First pivot: from the smallest sample towards the largest, then the lower samples in turn
  // while the pivot is not below high(1).
  const float w0 = weight(2 * static_cast<std::int64_t>(nwant), static_cast<std::int64_t>(n) + nwant);
  const T lo = val(low[1]);
  std::int32_t k = nhigh;
  T pivot = toward(lo, val(high[k]), w0);
  while (pivot >= val(high[1]) && k > 1) pivot = toward(lo, val(high[--k]), w0);
  if (!(pivot < val(high[1]))) pivot = lo;
  T prev_pivot = pivot;
  std::int32_t nsettled = 0;

  // Partitions entries from(first..last): those above the pivot to high, the others to low
  // unless their value is already among low(dedup_from..nlow). Once low holds nwant entries
  // (more than nwant when beyond is set), values above the pivot are dropped and the rest join
  // low without the test. Writes never pass the read position.
  auto partition = [&](auto from, std::int64_t first, std::int64_t last, std::int64_t dedup_from, bool beyond) {
    std::int64_t i = first;
    for (; i <= last; ++i) {
      const std::int32_t en = from(i);
      if (val(en) > pivot) {
        high[++nhigh] = en;
      } else if (!in_low(dedup_from, val(en))) {
        low[++nlow] = en;
        if (beyond ? nlow > nwant : nlow >= nwant) {
          ++i;
          break;
        }
      }
    }
    for (; i <= last; ++i) {
      const std::int32_t en = from(i);
      if (val(en) <= pivot) low[++nlow] = en;
    }
  };
  auto append_smallest_high = [&] {
    const std::int32_t m = high[first_smallest(high, 1, nhigh, val)];
    low[++nlow] = m;
    return m;
  };

  // The values before c equal the first, c and c + 1 are samples and the last is one.
  partition([](std::int64_t i) { return static_cast<std::int32_t>(i); }, c + 2, n - 1, 1, false);

  pass_history history;
  for (;;) {
    if (nlow == nwant) break;
    if (no_progress(history, nlow, nhigh)) {
      if (nwant > nlow) {
        // The smallest high value joins low, and every high entry of that value leaves high.
        const T m = val(append_smallest_high());
        std::int32_t kept = 0;
        for (std::int32_t i = 1; i <= nhigh; ++i)
          if (!(val(high[i]) == m)) high[++kept] = high[i];
        nhigh = kept;
      } else if (!drop_repeats(low, nlow, val)) {
        nlow = static_cast<std::int32_t>(drop_largest(low, nlow, val));
      }
    }
    nwant = std::min(nwant, nlow + nhigh);
    record_pass(history, nlow, nhigh);

    const std::int32_t d = nwant - nlow;
    if (d >= 2 && nhigh == 2) {
      if (val(high[1]) < val(high[2])) {
        low[++nlow] = high[1];
        low[++nlow] = high[2];
      } else if (val(high[1]) == val(high[2])) {
        low[++nlow] = high[1];
        nwant = nlow;
      } else {
        low[++nlow] = high[2];
        low[++nlow] = high[1];
      }
      break;
    }
    if (d >= 2 && nhigh == 3) {
      std::int32_t a = high[1], b = high[2], z = high[3];
      if (val(a) > val(b)) std::swap(a, b);
      if (val(b) > val(z)) {
        if (val(a) > val(z)) {
          std::swap(a, z);  // z, a, b
          std::swap(z, b);
        } else {
          std::swap(b, z);  // a, z, b
        }
      }
      low[++nlow] = a;
      if (!(val(b) == val(a))) low[++nlow] = b;
      if (!(val(z) == val(low[nlow]))) low[++nlow] = z;
      nwant = std::min(nwant, nlow);
      break;
    }
    if (d >= 2) {
      // Too few distinct low values: settle them and re-partition high around a new pivot.
      prev_pivot = pivot;
      const std::int32_t t = nhigh;
      order_three(high, 1, 2, t, val);
      nsettled = nlow;
      pivot = toward(val(high[1]), val(high[t]), weight(d, static_cast<std::int64_t>(nwant) + d));
      nhigh = 0;
      partition([&](std::int64_t i) { return high[i]; }, 1, t, 1, true);
      continue;
    }
    if (d == 1) {
      append_smallest_high();
      break;
    }
    if (d == 0) break;
    if (d >= -5) {
      // A few too many: insert into rank, skipping values already ranked.
      keep_smallest(
          out, nwant, [&](std::int64_t i) { return low[i]; }, nwant, val, [](std::int64_t, std::int32_t) {});
      for (std::int32_t i = nwant + 1; i <= nlow; ++i) {
        const T x = val(low[i]);
        if (!(x < val(out(nwant)))) continue;
        if (nwant == 1) {
          out(1) = low[i];
          continue;
        }
        std::int32_t p = 1;
        while (p <= nwant - 1 && !(val(out(p)) >= x)) ++p;
        if (p == nwant) {
          out(nwant) = low[i];
        } else if (!(val(out(p)) == x)) {
          for (std::int32_t q = nwant; q > p; --q) out(q) = out(q - 1);
          out(p) = low[i];
        }
      }
      nwant_io = nwant;
      return;
    }
    // Far too many: re-partition the unsettled part of low around a lower pivot.
    const std::int32_t first = nsettled + 1;
    const std::int32_t mid = std::min((first + nlow) / 2, nwant), last = std::min(nlow, nwant + 1);
    order_three(low, first, mid, last, val);
    const std::int64_t count = static_cast<std::int64_t>(nlow) + nwant;
    pivot = pivot_estimate(val(low[first]), val(low[1]), val(low[last]), weight(nwant, count));
    if (nsettled > 0 && !(prev_pivot < pivot))
      pivot = toward(prev_pivot, val(low[last]), weight(2 * static_cast<std::int64_t>(nwant) - nsettled, count));
    const std::int32_t old_nlow = nlow;
    nlow = nsettled;
    nhigh = 0;
    partition([&](std::int64_t i) { return low[i]; }, first, old_nlow, first, false);
  }
  keep_smallest(
      out, nwant, [&](std::int64_t i) { return low[i]; }, nwant, val, [](std::int64_t, std::int32_t) {});
  nwant_io = nwant;
}

}  // namespace

void D_UNIPAR(std::span<const double> values, std::span<std::int32_t> rank, std::int32_t& nwant) {
  unipar(values, rank, nwant);
}
void R_UNIPAR(std::span<const float> values, std::span<std::int32_t> rank, std::int32_t& nwant) {
  unipar(values, rank, nwant);
}
void I_UNIPAR(std::span<const std::int32_t> values, std::span<std::int32_t> rank, std::int32_t& nwant) {
  unipar(values, rank, nwant);
}

}  // namespace trelk
