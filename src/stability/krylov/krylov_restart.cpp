// The Krylov restart file: a little-endian byte stream without record markers or magic:
// iteration, n, kdim and newest (I4), the kdim + 1 vectors of n doubles, their kdim + 1
// norms, the two older time levels (n doubles each), then the optional nconv (I4) and the
// kdim + 1 real parts, imaginary parts and residuals of the converged eigenvalues, then the
// checksum trailer (base/checksum.hpp; files of the older layout end without it). Every
// array is one transfer.
#include "stability/krylov/krylov_restart.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/text_utils.hpp"
#include "stability/krylov/krylov_internal.hpp"
#include "stability/watch/restart_io.hpp"

namespace trelk {

static_assert(std::endian::native == std::endian::little, "the restart file is written in the host's byte order");

namespace {

constexpr std::int64_t head_bytes = 16;

constexpr std::string_view what = "Krylov subspace";

void say_cannot_load() { say_restart_not_loaded(what); }

// Bytes up to the end of hist_prev2, in double arithmetic: exact below 2^53 and certainly
// beyond any real file above, so that absurd saved counts cannot overflow the comparison.
double bytes_through_history(double n, double kdim) { return 16.0 + 8.0 * (kdim + 1.0) * (n + 1.0) + 16.0 * n; }

// What shows a loaded basis to be damaged, or nothing: a value that is not finite, a norm
// below zero, or one of the vectors 0..last in use without the unit 2-norm every stored
// vector has (a changed bit of any weight in it shows so).
std::string basis_damage(const krylov_basis& t, std::int32_t last) {
  const struct {
    const char* name;
    const std::vector<double>* x;
  } records[] = {{"krylov_vec", &t.krylov_vec}, {"krylov_norm", &t.krylov_norm}, {"hist_prev1", &t.hist_prev1},
                 {"hist_prev2", &t.hist_prev2}, {"conv_re", &t.conv_re},         {"conv_im", &t.conv_im},
                 {"conv_resid", &t.conv_resid}};
  for (const auto& r : records)
    for (std::size_t i = 0; i < r.x->size(); ++i)
      if (!std::isfinite((*r.x)[i]))
        return "holds a value that is not finite in \"" + std::string(r.name) + "\" (entry " +
               fmt_i(static_cast<std::int64_t>(i) + 1) + ")";
  for (std::size_t j = 0; j < t.krylov_norm.size(); ++j)
    if (t.krylov_norm[j] < 0.0) return "holds the negative norm " + fmt_g0(t.krylov_norm[j], 8) + " of Krylov vector " + fmt_i(static_cast<std::int64_t>(j));
  for (std::int32_t j = 0; j <= last; ++j) {
    const double norm = krylov_norm2(t.krylov_vec.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(t.state_len), t.state_len);
    if (!(std::fabs(norm - 1.0) <= 1e-8))
      return "holds Krylov vector " + fmt_i(j) + " of 2-norm " + fmt_g0(norm, 12) + ", where every stored vector has 1";
  }
  return {};
}

}  // namespace

void INIT_KRYLOV_BASIS(krylov_basis& b, std::int32_t n, std::int32_t kdim) {
  const auto cols = static_cast<std::size_t>(kdim) + 1;
  const auto len = static_cast<std::size_t>(n);
  b.iteration = 0;
  b.state_len = n;
  b.kdim = kdim;
  b.newest = 0;
  b.nconv = 0;
  b.krylov_vec.assign(len * cols, 0.0);
  b.krylov_norm.assign(cols, 0.0);
  b.hist_prev1.assign(len, 0.0);
  b.hist_prev2.assign(len, 0.0);
  b.conv_re.assign(cols, 0.0);
  b.conv_im.assign(cols, 0.0);
  b.conv_resid.assign(cols, std::numeric_limits<double>::max());
}

std::string krylov_restart_name(std::string_view stem) { return trim_trailing(stem) + "krylov_restart.dat"; }

std::int64_t krylov_restart_bytes(std::int64_t n, std::int64_t kdim) { return 20 + 8 * (kdim + 1) * (n + 4) + 16 * n; }

void SAVE_BARKLEY_KRYLOV(std::string_view stem, const krylov_basis& b) {
  const std::string name = krylov_restart_name(stem);
  atomic_file f;
  OPEN_RESTART_SAVE(f, name, what);
  const std::int32_t head[4] = {b.iteration, b.state_len, b.kdim, b.newest};
  const auto put = [&](const void* p, std::size_t n) { return write_atomic(f, p, n); };
  const auto put_doubles = [&](const std::vector<double>& x, std::int64_t count) {
    if (count < 0 || static_cast<std::size_t>(count) != x.size()) {
      f.err = EINVAL;  // the arrays do not have the sizes the counts promise
      return false;
    }
    return put(x.data(), x.size() * sizeof(double));
  };
  const std::int64_t n = b.state_len, cols = static_cast<std::int64_t>(b.kdim) + 1;
  const bool written = put(head, sizeof head) && put_doubles(b.krylov_vec, n * cols) &&
                       put_doubles(b.krylov_norm, cols) && put_doubles(b.hist_prev1, n) &&
                       put_doubles(b.hist_prev2, n) && put(&b.nconv, 4) && put_doubles(b.conv_re, cols) &&
                       put_doubles(b.conv_im, cols) && put_doubles(b.conv_resid, cols);
  COMMIT_RESTART_SAVE(f, name, written);
}

void LOAD_BARKLEY_KRYLOV(std::string_view stem, krylov_basis& b, bool locked_front, bool& loaded) {
  loaded = false;
  const std::string name = krylov_restart_name(stem);
  std::int64_t size = 0;
  const restart_input f = OPEN_RESTART_LOAD(name, what, size);
  if (!f) return;
  const auto say_truncated = [&](double expected) {
    say("     Error! File " + name + " is truncated: it holds " + fmt_i(size) + " bytes, " +
        fmt_i(static_cast<std::int64_t>(expected)) + " expected.");
    say_cannot_load();
  };
  std::int32_t head[4] = {};
  if (size < head_bytes || std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
    say_truncated(static_cast<double>(head_bytes));
    return;
  }
  const std::int32_t saved_iteration = head[0], saved_n = head[1], saved_kdim = head[2], saved_newest = head[3];
  const std::int32_t n = b.state_len, kdim = b.kdim;

  // Checks first: a file that does not fit this problem loads nothing, and the field starts
  // afresh instead of continuing from vectors of another length or from counts that point
  // outside the saved basis.
  if (saved_n != n) {
    say(" Error in Krylov subspace LOAD: Vector length n = " + fmt_i(saved_n) +
        " in saved file doesn't match current value " + fmt_i(n));
    say_cannot_load();
    return;
  }
  if (saved_kdim != kdim)
    say(" Warning: Saved Krylov subspace length = " + fmt_i(saved_kdim) + "; current simulation has " + fmt_i(kdim));
  if (saved_kdim < 0 || saved_newest < 0 || saved_newest > saved_kdim) {
    say(" Error in Krylov subspace LOAD: newest vector " + fmt_i(saved_newest) +
        " in saved file lies outside its Krylov subspace 0.." + fmt_i(saved_kdim));
    say_cannot_load();
    return;
  }
  // No run counts to 2^30 steps; beyond them the count could not go on.
  if (saved_iteration < 0 || saved_iteration > (1 << 30)) {
    say(" Error in Krylov subspace LOAD: iteration " + fmt_i(saved_iteration) + " in saved file lies outside 0.." +
        fmt_i(1 << 30));
    say_cannot_load();
    return;
  }
  const double through_history = bytes_through_history(n, saved_kdim);
  if (static_cast<double>(size) < through_history) {
    say_truncated(through_history);
    return;
  }
  const auto history_end = static_cast<std::int64_t>(through_history);
  std::int32_t saved_nconv = b.nconv;
  const bool has_nconv = size >= history_end + 4;
  const auto get = [&](void* p, std::size_t bytes) { return bytes == 0 || std::fread(p, 1, bytes, f.get()) == bytes; };
  const auto seek = [&](std::int64_t at) { return ::fseeko(f.get(), static_cast<off_t>(at), SEEK_SET) == 0; };
  const auto say_read_error = [&] { RESTART_READ_FAILED(f.get(), name); };
  if (has_nconv && !(seek(history_end) && get(&saved_nconv, 4))) say_read_error();
  // The converged count lies within the basis: in front of the block for the deflated solver
  // (which must also leave room for at least one Krylov vector beyond them in the current
  // basis), among the leading values of the window for the plain one.
  const std::int32_t locked = locked_front ? saved_nconv : 0;
  if (saved_nconv < 0 || static_cast<std::int64_t>(locked) + saved_newest > saved_kdim ||
      (!locked_front && saved_nconv > saved_kdim)) {
    say(" Error in Krylov subspace LOAD: " + fmt_i(saved_nconv) +
        (locked_front ? " converged eigenvectors" : " converged eigenvalues") + " and newest vector " +
        fmt_i(saved_newest) + " in saved file do not fit its Krylov subspace 0.." + fmt_i(saved_kdim));
    say_cannot_load();
    return;
  }
  if (locked_front && locked >= kdim) {
    say(" Error in Krylov subspace LOAD: " + fmt_i(locked) +
        " converged eigenvectors in saved file leave no room in a Krylov subspace 0.." + fmt_i(kdim));
    say_cannot_load();
    return;
  }

  // Everything is read into a copy of the caller's basis, which takes it only once every
  // value has passed. A basis that fits whole is taken whole. Into a smaller kdim go the
  // locked columns, then the newest vectors of the block that fit: the oldest block vectors
  // are left behind.
  krylov_basis t = b;
  const bool whole = kdim >= saved_kdim;
  const std::int32_t m = whole ? saved_newest : std::min(saved_newest, kdim - locked);
  const std::int64_t first_src = whole ? locked : static_cast<std::int64_t>(locked) + saved_newest - m;
  const std::int32_t kept = whole ? saved_kdim + 1 : locked + m + 1;
  const auto col_bytes = static_cast<std::size_t>(n) * sizeof(double);
  const std::int64_t vec_at = head_bytes;
  const std::int64_t norm_at = vec_at + static_cast<std::int64_t>(saved_kdim + 1) * n * 8;
  const auto saved_cols = static_cast<std::size_t>(saved_kdim) + 1;
  std::vector<double> norms(saved_cols), conv(saved_cols);
  bool ok = true;
  if (first_src == locked) {
    ok = seek(vec_at) && get(t.krylov_vec.data(), col_bytes * static_cast<std::size_t>(kept));
  } else {
    ok = seek(vec_at) && get(t.krylov_vec.data(), col_bytes * static_cast<std::size_t>(locked)) &&
         seek(vec_at + first_src * n * 8) && get(krylov_column(t, locked), col_bytes * static_cast<std::size_t>(m + 1));
  }
  ok = ok && seek(norm_at) && get(norms.data(), saved_cols * 8) && get(t.hist_prev1.data(), col_bytes) &&
       get(t.hist_prev2.data(), col_bytes);
  if (!ok) say_read_error();
  const auto cols = static_cast<std::size_t>(kdim) + 1;
  std::fill(
      t.krylov_vec.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(kept) * static_cast<std::size_t>(n)),
      t.krylov_vec.end(), 0.0);
  std::fill(t.krylov_norm.begin(), t.krylov_norm.end(), 0.0);
  for (std::int32_t j = 0; j < locked; ++j)
    t.krylov_norm[static_cast<std::size_t>(j)] = norms[static_cast<std::size_t>(j)];
  for (std::int32_t j = locked; j < kept; ++j)
    t.krylov_norm[static_cast<std::size_t>(j)] = norms[static_cast<std::size_t>(first_src + j - locked)];
  t.newest = m;
  t.iteration = saved_iteration;
  if (has_nconv) t.nconv = saved_nconv;
  // Each of the three converged-value arrays is taken only when the file holds it whole; the
  // entries beyond a smaller saved kdim keep the caller's values.
  std::int64_t at = history_end + 4;
  if (has_nconv && !seek(at)) say_read_error();
  for (std::vector<double>* x : {&t.conv_re, &t.conv_im, &t.conv_resid}) {
    if (size < at + static_cast<std::int64_t>(saved_cols) * 8) break;
    if (!get(conv.data(), saved_cols * 8)) say_read_error();
    std::copy_n(conv.begin(), std::min(cols, saved_cols), x->begin());
    at += static_cast<std::int64_t>(saved_cols) * 8;
  }

  const std::string damage = basis_damage(t, locked + m);
  if (!damage.empty()) {
    say("     Error! File " + name + " " + damage + ".");
    say_cannot_load();
    return;
  }
  b = std::move(t);
  loaded = true;
}

}  // namespace trelk
