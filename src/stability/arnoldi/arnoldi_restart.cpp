// The Arnoldi restart file: a little-endian byte stream without record markers. It holds the
// magic, nev, ncv and arnoldi_state (161 bytes of scalars at fixed offsets, then the arrays),
// then arpack_saved_state group by group (374 bytes), then the checksum trailer
// (base/checksum.hpp; files of the older layout end without it). Items are written one by one, never
// as a struct image, because the stream has no alignment; each array is one transfer.
#include "stability/arnoldi/arnoldi_restart.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/console.hpp"
#include "base/format.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "stability/arpack/arpack.hpp"
#include "stability/watch/restart_io.hpp"

namespace trelk {

static_assert(std::endian::native == std::endian::little, "the restart file is written in the host's byte order");

arnoldi_state_t arnoldi_state;

namespace {

constexpr char magic[] = "#!TRLAR002";
constexpr std::size_t magic_bytes = 10;
constexpr std::size_t head_bytes = 161;         // magic, nev, ncv and the scalars up to nconv
constexpr std::size_t saved_state_bytes = 374;  // arpack_saved_state

// Fills a byte image of N bytes item by item: I4, L4 (-1 true, 0 false), R8, texts padded
// with blanks. full() tells that the items filled it exactly.
template <std::size_t N>
struct image_writer {
  std::array<unsigned char, N> bytes{};
  std::size_t used = 0;
  void raw(const void* p, std::size_t n) {
    if (used + n > N) return;
    std::memcpy(bytes.data() + used, p, n);
    used += n;
  }
  bool full() const { return used == N; }
  void i4(const std::int32_t& v) { raw(&v, 4); }
  void l4(const bool& v) { i4(v ? -1 : 0); }
  void r8(const double& v) { raw(&v, 8); }
  void chars(const char* p, std::size_t n) { raw(p, n); }
  void text(const std::string& s, std::size_t n) {
    std::string t = s.substr(0, n);
    t.resize(n, ' ');
    raw(t.data(), n);
  }
};

// Takes items from a byte image in the same order; a logical is true when its lowest bit is set.
struct image_reader {
  const unsigned char* at;
  void raw(void* p, std::size_t n) {
    std::memcpy(p, at, n);
    at += n;
  }
  void i4(std::int32_t& v) { raw(&v, 4); }
  void l4(bool& v) {
    std::int32_t x = 0;
    i4(x);
    v = (x & 1) != 0;
  }
  void r8(double& v) { raw(&v, 8); }
  void chars(char* p, std::size_t n) { raw(p, n); }
  void text(std::string& s, std::size_t n) {
    s.assign(reinterpret_cast<const char*>(at), n);
    at += n;
  }
};

// The scalars of arnoldi_state after nev and ncv, from bmat to nconv, in file order.
template <class F, class A>
void head_items(F& f, A& a) {
  f.chars(&a.bmat, 1);
  f.text(a.which, 2);
  f.i4(a.ldv);
  for (auto& x : a.iparam) f.i4(x);
  for (auto& x : a.ipntr) f.i4(x);
  for (auto* x : {&a.ido, &a.n, &a.lworkl, &a.info, &a.ierr, &a.ishfts, &a.maxitr, &a.mode, &a.nconv}) f.i4(*x);
}

// arpack_saved_state by owning routine, then the counters.
template <class F, class S>
void saved_state_items(F& f, S& s) {
  for (auto* x : {&s.getv0_first, &s.getv0_inits, &s.getv0_orth}) f.l4(*x);
  for (auto& x : s.getv0_iseed) f.i4(x);
  f.i4(s.getv0_iter);
  f.r8(s.getv0_rnorm0);

  for (auto* x : {&s.naitr_first, &s.naitr_orth1, &s.naitr_orth2, &s.naitr_rstart, &s.naitr_step3, &s.naitr_step4})
    f.l4(*x);
  for (auto* x : {&s.naitr_ierr, &s.naitr_ipj, &s.naitr_irj, &s.naitr_ivj, &s.naitr_iter, &s.naitr_itry, &s.naitr_j})
    f.i4(*x);
  for (auto* x :
       {&s.naitr_ovfl, &s.naitr_betaj, &s.naitr_rnorm1, &s.naitr_smlnum, &s.naitr_ulp, &s.naitr_unfl, &s.naitr_wnorm})
    f.r8(*x);

  f.l4(s.napps_first);
  for (auto* x : {&s.napps_ovfl, &s.napps_smlnum, &s.napps_ulp, &s.napps_unfl}) f.r8(*x);

  for (auto* x : {&s.naupd_bounds, &s.naupd_ih, &s.naupd_iq, &s.naupd_ishift, &s.naupd_iupd, &s.naupd_iw, &s.naupd_ldh,
                  &s.naupd_ldq, &s.naupd_levec, &s.naupd_mode, &s.naupd_mxiter, &s.naupd_nb, &s.naupd_nev0,
                  &s.naupd_next, &s.naupd_np, &s.naupd_ritzi, &s.naupd_ritzr, &s.naupd_ritz})
    f.i4(*x);

  f.chars(s.naup2_wprime.data(), 2);
  for (auto* x : {&s.naup2_cnorm, &s.naup2_getv0, &s.naup2_initv, &s.naup2_update, &s.naup2_ushift}) f.l4(*x);
  for (auto& x : s.naup2_kp) f.i4(x);
  for (auto* x : {&s.naup2_ierr, &s.naup2_iter, &s.naup2_j, &s.naup2_kplusp, &s.naup2_nconv, &s.naup2_nevbef,
                  &s.naup2_nev0, &s.naup2_np0, &s.naup2_nptemp, &s.naup2_numcnv})
    f.i4(*x);
  for (auto* x : {&s.naup2_rnorm, &s.naup2_temp, &s.naup2_eps23}) f.r8(*x);

  for (auto* x : {&s.nopx, &s.nbx, &s.nrorth, &s.nrstrt}) f.i4(*x);
}

// The LAPACK LOGICALs of select as the file's L4 values, and back.
std::vector<std::int32_t> select_as_l4(const std::vector<std::int32_t>& select) {
  std::vector<std::int32_t> l4(select.size());
  for (std::size_t i = 0; i < select.size(); ++i) l4[i] = select[i] != 0 ? -1 : 0;
  return l4;
}

std::int64_t extent(std::size_t size, std::int32_t rows) {
  return rows > 0 ? static_cast<std::int64_t>(size) / rows : 0;
}

constexpr std::string_view what = "Arnoldi computation";

// A size a b of saved counts, formed only when it fits 64 bits.
struct size_product {
  std::int64_t a = 0, b = 0;
  bool fits() const {
    std::int64_t p = 0;
    return !__builtin_mul_overflow(a, b, &p);
  }
  std::int64_t value() const { return a * b; }
  std::string text() const { return fits() ? fmt_i(value()) : "beyond 64-bit sizes (" + fmt_i(a) + " x " + fmt_i(b) + ")"; }
};

// Whether every real of the two records is finite; else the first record that is not, by its
// name, and the one-based entry of an array (0 for a scalar).
bool all_finite(const arnoldi_state_t& a, const arpack_saved_state_t& s, std::string& record, std::int64_t& entry) {
  const struct {
    const char* name;
    const std::vector<double>* x;
  } arrays[] = {{"d(:,:)", &a.d},         {"workev(:)", &a.workev}, {"workl(:)", &a.workl},
                {"resid(:)", &a.resid},   {"workd(:)", &a.workd},   {"v(:,:)", &a.v}};
  for (const auto& r : arrays)
    for (std::size_t i = 0; i < r.x->size(); ++i)
      if (!std::isfinite((*r.x)[i])) {
        record = r.name;
        entry = static_cast<std::int64_t>(i) + 1;
        return false;
      }
  entry = 0;
  const struct {
    const char* name;
    double x;
  } scalars[] = {{"tol", a.tol},
                 {"sigmar", a.sigmar},
                 {"sigmai", a.sigmai},
                 {"getv0_rnorm0", s.getv0_rnorm0},
                 {"naitr_ovfl", s.naitr_ovfl},
                 {"naitr_betaj", s.naitr_betaj},
                 {"naitr_rnorm1", s.naitr_rnorm1},
                 {"naitr_smlnum", s.naitr_smlnum},
                 {"naitr_ulp", s.naitr_ulp},
                 {"naitr_unfl", s.naitr_unfl},
                 {"naitr_wnorm", s.naitr_wnorm},
                 {"napps_ovfl", s.napps_ovfl},
                 {"napps_smlnum", s.napps_smlnum},
                 {"napps_ulp", s.napps_ulp},
                 {"napps_unfl", s.napps_unfl},
                 {"naup2_rnorm", s.naup2_rnorm},
                 {"naup2_temp", s.naup2_temp},
                 {"naup2_eps23", s.naup2_eps23}};
  for (const auto& r : scalars)
    if (!std::isfinite(r.x)) {
      record = r.name;
      return false;
    }
  return true;
}

void say_cannot_load() { say_restart_not_loaded(what); }

}  // namespace

void ALLOCATE_ARNOLDI_STATE(std::int32_t nev, std::int32_t ncv, std::int32_t n) {
  auto& a = arnoldi_state;
  const auto sz = [](std::int64_t k) { return static_cast<std::size_t>(k); };
  a.n = n;
  a.d_rows = nev + 1;
  a.d.assign(sz(3 * (nev + 1)), 0.0);
  a.workev.assign(sz(3 * ncv), 0.0);
  a.workl.assign(sz(static_cast<std::int64_t>(ncv) * (3 * ncv + 6)), 0.0);
  a.select.assign(sz(ncv), 0);
  a.resid.assign(sz(n), 0.0);
  a.workd.assign(sz(3 * static_cast<std::int64_t>(n)), 0.0);
  a.v_rows = n;
  a.v.assign(sz(static_cast<std::int64_t>(n) * ncv), 0.0);
}

std::string arnoldi_restart_name(std::string_view prefix) { return trim_trailing(prefix) + "arnoldi_restart.dat"; }

std::int64_t arnoldi_restart_bytes(std::int64_t nev, std::int64_t ncv, std::int64_t n) {
  return 591 + 24 * nev + 76 * ncv + 24 * ncv * ncv + 32 * n + 8 * n * ncv;
}

void SAVE_ARNOLDI(std::string_view prefix, std::int32_t nev, std::int32_t ncv) {
  const std::string name = arnoldi_restart_name(prefix);
  atomic_file f;
  OPEN_RESTART_SAVE(f, name, what);
  const auto& a = arnoldi_state;
  const auto put = [&](const void* p, std::size_t n) { return write_atomic(f, p, n); };
  const auto put_doubles = [&](const std::vector<double>& x) { return put(x.data(), x.size() * sizeof(double)); };

  image_writer<head_bytes> head;
  head.chars(magic, magic_bytes);
  head.i4(nev);
  head.i4(ncv);
  head_items(head, a);
  image_writer<24> middle;
  for (const double* x : {&a.tol, &a.sigmar, &a.sigmai}) middle.r8(*x);
  image_writer<8> flags;
  flags.l4(a.extracted);
  flags.l4(a.rvec);
  image_writer<saved_state_bytes> tail;
  saved_state_items(tail, arpack_saved_state);
  const std::vector<std::int32_t> select = select_as_l4(a.select);

  if (!head.full() || !middle.full() || !flags.full() || !tail.full()) f.err = EINVAL;
  const bool written = f.err == 0 && put(head.bytes.data(), head.bytes.size()) && put_doubles(a.d) &&
                       put_doubles(a.workev) && put_doubles(a.workl) && put(middle.bytes.data(), middle.bytes.size()) &&
                       put(select.data(), select.size() * 4) && put(flags.bytes.data(), flags.bytes.size()) &&
                       put_doubles(a.resid) && put_doubles(a.workd) && put_doubles(a.v) &&
                       put(tail.bytes.data(), tail.bytes.size());
  COMMIT_RESTART_SAVE(f, name, written);
}

bool LOAD_ARNOLDI(std::string_view prefix, std::int32_t nev, std::int32_t ncv) {
  const std::string name = arnoldi_restart_name(prefix);
  std::int64_t size = 0;
  const restart_input f = OPEN_RESTART_LOAD(name, what, size);
  if (!f) return false;
  const auto say_length = [&](std::int64_t expected) {
    if (size < expected)
      say("     Error! File " + name + " is truncated: it holds " + fmt_i(size) + " bytes, " + fmt_i(expected) +
          " expected.");
    else
      say("     Error! File " + name + " holds " + fmt_i(size) + " bytes, " + fmt_i(expected) + " expected.");
    say_cannot_load();
  };

  unsigned char head[head_bytes];
  const std::size_t got = std::fread(head, 1, head_bytes, f.get());
  if (got < magic_bytes) {
    say_length(static_cast<std::int64_t>(head_bytes));
    return false;
  }
  // Only version 002 is this layout: another version is refused like another magic.
  if (std::memcmp(head, magic, magic_bytes) != 0) {
    say("     Error! Arnoldi restart file incompatible with current Trelk version.");
    say_cannot_load();
    return false;
  }
  if (got < head_bytes) {
    say_length(static_cast<std::int64_t>(head_bytes));
    return false;
  }

  // Everything is read into temporaries and checked against the current problem; the state
  // changes only when the file was written for this problem.
  auto& a = arnoldi_state;
  image_reader in{head + magic_bytes};
  std::int32_t saved_nev = 0, saved_ncv = 0;
  in.i4(saved_nev);
  in.i4(saved_ncv);
  arnoldi_state_t loaded;
  head_items(in, loaded);
  const std::int64_t saved_n = loaded.n;
  bool fits = true;
  if (saved_nev != nev) {
    say(" Error in LOAD_ARNOLDI: mismatch in \"Nev\" parameter. Saved value was " + fmt_i(saved_nev) + "; expected " +
        fmt_i(nev));
    fits = false;
  }
  if (saved_ncv != ncv) {
    say(" Error in LOAD_ARNOLDI: mismatch in \"Ncv\" parameter. Saved value was " + fmt_i(saved_ncv) + "; expected " +
        fmt_i(ncv));
    fits = false;
  }
  if (saved_n != a.n) {
    say(" Error in LOAD_ARNOLDI: matrix size in restart file (" + fmt_i(saved_n) +
        ") should have been n =" + fmt_i(a.n));
    fits = false;
  }
  // The saved counts may be anything up to 2^31 - 1: their products are formed with a check,
  // and one that does not fit 64 bits cannot be the size of an array here.
  const std::int64_t snev = saved_nev, sncv = saved_ncv;
  const struct {
    const char* text;
    size_product saved;
    std::int64_t current;
  } sizes[] = {
      {" Error in LOAD_ARNOLDI: first dimension of saved \"d(:,:)\" was ", {snev + 1, 1}, a.d_rows},
      {" Error in LOAD_ARNOLDI: second dimension of saved \"d(:,:)\" was ", {3, 1}, extent(a.d.size(), a.d_rows)},
      {" Error in LOAD_ARNOLDI: size of saved \"workev(:)\" was ", {3, sncv}, static_cast<std::int64_t>(a.workev.size())},
      {" Error in LOAD_ARNOLDI: size of saved \"workl(:)\" was ", {sncv, 3 * sncv + 6},
       static_cast<std::int64_t>(a.workl.size())},
      {" Error in LOAD_ARNOLDI: size of saved \"select(:)\" was ", {sncv, 1}, static_cast<std::int64_t>(a.select.size())},
      {" Error in LOAD_ARNOLDI: first dimension of saved \"v(:,:)\" was ", {saved_n, 1}, a.v_rows},
      {" Error in LOAD_ARNOLDI: second dimension of saved \"v(:,:)\" was ", {sncv, 1}, extent(a.v.size(), a.v_rows)},
      {" Error in LOAD_ARNOLDI: size of saved \"resid(:)\" was ", {saved_n, 1}, static_cast<std::int64_t>(a.resid.size())},
      {" Error in LOAD_ARNOLDI: size of saved \"workd(:)\" was ", {3, saved_n}, static_cast<std::int64_t>(a.workd.size())},
  };
  for (const auto& c : sizes) {
    if (c.saved.fits() && c.saved.value() == c.current) continue;
    say(c.text + c.saved.text() + ", expected " + fmt_i(c.current));
    fits = false;
  }
  if (!fits) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return false;
  }
  const std::int64_t expected = arnoldi_restart_bytes(snev, sncv, saved_n);
  if (size != expected) {
    say_length(expected);
    return false;
  }

  // The sizes and the length are right: everything is read into the temporaries. A read can
  // fail now only if the file changes under us or the device fails.
  loaded.d.resize(a.d.size());
  loaded.workev.resize(a.workev.size());
  loaded.workl.resize(a.workl.size());
  loaded.resid.resize(a.resid.size());
  loaded.workd.resize(a.workd.size());
  loaded.v.resize(a.v.size());
  loaded.select.resize(a.select.size());
  const auto get = [&](void* p, std::size_t n) { return std::fread(p, 1, n, f.get()) == n; };
  const auto get_doubles = [&](std::vector<double>& x) { return get(x.data(), x.size() * sizeof(double)); };
  unsigned char middle[24], flags[8], tail[saved_state_bytes];
  arpack_saved_state_t saved;
  bool read = get_doubles(loaded.d) && get_doubles(loaded.workev) && get_doubles(loaded.workl) &&
              get(middle, sizeof middle) && get(loaded.select.data(), loaded.select.size() * 4) &&
              get(flags, sizeof flags) && get_doubles(loaded.resid) && get_doubles(loaded.workd) &&
              get_doubles(loaded.v) && get(tail, sizeof tail);
  if (!read) RESTART_READ_FAILED(f.get(), name);
  image_reader m{middle};
  for (double* x : {&loaded.tol, &loaded.sigmar, &loaded.sigmai}) m.r8(*x);
  image_reader fl{flags};
  fl.l4(loaded.extracted);
  fl.l4(loaded.rvec);
  for (std::int32_t& s : loaded.select) s = (s & 1) != 0 ? 1 : 0;
  image_reader t{tail};
  saved_state_items(t, saved);

  // A value that is not a number cannot come from an iteration: the file is damaged.
  std::string record;
  std::int64_t entry = 0;
  if (!all_finite(loaded, saved, record, entry)) {
    say("     Error! File " + name + " holds a value that is not finite in \"" + record + "\"" +
        (entry > 0 ? " (entry " + fmt_i(entry) + ")" : std::string()) + ".");
    say_cannot_load();
    return false;
  }

  loaded.n = a.n;
  loaded.d_rows = a.d_rows;
  loaded.v_rows = a.v_rows;
  a = std::move(loaded);
  arpack_saved_state = saved;
  const std::int32_t remaining = saved.naup2_kplusp - saved.naitr_j;
  say("     Arnoldi iteration " + fmt_i(saved.naup2_iter) + ": " + fmt_i(remaining) + " cycle" +
      (remaining == 1 ? "" : "s") + " remaining. [Restart file \"" + name + "\"]");
  return true;
}

}  // namespace trelk
