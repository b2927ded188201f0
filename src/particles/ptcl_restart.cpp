// Contents: the byte layout (little-endian items), the writer, the loader's reading and
// checking of the whole file, and its take-over of the state; in a Fourier run the mode
// history after the ordinary blocks, reached through the particle hooks.
#include "particles/ptcl_restart.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/checksum.hpp"
#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "particles/ptcl_output.hpp"
#include "particles/ptcl_search.hpp"
#include "particles/ptcl_tracking.hpp"
#include "particles/sef_particle_hooks.hpp"
#include "state/fourier_counts.hpp"
#include "state/run_settings.hpp"
#include "state/stepping_state.hpp"

namespace trelk {

namespace {

constexpr std::string_view MAGIC = "#!TPTCL001";
constexpr std::size_t HEADER_BYTES = 70;

// The planes of the Fourier direction: one outside a Fourier run.
std::int32_t fourier_planes() { return model_switches.isFourier3D ? fourier_counts.Nfourier_planes : 1; }

void talk(const std::string& line) {
  if (process_info.rank == 0) say(line);
}

// One item in file order: its bytes reversed on a big-endian machine.
template <typename T>
void to_file_order(T& v) {
  if constexpr (std::endian::native == std::endian::big) {
    auto b = std::bit_cast<std::array<unsigned char, sizeof(T)>>(v);
    std::reverse(b.begin(), b.end());
    v = std::bit_cast<T>(b);
  }
}

template <typename T>
void put_item(unsigned char* at, T v) {
  to_file_order(v);
  std::memcpy(at, &v, sizeof(T));
}

template <typename T>
T get_item(const unsigned char* at) {
  T v{};
  std::memcpy(&v, at, sizeof(T));
  to_file_order(v);
  return v;
}

std::int32_t logical32(bool b) { return b ? -1 : 0; }

// A whole array as one item; on a big-endian machine through a swapped copy.
template <typename T>
bool put_array(atomic_file& f, std::span<const T> v) {
  if constexpr (std::endian::native == std::endian::little) {
    return write_atomic(f, v.data(), v.size() * sizeof(T));
  } else {
    std::vector<T> swapped(v.begin(), v.end());
    for (T& x : swapped) to_file_order(x);
    return write_atomic(f, swapped.data(), swapped.size() * sizeof(T));
  }
}

// A vector of the run's length n, or n zeros where it was never created at that length.
bool put_or_zeros(atomic_file& f, std::span<const double> v, std::size_t n, std::vector<double>& zeros) {
  if (v.size() == n) return put_array<double>(f, v);
  if (zeros.size() < n) zeros.resize(n, 0.0);
  return put_array<double>(f, std::span<const double>(zeros.data(), n));
}

template <typename history>
auto stage_arrays(history& h) {
  return std::array{&h.vxi_start, &h.veta_start, &h.vzeta_start, &h.vxi_mid, &h.veta_mid,
                    &h.vzeta_mid, &h.vxi_end,    &h.veta_end,    &h.vzeta_end};
}

std::size_t length(std::int64_t n) { return n > 0 ? uz(n) : 0; }

// The 21 complex arrays of the Fourier history in file order, with their row counts: u and v
// level by level from the newest (u, v, u, v, ...), the four w levels from the newest, then
// the nine stage arrays as the view holds them.
struct fourier_item {
  std::span<std::complex<double>> a;
  std::size_t rows = 0;
};
constexpr std::size_t FOURIER_ARRAYS = 21;
std::array<fourier_item, FOURIER_ARRAYS> fourier_file_order(const sef_history_view& v) {
  const var_numbering_t& vn = var_numbering;
  std::array<fourier_item, FOURIER_ARRAYS> o;
  std::size_t k = 0;
  for (std::size_t l = 4; l-- > 0;) {
    o[k++] = {v.u[l], length(vn.u.Nglobal)};
    o[k++] = {v.v[l], length(vn.v.Nglobal)};
  }
  for (std::size_t l = 4; l-- > 0;) o[k++] = {v.w[l], length(vn.w.Nglobal)};
  for (const std::span<std::complex<double>> s : v.stage) o[k++] = {s, length(mesh_data.Nelemental)};
  return o;
}

// A complex array as its (re, im) float64 pairs.
std::span<const double> as_doubles(std::span<const std::complex<double>> a) {
  return {reinterpret_cast<const double*>(a.data()), 2 * a.size()};
}

// Bytes of the 21 complex arrays of K modes.
std::int64_t fourier_array_bytes(std::int64_t K, std::int64_t Nelemental, std::int64_t Nglobal_u,
                                 std::int64_t Nglobal_v, std::int64_t Nglobal_w) {
  return 16 * K * (4 * (Nglobal_u + Nglobal_v + Nglobal_w) + 9 * Nelemental);
}

// The fifteen header words: the seven that tie a file to its run, then the eight of the
// tracking state (logicals as -1 or 0, read by their lowest bit).
enum header_word : std::size_t {
  H_NDIMENSION, H_NELEMENTAL, H_PLANES, H_FOURIER, H_NGLOBAL_U, H_NGLOBAL_V, H_NGLOBAL_W,
  H_NPTCLS, H_NINJECTORS, H_SAVE_SEQ, H_INJECTION_ACTIVE, H_TRACKS_SINCE_INJECTION, H_STEPS_PER_TRACK,
  H_INJECT_STEPS, H_LEVELS, H_WORDS
};
constexpr std::size_t RUN_WORDS = H_NPTCLS;
using header_values = std::array<std::int32_t, H_WORDS>;

bool is_fourier_file(const header_values& v) { return (v[H_FOURIER] & 1) != 0; }

// Bytes after the header that the counts ask for; a Fourier file with the run's mode count.
std::int64_t body_bytes(const header_values& v) {
  return PTCL_RESTART_FILE_BYTES(v[H_NDIMENSION], v[H_NPTCLS], v[H_NINJECTORS], v[H_NELEMENTAL], v[H_NGLOBAL_U],
                                 v[H_NGLOBAL_V], v[H_NGLOBAL_W],
                                 is_fourier_file(v) ? fourier_counts.Nfourier_modes : 0) -
         static_cast<std::int64_t>(HEADER_BYTES);
}

// The version of a magic: its last three characters as a three-character decimal field, in
// which blanks count for nothing (all blanks read as 0) and one sign may lead the digits.
bool version_of(std::string_view field, std::int32_t& version) {
  std::int32_t v = 0;
  bool negative = false, signed_field = false, digits = false;
  for (const char c : field) {
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !digits && !signed_field) {
      signed_field = true;
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      digits = true;
      v = 10 * v + (c - '0');
    } else {
      return false;
    }
  }
  version = negative ? -v : v;
  return true;
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

bool read_exact(std::FILE* f, unsigned char* to, std::size_t n) { return std::fread(to, 1, n, f) == n; }

// Up to limit bytes of what follows in the file, read in pieces so that a count the file
// does not hold costs no more memory than the file itself.
std::vector<unsigned char> read_rest(std::FILE* f, std::int64_t limit) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::vector<unsigned char> b;
  while (static_cast<std::int64_t>(b.size()) < limit) {
    const std::size_t old = b.size(), ask = std::min(piece, uz(limit - static_cast<std::int64_t>(old)));
    b.resize(old + ask);
    const std::size_t got = std::fread(b.data() + old, 1, ask, f);
    b.resize(old + got);
    if (got < ask) break;
  }
  return b;
}

// Reads the body's arrays in file order.
struct body_cursor {
  const std::vector<unsigned char>& b;
  std::size_t at = 0;
  template <typename T>
  void get(std::vector<T>& v, std::size_t n) {
    v.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
      if (n > 0) std::memcpy(v.data(), b.data() + at, n * sizeof(T));
    } else {
      for (std::size_t i = 0; i < n; ++i) v[i] = get_item<T>(b.data() + at + i * sizeof(T));
    }
    at += n * sizeof(T);
  }
};

// The file's arrays, held until every check has passed.
struct body_arrays {
  std::vector<double> ptcl_xi, ptcl_eta, ptcl_zeta, inj_xi, inj_eta, inj_zeta;
  std::vector<std::int32_t> ptcl_elem, ptcl_ID, inj_elem;
  std::array<std::vector<double>, 9> stage;
  std::array<std::vector<double>, 4> u_hist, v_hist, w_hist;  // level 0 the oldest
  std::array<std::vector<double>, FOURIER_ARRAYS> fourier;     // file order, (re, im) pairs
};

void read_body(const std::vector<unsigned char>& bytes, const header_values& v, body_arrays& a) {
  body_cursor c{bytes};
  const std::size_t P = uz(v[H_NPTCLS]), M = uz(v[H_NINJECTORS]);
  const bool three_d = v[H_NDIMENSION] == 3, fourier = is_fourier_file(v);
  if (P > 0) {
    c.get(a.ptcl_xi, P);
    c.get(a.ptcl_eta, P);
    if (three_d || fourier) c.get(a.ptcl_zeta, P);
    c.get(a.ptcl_elem, P);
    c.get(a.ptcl_ID, P);
  }
  if (M > 0) {
    c.get(a.inj_xi, M);
    c.get(a.inj_eta, M);
    c.get(a.inj_zeta, M);
    c.get(a.inj_elem, M);
  }
  for (std::vector<double>& s : a.stage) c.get(s, uz(v[H_NELEMENTAL]));
  for (std::size_t l = 4; l-- > 0;) c.get(a.u_hist[l], uz(v[H_NGLOBAL_U]));
  for (std::size_t l = 4; l-- > 0;) c.get(a.v_hist[l], uz(v[H_NGLOBAL_V]));
  if (three_d)
    for (std::size_t l = 4; l-- > 0;) c.get(a.w_hist[l], uz(v[H_NGLOBAL_W]));
  if (!fourier) return;
  c.at += 4;  // the mode count, checked by the loader
  const auto K = uz(fourier_counts.Nfourier_modes);
  const std::array<fourier_item, FOURIER_ARRAYS> order = fourier_file_order({});
  for (std::size_t k = 0; k < FOURIER_ARRAYS; ++k) c.get(a.fourier[k], 2 * order[k].rows * K);
}

// The first element number outside 1..Nelem, as its (one-based) position; 0 when all lie inside.
std::size_t first_foreign_element(const std::vector<std::int32_t>& elems) {
  for (std::size_t k = 0; k < elems.size(); ++k)
    if (elems[k] < 1 || elems[k] > mesh_data.Nelem) return k + 1;
  return 0;
}

// The loaded state in place of the current one; the file has passed every check.
void take_over(const header_values& v, body_arrays& a) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  st.n_ptcls = v[H_NPTCLS];
  st.n_injectors = v[H_NINJECTORS];
  st.ptcl_save_seq = v[H_SAVE_SEQ];
  st.injection_active = (v[H_INJECTION_ACTIVE] & 1) != 0;
  st.tracks_since_injection = v[H_TRACKS_SINCE_INJECTION];
  st.steps_per_track = v[H_STEPS_PER_TRACK];
  st.inject_steps = v[H_INJECT_STEPS];
  st.vel_levels_stored = v[H_LEVELS];
  ALLOCATE_VEL_FIELD_STORAGE();
  st.ptcl_xi = std::move(a.ptcl_xi);
  st.ptcl_eta = std::move(a.ptcl_eta);
  st.ptcl_zeta = std::move(a.ptcl_zeta);
  st.ptcl_elem = std::move(a.ptcl_elem);
  st.ptcl_ID = std::move(a.ptcl_ID);
  st.inj_xi = std::move(a.inj_xi);
  st.inj_eta = std::move(a.inj_eta);
  st.inj_zeta = std::move(a.inj_zeta);
  st.inj_elem = std::move(a.inj_elem);
  ptcl_vel_history_t& h = ptcl_vel_history;
  if (is_fourier_file(v)) {
    // The plane blocks of a Fourier run hold zeros: its history is the modes' one.
    const std::array<fourier_item, FOURIER_ARRAYS> order = fourier_file_order(sef_particle_hooks.history());
    for (std::size_t k = 0; k < FOURIER_ARRAYS; ++k) {
      double* to = reinterpret_cast<double*>(order[k].a.data());
      std::copy_n(a.fourier[k].begin(), std::min(a.fourier[k].size(), 2 * order[k].a.size()), to);
    }
  } else {
    const std::array<std::vector<double>*, 9> stage = stage_arrays(h);
    for (std::size_t s = 0; s < 9; ++s) *stage[s] = std::move(a.stage[s]);
    h.u_hist = std::move(a.u_hist);
    h.v_hist = std::move(a.v_hist);
    if (v[H_NDIMENSION] == 3) h.w_hist = std::move(a.w_hist);
  }
  BUILD_BNDRY_ADJACENCY_INFO();
  BUILD_TEMPORAL_INTERP_COEFFS();
  // As after "track steps": a tracking step already due stays due, and no block count of
  // the step command goes below zero.
  stepping_state_t& ss = stepping_state;
  if (ss.steps_since_track > st.steps_per_track) ss.steps_since_track = st.steps_per_track;
}

}  // namespace

std::int64_t PTCL_RESTART_FILE_BYTES(std::int32_t d, std::int64_t P, std::int64_t M, std::int64_t Nelemental,
                                     std::int64_t Nglobal_u, std::int64_t Nglobal_v, std::int64_t Nglobal_w,
                                     std::int64_t Nfourier_modes) {
  const bool fourier = Nfourier_modes > 0;
  return static_cast<std::int64_t>(HEADER_BYTES) + P * (fourier ? 32 : 8 * d + 8) + 28 * M + 72 * Nelemental +
         32 * (Nglobal_u + Nglobal_v) + (d == 3 ? 32 * Nglobal_w : 0) +
         (fourier ? 4 + fourier_array_bytes(Nfourier_modes, Nelemental, Nglobal_u, Nglobal_v, Nglobal_w) : 0);
}

void TRACK_RESTART_FILE_SAVE(const std::string& filename, bool sequenced) {
  ptcl_tracking_state_t& st = ptcl_tracking_state;
  const ptcl_vel_history_t& h = ptcl_vel_history;
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  const std::string name = PTCL_FILE_NAME(filename, sequenced, st.ptcl_save_seq);
  const bool three_d = md.Ndimension == 3, fourier = model_switches.isFourier3D;
  const auto fits = [](std::int64_t n) { return n <= std::numeric_limits<std::int32_t>::max(); };
  if (!fits(st.n_ptcls) || !fits(md.Nelemental)) {
    talk("     Error! The tracking state is too large for a particle restart file (" + fmt_i(st.n_ptcls) +
         " particles, " + fmt_i(md.Nelemental) + " elemental nodes). \"TRACK SAVE\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  std::array<unsigned char, HEADER_BYTES> head{};
  std::memcpy(head.data(), MAGIC.data(), MAGIC.size());
  header_values words{};
  words[H_NDIMENSION] = md.Ndimension;
  words[H_NELEMENTAL] = static_cast<std::int32_t>(md.Nelemental);
  words[H_PLANES] = fourier_planes();
  words[H_FOURIER] = logical32(fourier);
  words[H_NGLOBAL_U] = vn.u.Nglobal;
  words[H_NGLOBAL_V] = vn.v.Nglobal;
  words[H_NGLOBAL_W] = vn.w.Nglobal;
  words[H_NPTCLS] = static_cast<std::int32_t>(st.n_ptcls);
  words[H_NINJECTORS] = st.n_injectors;
  words[H_SAVE_SEQ] = st.ptcl_save_seq;
  words[H_INJECTION_ACTIVE] = logical32(st.injection_active);
  words[H_TRACKS_SINCE_INJECTION] = st.tracks_since_injection;
  words[H_STEPS_PER_TRACK] = st.steps_per_track;
  words[H_INJECT_STEPS] = st.inject_steps;
  words[H_LEVELS] = st.vel_levels_stored;
  for (std::size_t k = 0; k < words.size(); ++k) put_item(head.data() + MAGIC.size() + 4 * k, words[k]);
  atomic_file f;
  f.summed = true;
  if (!open_atomic(f, name)) {
    talk("     Error! Error opening file " + name + ". \"TRACK SAVE\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
    return;
  }
  bool ok = write_atomic(f, head.data(), head.size());
  const std::size_t P = uz(st.n_ptcls), M = uz(std::max(st.n_injectors, 0));
  const auto first = [](const auto& v, std::size_t n) { return std::span(v.data(), n); };
  std::vector<double> zeros;
  if (P > 0) {
    ok = ok && put_array<double>(f, first(st.ptcl_xi, P)) && put_array<double>(f, first(st.ptcl_eta, P));
    // In a Fourier run the third coordinate is the particle's z along the Fourier direction
    // (zeros for particles seeded on the planes and not yet moved).
    if (three_d || fourier)
      ok = ok && put_or_zeros(f, first(st.ptcl_zeta, std::min(P, st.ptcl_zeta.size())), P, zeros);
    ok = ok && put_array<std::int32_t>(f, first(st.ptcl_elem, P)) && put_array<std::int32_t>(f, first(st.ptcl_ID, P));
  }
  if (M > 0)
    ok = ok && put_array<double>(f, first(st.inj_xi, M)) && put_array<double>(f, first(st.inj_eta, M)) &&
         put_array<double>(f, first(st.inj_zeta, M)) && put_array<std::int32_t>(f, first(st.inj_elem, M));
  // Storage never set up (tracking on without particles or injectors) goes out as zeros.
  for (const std::vector<double>* s : stage_arrays(h)) ok = ok && put_or_zeros(f, *s, length(md.Nelemental), zeros);
  for (std::size_t l = 4; l-- > 0;) ok = ok && put_or_zeros(f, h.u_hist[l], length(vn.u.Nglobal), zeros);
  for (std::size_t l = 4; l-- > 0;) ok = ok && put_or_zeros(f, h.v_hist[l], length(vn.v.Nglobal), zeros);
  if (three_d)
    for (std::size_t l = 4; l-- > 0;) ok = ok && put_or_zeros(f, h.w_hist[l], length(vn.w.Nglobal), zeros);
  if (fourier) {
    const std::int32_t K = fourier_counts.Nfourier_modes;
    std::array<unsigned char, 4> modes{};
    put_item(modes.data(), K);
    ok = ok && write_atomic(f, modes.data(), modes.size());
    for (const fourier_item& a : fourier_file_order(sef_particle_hooks.history()))
      ok = ok && put_or_zeros(f, as_doubles(a.a), 2 * a.rows * length(K), zeros);
  }
  if (!ok || !write_checksum_trailer(f) || !commit_atomic(f)) {
    talk("     Error! Writing file " + name + " failed: " + std::strerror(f.err) +
         ". \"TRACK SAVE\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  }
}

void TRACK_RESTART_FILE_LOAD(const std::string& filename) {
  const std::string name = trim(filename);
  const std::string terminating = "            \"TRACK LOAD\" routine terminating.";
  const auto refuse = [&](const std::string& why) {
    talk("     Error! " + why);
    talk(terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  };
  const auto ended = [&] { refuse("End-of-file or end-of-record condition encountered in " + name + "."); };
  talk("     Loading particle transport restart file...");
  std::error_code ec;
  file_ptr fp(std::filesystem::is_directory(name, ec) ? nullptr : std::fopen(name.c_str(), "rb"));
  if (!fp) {
    talk("     Error! Error opening file " + name + ". \"TRACK LOAD\" routine terminating.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  // Nothing of a damaged file is used; data_bytes ends before the checksum trailer.
  std::int64_t data_bytes = 0;
  if (!FILE_CHECKSUM_HOLDS(name, data_bytes)) {
    talk(terminating);
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  std::array<unsigned char, HEADER_BYTES> head{};
  const auto within = [&](std::size_t bytes) { return static_cast<std::int64_t>(bytes) <= data_bytes; };
  if (!within(MAGIC.size()) || !read_exact(fp.get(), head.data(), MAGIC.size())) return ended();
  const std::string_view magic(reinterpret_cast<const char*>(head.data()), MAGIC.size());
  std::int32_t version = 0;
  if (magic.substr(0, 7) != MAGIC.substr(0, 7) || !version_of(magic.substr(7, 3), version)) {
    talk("     Error reading file header! File is incompatible with current restart file format.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }
  talk("       Trelk particle transport restart file version " + fmt_i(version) + " detected. Reading contents...");
  // Another version ends the load without a further line; the run's last lines name it.
  if (version != 1) {
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
    return;
  }

  // The run that wrote the file.
  header_values v{};
  const auto read_words = [&](std::size_t from, std::size_t to) {
    unsigned char* at = head.data() + MAGIC.size() + 4 * from;
    if (!within(MAGIC.size() + 4 * to) || !read_exact(fp.get(), at, 4 * (to - from))) return false;
    for (std::size_t k = from; k < to; ++k) v[k] = get_item<std::int32_t>(head.data() + MAGIC.size() + 4 * k);
    return true;
  };
  if (!read_words(0, RUN_WORDS)) return ended();
  const bool fourier = is_fourier_file(v);
  const mesh_data_t& md = mesh_data;
  const var_numbering_t& vn = var_numbering;
  talk("       Parameter values in file:");
  bool mismatch = false;
  const auto compare = [&](const std::string& label, const std::string& shown, bool same, const char* what) {
    talk("         " + label + " = " + shown);
    if (same) return;
    talk("         ***** Error! Mismatch in \"" + std::string(what) +
         "\" parameter between restart file and this simulation. *****");
    mismatch = true;
    COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_read);
  };
  const std::string modes = "Number of global velocity modes";
  compare("Dimension of spectral-element mesh", fmt_i(v[H_NDIMENSION]), v[H_NDIMENSION] == md.Ndimension,
          "Ndimension");
  compare("Nodes/element * number of elements", fmt_i(v[H_NELEMENTAL]), v[H_NELEMENTAL] == md.Nelemental,
          "Nelemental");
  compare("Number of Fourier planes (SE-Fourier 3D)", fmt_i(v[H_PLANES]), v[H_PLANES] == fourier_planes(),
          "Nfourier_planes");
  compare("SE-Fourier 3D computation active?", fourier ? "YES" : "NO ", fourier == model_switches.isFourier3D,
          "isFourier3D");
  compare(modes, fmt_i(v[H_NGLOBAL_U]), v[H_NGLOBAL_U] == vn.u.Nglobal, "Nglobal_u");
  compare(modes, fmt_i(v[H_NGLOBAL_V]), v[H_NGLOBAL_V] == vn.v.Nglobal, "Nglobal_v");
  compare(modes, fmt_i(v[H_NGLOBAL_W]), v[H_NGLOBAL_W] == vn.w.Nglobal, "Nglobal_w");
  if (mismatch) return;

  // The tracking state, checked before anything of it is used.
  if (!read_words(RUN_WORDS, H_WORDS)) return ended();
  if (v[H_NPTCLS] < 0 || v[H_NINJECTORS] < 0)
    return refuse("Particle restart file " + name + " holds a negative count (" + fmt_i(v[H_NPTCLS]) +
                  " particles, " + fmt_i(v[H_NINJECTORS]) + " injectors).");
  if (v[H_STEPS_PER_TRACK] < 1)
    return refuse("Particle restart file " + name + " gives " + fmt_i(v[H_STEPS_PER_TRACK]) +
                  " computation steps per tracking step; at least 1 is needed.");
  if (v[H_LEVELS] < 0 || v[H_LEVELS] > 3)
    return refuse("Particle restart file " + name + " gives " + fmt_i(v[H_LEVELS]) +
                  " stored velocity levels; 0 to 3 are possible.");
  const std::int64_t want = body_bytes(v);
  const std::vector<unsigned char> body =
      read_rest(fp.get(), std::min(want + 1, data_bytes - static_cast<std::int64_t>(HEADER_BYTES)));
  const auto got = static_cast<std::int64_t>(body.size());
  if (fourier) {
    // The mode count leads the Fourier block; the arrays' length depends on it.
    const std::int64_t modes_at =
        want - 4 -
        fourier_array_bytes(fourier_counts.Nfourier_modes, v[H_NELEMENTAL], v[H_NGLOBAL_U], v[H_NGLOBAL_V],
                            v[H_NGLOBAL_W]);
    if (got < modes_at + 4) return ended();
    const auto K = get_item<std::int32_t>(body.data() + modes_at);
    compare("Number of Fourier modes (SE-Fourier 3D)", fmt_i(K), K == fourier_counts.Nfourier_modes,
            "Nfourier_modes");
    if (mismatch) return;
  }
  if (got < want) return ended();
  if (got > want)
    return refuse("Particle restart file " + name + " runs on after its last item: its counts ask for " +
                  fmt_i(want + static_cast<std::int64_t>(HEADER_BYTES)) + " bytes.");
  fp.reset();
  body_arrays a;
  read_body(body, v, a);
  if (const std::size_t k = first_foreign_element(a.ptcl_elem); k > 0)
    return refuse("Particle restart file " + name + ": particle " + fmt_i(static_cast<std::int64_t>(k)) +
                  " lies in element " + fmt_i(a.ptcl_elem[k - 1]) + ", outside 1.." + fmt_i(md.Nelem) + ".");
  if (const std::size_t k = first_foreign_element(a.inj_elem); k > 0)
    return refuse("Particle restart file " + name + ": injector " + fmt_i(static_cast<std::int64_t>(k)) +
                  " lies in element " + fmt_i(a.inj_elem[k - 1]) + ", outside 1.." + fmt_i(md.Nelem) + ".");
  take_over(v, a);
}

}  // namespace trelk
