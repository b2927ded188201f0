/*
 * Builds binary Tecplot files from the current mesh and the computed fields, as 4-byte words
 * appended to a file that tec_finish commits at the end. The order of calls is the file format:
 * the header with all the zones, then for every zone the data start, its columns in header order
 * and its connectivity. TEC_MESH writes the coordinates and the Jacobian this way. TEC_BIN first
 * turns the selection into tec_groups, fills a tec_field_data step by step and lets tec_catalogue
 * pair names with arrays, so that header and data come from one list. The mesh, geometry,
 * numbering and run settings are shared global state that must be filled before either is called.
 */
#include "output/tec_out.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/console.hpp"
#include "base/conventions.hpp"
#include "base/format.hpp"
#include "base/msg_passing.hpp"
#include "base/run_outcome.hpp"
#include "base/text_utils.hpp"
#include "expr/math_parser.hpp"
#include "expr/user_vars.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh.hpp"
#include "mesh/numbering.hpp"
#include "output/tec_fields.hpp"
#include "state/field_distribution.hpp"
#include "state/pert_settings.hpp"
#include "state/run_settings.hpp"

namespace trelk {

// Shared by successive calls: numbered_name advances seq_counter here, and TEC_BIN takes the error
// indicator method from it.
tec_out_state_t tec_out_state;

namespace {


// Texts of the file are stored without trailing blanks.
std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Returns nothing to its caller: once the file is open, the outcome tested is that of
// commit_atomic in tec_finish, so a writer that skips tec_finish learns of no failure.
void put_bytes(tec_writer& w, const void* data, std::size_t size, std::size_t count) {
  write_atomic(w.file, data, size * count);
}

// The file is little-endian whatever the machine.
template <typename T>
void put_words(tec_writer& w, std::span<const T> v) {
  // The swap below moves exactly four bytes, so a wider type must not compile.
  static_assert(sizeof(T) == 4);
  if constexpr (std::endian::native == std::endian::little) {
    put_bytes(w, v.data(), 4, v.size());
  } else {
    // The caller's words are const and may be used again, so the swap goes into a copy.
    std::vector<std::uint32_t> swapped(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::uint32_t x = 0;
      // memcpy takes the bit pattern of a float as an integer; a cast would convert the value
      // instead.
      std::memcpy(&x, &v[i], 4);
      // For example 0x11223344 gives 0x11, 0x2200, 0x330000 and 0x44000000, together 0x44332211.
      swapped[i] = (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
    }
    put_bytes(w, swapped.data(), 4, swapped.size());
  }
}

void put_i4(tec_writer& w, std::int32_t v) { put_words<std::int32_t>(w, std::span<const std::int32_t>(&v, 1)); }
void put_r4(tec_writer& w, float v) { put_words<float>(w, std::span<const float>(&v, 1)); }

// Writes Nelemental zeros (or n) through the scratch.
void put_zeros(tec_writer& w, std::int64_t n, std::vector<float>& scratch) {
  // The scratch only grows and may still hold the previous column, so the first n places are
  // cleared again and just those are written, however long it is.
  if (scratch.size() < uz(n)) scratch.resize(uz(n));
  std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  tec_put_r4(w, std::span<const float>(scratch.data(), uz(n)));
}

}  // namespace

// Node numbers and counts are 4-byte integers in the file; a mesh must have been read.
bool tec_mesh_writable(std::int64_t nodes, std::int64_t cells, std::int32_t corners) {
  // Besides the absence of elements or of the node map, coordinates fewer than the nodes asked for
  // count as no mesh: the writers take the first Nelemental entries of the geometry arrays.
  if (mesh_data.Nelem < 1 || numbering.elem_num_map.map.empty() || geometry.node_x.size() < uz(nodes)) {
    say("     Error! There is no mesh to write. No Tecplot file created.");
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  const auto lim = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max());
  // The bound is on cells times corners, the length of the connectivity list; dividing the limit
  // avoids forming the product. With 8 corners at most 2147483647 / 8 = 268435455 cells pass.
  if (nodes <= lim && cells <= lim / corners) return true;
  say("     Error! The mesh has too many nodes for a Tecplot file (" + fmt_i(nodes) + "). No Tecplot file created.");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  return false;
}

namespace {

// The two-dimensional boundary zones: every boundary id carried by some element side, the
// side nodes in element and side order with the coordinates of the main zone.
struct boundary_zone {
  // Real ids start at 1, so 0 means not set.
  std::int32_t id = 0;
  std::vector<std::int64_t> nodes;  // zero-based elemental positions, N per side
};

// Zones come out by increasing id, and an id that no element side carries yields none. A
// three-dimensional mesh gives an empty list. A node shared by two sides is stored once per side,
// which is what lets boundary_segments work from the number of sides alone.
std::vector<boundary_zone> boundary_zones() {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& M = numbering.elem_num_map;
  const std::int32_t N = md.Nqdpts;
  std::vector<boundary_zone> zones;
  if (md.Ndimension != 2) return zones;
  for (std::int32_t id = 1; id <= md.Nbid; ++id) {
    boundary_zone z;
    z.id = id;
    for (std::int32_t e = 1; e <= md.Nelem; ++e) {
      const std::int64_t off = static_cast<std::int64_t>(e - 1) * md.npe;
      for (std::int32_t s = 1; s <= 4; ++s) {
        if (elem_bnd_of(e, s) != id) continue;
        for (std::int32_t t = 1; t <= N; ++t) {
          // Sides 1 and 3 hold the first tensor index at 1 and N, sides 2 and 4 the second at N
          // and 1. The free index rises on all four, so the nodes of successive sides do not form
          // one closed loop.
          const std::int32_t l = s == 1 ? M(1, t) : s == 2 ? M(t, N) : s == 3 ? M(N, t) : M(t, 1);
          // M is one-based within the element while these positions are zero-based, hence the -1:
          // with npe = 9, local node 4 of element 2 is stored as 9 + 4 - 1 = 12.
          z.nodes.push_back(off + l - 1);
        }
      }
    }
    if (!z.nodes.empty()) zones.push_back(std::move(z));
  }
  return zones;
}

// The two-node connectivity of a boundary zone, in one-based numbers local to that zone. Sides are
// not joined to each other: 2 sides with N = 3 give 1-2, 2-3, 4-5, 5-6 and no 3-4.
std::vector<std::int32_t> boundary_segments(std::int64_t nsides, std::int32_t N) {
  std::vector<std::int32_t> seg;
  seg.reserve(uz(2 * nsides * (N - 1)));
  for (std::int64_t side = 0; side < nsides; ++side) {
    const auto p = static_cast<std::int32_t>(side * N);
    for (std::int32_t t = 1; t < N; ++t) {
      seg.push_back(p + t);
      seg.push_back(p + t + 1);
    }
  }
  return seg;
}

// Puts the prefix after the last slash: out/a.plt becomes out/ioerr_a.plt, and a.plt without a
// folder becomes ioerr_a.plt.
std::string prefixed_name(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return "ioerr_" + name;
  return name.substr(0, slash + 1) + "ioerr_" + name.substr(slash + 1);
}


}  // namespace

// ---------------------------------------------------------------------------------------
// The record writer.

bool TEC_OPEN_WITH_FALLBACK(tec_writer& w, std::string& name, std::size_t max_len, const tec_fallback_texts& texts) {
  // name is changed in place, here and again for the fallback, so the caller's later messages show
  // the file really opened; w.name keeps the same text for tec_finish.
  name = trim(name);
  if (name.size() > max_len) name.resize(max_len);
  w.name = name;
  // In a folder that is not there no name can be written, the fallback's neither, and there
  // is no file to blame: the folder is named. One that cannot be looked at goes the usual way.
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    // For a name such as /a.plt the part before the slash is empty, so the root folder is put in
    // by hand.
    const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
    std::error_code ec;
    // The overload with ec reports through the status instead of throwing. A status of type none
    // makes both missing and exists(st) false, so such a folder falls through to the open below.
    const std::filesystem::file_status st = std::filesystem::status(folder, ec);
    const bool missing = st.type() == std::filesystem::file_type::not_found;
    if (missing || (std::filesystem::exists(st) && !std::filesystem::is_directory(st))) {
      say(std::string(texts.cannot_replace) + in_quotes(name) + " cannot be written: " +
          (missing ? "the folder " + in_quotes(folder) + " does not exist." : in_quotes(folder) + " is not a folder."));
      say(texts.failed);
      COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
      return false;
    }
  }
  // An empty name is not tried at all and goes straight to the fallback, where it becomes the bare
  // prefix.
  if (!name.empty() && open_atomic(w.file, name)) return true;
  say(std::string(texts.cannot_replace) + in_quotes(name) + " cannot be replaced.");
  // The file asked for is not written, whether or not the fallback name is.
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  // The prefix goes before the file's own name, so the file stays in the folder asked for.
  name = prefixed_name(name);
  // The prefix adds 6 characters, so the limit is applied again: with max_len 255 a name of 252
  // characters grows to 258 and loses its last 3.
  if (name.size() > max_len) name.resize(max_len);
  w.name = name;
  say(std::string(texts.attempting) + in_quotes(name) + "...");
  // True here too, although the command has already been counted as not carried out: the caller
  // goes on and writes the fallback file.
  if (open_atomic(w.file, name)) return true;
  say(texts.failed);
  return false;
}

void tec_put_i4(tec_writer& w, std::span<const std::int32_t> v) { put_words<std::int32_t>(w, v); }
void tec_put_r4(tec_writer& w, std::span<const float> v) { put_words<float>(w, v); }

// Narrows the column to single precision in a scratch that is kept between columns, so that a file
// of many columns allocates once. The scratch may be longer than v; only v.size() values are
// written.
void tec_put_r4(tec_writer& w, std::span<const double> v, std::vector<float>& scratch) {
  if (scratch.size() < v.size()) scratch.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) scratch[i] = static_cast<float>(v[i]);
  tec_put_r4(w, std::span<const float>(scratch.data(), v.size()));
}

void tec_put_text(tec_writer& w, std::string_view text) {
  text = without_trailing_blanks(text);
  // One word per character and a closing zero: the name X becomes 88, 0, and an empty text a
  // single 0.
  std::vector<std::int32_t> codes(text.size() + 1, 0);
  // Through unsigned char, a byte above 127 gives a positive code even where plain char is signed.
  for (std::size_t i = 0; i < text.size(); ++i) codes[i] = static_cast<unsigned char>(text[i]);
  tec_put_i4(w, codes);
}

// Describes all the zones before any data. The caller must then write the data of the zones in the
// same order, with as many columns as there are names here.
void tec_put_header(tec_writer& w, std::string_view title, std::span<const std::string> names,
                    std::span<const tec_zone_header> zones) {
  // Eight raw characters, without the word-per-character coding and closing zero of tec_put_text.
  put_bytes(w, "#!TDV102", 1, 8);
  put_i4(w, 1);  // byte order
  tec_put_text(w, title);
  put_i4(w, static_cast<std::int32_t>(names.size()));
  for (const std::string& n : names) tec_put_text(w, n);
  for (const tec_zone_header& z : zones) {
    put_r4(w, 299.0f);
    tec_put_text(w, z.name);
    // The counts narrow to 32 bits here; TEC_MESH and TEC_BIN have passed those of the main zone
    // through tec_mesh_writable before.
    const std::int32_t n = static_cast<std::int32_t>(z.nodes);
    const std::int32_t words[] = {-1,  // zone colour
                                  z.zone_type,
                                  0, 0, 0,  // block data, values at the nodes, no face neighbours
                                  n, static_cast<std::int32_t>(z.cells),
                                  0, 0, 0,  // reserved
                                  0};       // no auxiliary data
    // An ordered zone gives IMax, JMax, KMax where a finite-element zone gives its counts.
    const std::int32_t ordered[] = {-1, 0, 0, 0, 0, n, 1, 1, 0};
    // The two layouts differ in length, 9 words against 11, so the choice also decides where the
    // next record starts. The points of an ordered zone form one line: n by 1 by 1.
    if (z.zone_type == 0)
      tec_put_i4(w, ordered);
    else
      tec_put_i4(w, words);
  }
  // Ends the header after the last zone, so the zone list has to be complete when this function is
  // called.
  put_r4(w, 357.0f);
}

// Opens the data of one zone with nvar + 2 words after the marker: for nvar = 3 they are 1, 1, 1,
// 0, -1. The caller must follow with exactly nvar columns and then the connectivity, since the
// reader finds them by position.
void tec_put_zone_data_start(tec_writer& w, std::int32_t nvar) {
  put_r4(w, 299.0f);
  std::vector<std::int32_t> words(uz(nvar) + 2, 1);  // single precision for every variable
  words[uz(nvar)] = 0;                               // no variable sharing
  words[uz(nvar) + 1] = -1;                          // no connectivity sharing
  tec_put_i4(w, words);
}

// The last call on a writer. On failure it prints the reason and marks the command as not carried
// out, so callers just pass the result on.
bool tec_finish(tec_writer& w) {
  if (commit_atomic(w.file)) return true;
  say("     Error! Writing Tecplot file " + in_quotes(w.name) + " failed: " + std::strerror(w.file.err) + ".");
  COMMAND_NOT_CARRIED_OUT(not_carried_out::file_not_written);
  return false;
}

// One-based corner numbers in elemental order, which is the order in which TEC_MESH and TEC_BIN
// write their columns. They do not fit columns reordered by TEC_VEC_INTERP, whose cells come from
// tensor positions.
std::vector<std::int32_t> tec_element_cells() {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& M = numbering.elem_num_map;
  const std::int32_t N = md.Nqdpts;
  const bool three = md.Ndimension == 3;
  // The cells of one element; the others follow by the element offset.
  std::vector<std::int32_t> one;
  for (std::int32_t a = 1; a < N; ++a)
    for (std::int32_t b = 1; b < N; ++b) {
      if (!three) {
        // The corners run round the cell; listing them row by row instead would make the
        // quadrilateral cross itself.
        one.insert(one.end(), {M(a, b), M(a, b + 1), M(a + 1, b + 1), M(a + 1, b)});
        continue;
      }
      for (std::int32_t c = 1; c < N; ++c)
        one.insert(one.end(), {M(a, b, c), M(a, b + 1, c), M(a + 1, b + 1, c), M(a + 1, b, c), M(a, b, c + 1),
                               M(a, b + 1, c + 1), M(a + 1, b + 1, c + 1), M(a + 1, b, c + 1)});
    }
  std::vector<std::int32_t> cells(one.size() * uz(md.Nelem));
  for (std::int32_t e = 0; e < md.Nelem; ++e) {
    // A 32-bit product, kept in range by the check of the node count that the callers make with
    // tec_mesh_writable first.
    const std::int32_t off = e * md.npe;
    std::int32_t* out = cells.data() + uz(e) * one.size();
    for (std::size_t q = 0; q < one.size(); ++q) out[q] = one[q] + off;
  }
  return cells;
}

// Reorders elemental values into tensor order, last index fastest, and narrows them; no value is
// interpolated. out needs Nelem * n_side * n_side * n_depth places. With n_side = 3 and n_depth =
// 1, node (1, 2) of element 2 lands at out[10].
void TEC_VEC_INTERP(std::span<const double> values, std::span<float> out, std::int32_t n_side, std::int32_t n_depth) {
  const mesh_data_t& md = mesh_data;
  const tensor_node_map& M = numbering.elem_num_map;
  std::size_t q = 0;
  for (std::int32_t e = 1; e <= md.Nelem; ++e) {
    const std::int64_t off = static_cast<std::int64_t>(e - 1) * md.npe;
    for (std::int32_t i = 1; i <= n_side; ++i)
      for (std::int32_t j = 1; j <= n_side; ++j)
        for (std::int32_t k = 1; k <= n_depth; ++k) out[q++] = static_cast<float>(values[uz(off + M(i, j, k) - 1)]);
  }
}

void REALLOC_TEC_POINTER_REAL32(std::int32_t n, std::vector<float>& values, std::span<const std::int32_t> index) {
  // A separate array is filled because index may pick entries in any order: values 5, 6, 7 with
  // index 3, 1 and n = 2 give 7, 5. index is one-based and needs at least n entries; a negative n
  // leaves values empty.
  std::vector<float> kept(uz(std::max(n, 0)));
  for (std::size_t q = 0; q < kept.size(); ++q) kept[q] = values[uz(index[q] - 1)];
  values = std::move(kept);
}

// ---------------------------------------------------------------------------------------
// The mesh file.

void TEC_MESH(std::string_view file_name) {
  // The mesh is written by one process; the others return without a message.
  if (process_info.rank != 0) return;
  const mesh_data_t& md = mesh_data;
  const bool three = md.Ndimension == 3;
  say("     Creating Tecplot data file:");
  std::string name(file_name);
  const std::int32_t corners = three ? 8 : 4;
  // (N - 1)^d cells in an element: 64 for 5 points per direction in three dimensions.
  const std::int64_t ncells = md.Nelem * static_cast<std::int64_t>(std::pow(md.Nqdpts - 1, md.Ndimension));
  // Has to precede tec_element_cells, which reads the node map and forms 32-bit numbers.
  if (!tec_mesh_writable(md.Nelemental, ncells, corners)) return;
  const std::vector<std::int32_t> cells = tec_element_cells();
  tec_writer w;
  if (!TEC_OPEN_WITH_FALLBACK(w, name, 255)) return;
  say("     Writing Tecplot mesh data to file " + in_quotes(name) + "...");
  // These names and the tec_put_r4 calls below must stay in step, since nothing in the file ties a
  // column to its name but the order.
  std::vector<std::string> names = {"X", "Y"};
  if (three) names.emplace_back("Z");
  names.emplace_back("Jacobian");
  const tec_zone_header zone{"Data zone", three ? 5 : 3, md.Nelemental, ncells};
  tec_put_header(w, three ? "Trelk 3D mesh" : "Trelk 2D mesh", names, std::span<const tec_zone_header>(&zone, 1));
  tec_put_zone_data_start(w, static_cast<std::int32_t>(names.size()));
  std::vector<float> scratch;
  const geometry_t& g = geometry;
  const auto n = uz(md.Nelemental);
  tec_put_r4(w, std::span<const double>(g.node_x.data(), n), scratch);
  tec_put_r4(w, std::span<const double>(g.node_y.data(), n), scratch);
  if (three) tec_put_r4(w, std::span<const double>(g.node_z.data(), n), scratch);
  tec_put_r4(w, std::span<const double>(g.jac.data(), n), scratch);
  tec_put_i4(w, cells);
  if (tec_finish(w)) say("     ...done!");
}

// ---------------------------------------------------------------------------------------
// The field file.

tec_groups tec_select_groups(std::int32_t k, bool with_ape, bool with_energy_terms, const tec_var_selection& vars) {
  const model_switches_t& sw = model_switches;
  const bool two_d_mesh = mesh_data.Ndimension == 2;
  // k = 0 is the base flow and never counts as a perturbation, whatever the run's switch says.
  const bool pert = k > 0 && pert_settings.isPert;
  tec_groups g;
  g.three_d_out = mesh_data.Ndimension == 3 || sw.isWvel || pert;
  g.vel = vars[TEC_VEL];
  g.p = vars[TEC_P];
  g.vort = vars[TEC_VORT];
  g.ddx = vars[TEC_DDX];
  g.sr = vars[TEC_SR];
  g.lambda2 = vars[TEC_LAMBDA2];
  g.user = vars[TEC_USER];
  // On a three-dimensional mesh a requested streamfunction is dropped here without a message, so
  // no later step sees it.
  g.strfn = vars[TEC_STRFN] && two_d_mesh;
  g.strfn2 = vars[TEC_STRFN2] && two_d_mesh;
  // Not limited to two dimensions: on a three-dimensional mesh the columns are still listed, and
  // TEC_BIN, which skips the indicators there, writes them as zeros.
  g.err = vars[TEC_ERR];
  g.eta = vars[TEC_ETA];
  g.j = vars[TEC_J];
  g.dissip = vars[TEC_DISSIP];
  g.pertKE = pert && with_energy_terms;
  // Two separate ways in: with the energy terms of a perturbation in a buoyant run, or on request
  // for the base flow of a run with a scalar.
  g.APE = (g.pertKE && sw.isBuoyancy) || (k == 0 && sw.isScalar && with_ape);
  return g;
}

std::vector<tec_column> tec_catalogue(const tec_groups& g, const tec_field_data& d, const std::vector<double>& x,
                                      const std::vector<double>& y, const std::vector<double>& z) {
  const model_switches_t& sw = model_switches;
  const bool axi = sw.isCylindrical;
  const bool t3 = g.three_d_out;
  std::vector<tec_column> c;
  // Stores the address of the array, not its values, so d, x, y and z must outlive the catalogue
  // and must not be resized while it is in use.
  const auto add = [&c](std::string name, const std::vector<double>& v) { c.push_back({std::move(name), &v}); };

  add("X", x);
  add("Y", y);
  // Present on a two-dimensional mesh too when there is a third velocity component; z is then
  // empty and the column is written as zeros.
  if (t3) add("Z", z);
  if (g.vel) {
    add("U", d.u);
    add("V", d.v);
    // For a perturbation without an active w, d.w holds the out-of-phase part, and the name tells
    // the reader so.
    if (t3) add(d.pert && !sw.isWvel ? "W_imaginary" : "W", d.w);
  }
  if (g.p) add("P", d.p);
  if (g.vort) {
    if (t3) {
      add(axi ? "vort_z" : "vort_x", d.vort1);
      add(axi ? "vort_r" : "vort_y", d.vort2);
    }
    add(axi ? "vort_theta" : "vort_z", d.vort3);
  }
  if (g.ddx) {
    const char* const plane[3][3] = {{"du/dx", "du/dy", "du/dz"}, {"dv/dx", "dv/dy", "dv/dz"}, {"dw/dx", "dw/dy", "dw/dz"}};
    const char* const cyl[3][3] = {{"d(u_z)/dz", "d(u_z)/dr", "d(u_z)/d(theta)"},
                                   {"d(u_r)/dz", "d(u_r)/dr", "d(u_r)/d(theta)"},
                                   {"d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"}};
    const std::vector<double>* grad[3][3] = {
        {&d.dudx, &d.dudy, &d.dudz}, {&d.dvdx, &d.dvdy, &d.dvdz}, {&d.dwdx, &d.dwdy, &d.dwdz}};
    // Without a third component only the upper left 2 x 2 block of names and gradients is listed,
    // row by row.
    const int nc = t3 ? 3 : 2;
    for (int i = 0; i < nc; ++i)
      for (int jd = 0; jd < nc; ++jd) add(axi ? cyl[i][jd] : plane[i][jd], *grad[i][jd]);
  }
  if (g.sr) {
    add("x_strain_rate", d.sr_x);
    add("y_strain_rate", d.sr_y);
    if (t3) add("z_strain_rate", d.sr_z);
    add("strain_rate_mag", d.sr_mag);
  }
  if (g.lambda2) add("lambda_2", d.lambda2);
  // The gradients of the scalar and the potential, in the names of the coordinates.
  const auto add_gradient = [&](const char* f, const std::vector<double>& ddx1, const std::vector<double>& ddx2,
                                const std::vector<double>& ddx3) {
    // For f = s the names are ds/dx, ds/dy, ds/dz, and in cylindrical runs ds/dz, ds/dr,
    // ds/d(theta).
    const std::string p = std::string("d") + f + "/d";
    add(p + (axi ? "z" : "x"), ddx1);
    add(p + (axi ? "r" : "y"), ddx2);
    if (t3) add(p + (axi ? "(theta)" : "z"), ddx3);
  };
  // The scalar, like the potential further down, depends on the run's switch and not on the
  // selection; just its gradients wait for ddx.
  if (sw.isScalar) {
    add("scalar", d.s);
    if (g.ddx) add_gradient("s", d.dsdx, d.dsdy, d.dsdz);
  }
  if (g.dissip) add("dissip_vel", d.dissip_vel);
  if (sw.isMHD) {
    add("elecpotfld", d.e);
    if (g.ddx) add_gradient("e", d.dedx, d.dedy, d.dedz);
    if (g.j) {
      add(axi ? "J_z" : "J_x", d.jx);
      add(axi ? "J_r" : "J_y", d.jy);
      add(axi ? "J_theta" : "J_z", d.jz);
      if (g.strfn) add("J_strfn", d.j_strfn);
      if (g.strfn2) add("J_eddy_strfn", d.j_eddy_strfn);
    }
    if (g.dissip) add("dissip_J", d.dissip_j);
  }
  if (g.user) add("user_specified", d.user);
  if (g.strfn) add("strfn", d.strfn);
  if (g.strfn2) add("eddy_strfn", d.eddy_strfn);
  if (g.pertKE)
    for (const pert_ke_column& k : pert_ke_columns(d.ke)) add(k.name, *k.values);
  if (g.APE) add("Base_flow_APE_density", d.ape_density);
  if (g.err) {
    add("err_u", d.err_u);
    add("err_v", d.err_v);
    if (t3) add("err_w", d.err_w);
    if (sw.isScalar) add("err_s", d.err_s);
  }
  if (g.eta) add("Kolmogorov_scale", d.kolmogorov);
  return c;
}

namespace {

// Repeats the conditions of tec_catalogue as words for the console, so a group added there needs
// its word here as well.
std::string included_line(const tec_groups& g) {
  const model_switches_t& sw = model_switches;
  std::string s = "       Included variables: ";
  const auto key = [&s](bool on, const char* word) {
    if (on) s += std::string(" ") + word;
  };
  key(g.vel, "vel");
  key(g.p, "p");
  key(g.vort, "vort");
  key(g.ddx, "ddx");
  key(g.sr, "sr");
  key(g.lambda2, "lambda2");
  key(sw.isScalar, "scalar");
  key(g.dissip, "dissip_vel");
  key(sw.isMHD, "elecpotfld");
  key(sw.isMHD && g.j, "J");
  key(sw.isMHD && g.j && g.strfn, "J_streamfunction");
  key(sw.isMHD && g.j && g.strfn2, "J_eddy_streamfunction");
  key(sw.isMHD && g.dissip, "dissip_J");
  key(g.user, "user-specified");
  key(g.strfn, "streamfunction");
  key(g.strfn2, "eddy_streamfunction");
  key(g.pertKE, "pertKE");
  key(g.APE, "APE");
  key(g.err, "err");
  key(g.eta, "eta");
  return s;
}

// The 27 variables of the user expression, in the order the writer fills them.
constexpr std::string_view USER_EXPRESSION_VARIABLES =
    "t x y z p rkv sr u v w s e dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz dsdx dsdy dsdz dedx dedy dedz";

std::string numbered_name(std::int32_t k, const std::string& name) {
  std::vector<std::int32_t>& counter = tec_out_state.seq_counter;
  // Covers all the fields as well as k, so the index below is in range even when k is the largest.
  const std::size_t want = uz(std::max(pert_settings.Npert_fields, k) + 1);
  // A field declared after the first numbered call starts its own series at 1.
  if (counter.size() < want) counter.resize(want, 1);
  std::string number(1, '_');
  number += INT_TO_STR_LEADING_ZEROS(4, counter[uz(k)]);
  std::string numbered = ADD_STRING_BEFORE_EXTENSION(name, number);
  if (numbered.size() > 255) numbered.resize(255);
  // Counted as soon as the name is made, before the file is opened: a file that then fails still
  // uses up its number.
  ++counter[uz(k)];
  return numbered;
}

}  // namespace

// Returns the id of the compiled function; the caller owns it until tec_user_expression has
// evaluated and released it.
std::int32_t COMPILE_PLOT_EXPRESSION(std::string_view expression, std::string_view variables) {
  std::string text = trim(expression);
  // A blank expression still has to compile, and as 0.0 it plots zeros.
  if (text.empty()) text = "0.0";
  const usrvar_table_t& uv = usrvar_table;
  // From the last variable to the first, so that a value may refer to variables defined before it:
  // with a = 2 and then b = a + 1, the text b first brings in a, which the next pass replaces. The
  // other direction would leave a in the text.
  for (std::size_t i = uz(uv.Nusrvar); i >= 1; --i)
    text = INSERT_INTO_FUNCTION_STRING(trim(uv.usrvar_name[i - 1]), trim(uv.usrvar_value[i - 1]), text);
  text = trim(text);
  std::int32_t fn_id = 0;
  std::string error;
  S_CREATEFN(text, variables, fn_id, &error);
  tally_refusals(fn_id, text);
  if (process_info.rank == 0) say("       Parsed function " + in_quotes(text) + " for plotting.");
  return fn_id;
}

// Writes field k, 0 being the base flow. True means the file was committed or that another process
// holds the field; false follows a refusal or a file that could not be opened or committed.
bool TEC_BIN(std::int32_t k, std::string_view file_name, bool numbered, bool with_ape, bool with_energy_terms,
             std::string_view user_expression, const tec_var_selection& vars, double rotation_deg) {
  const mesh_data_t& md = mesh_data;
  const std::int32_t nfields = pert_settings.Npert_fields;
  const bool root = process_info.rank == 0;
  if (k > nfields) {
    // All processes refuse and count the refusal, but one prints it.
    if (root) {
      say("     Error! Requested perturbation field number for Tecplot output (" + fmt_i(k) + ")");
      say("            is greater than number of active fields (" + fmt_i(nfields) + ").");
      say("            No Tecplot file created.");
    }
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  if (k < 0) {
    if (root) {
      say("     Error! Requested perturbation field number for Tecplot output (" + fmt_i(k) + ")");
      say("            is invalid. It must be between 0 and " + fmt_i(nfields) + ").");
      say("            No Tecplot file created.");
    }
    COMMAND_NOT_CARRIED_OUT(not_carried_out::refused);
    return false;
  }
  // Another process holds the field and writes it.
  if (k < field_distribution.first_field || k > field_distribution.last_field) return true;
  const bool three = md.Ndimension == 3;
  const std::int32_t corners = three ? 8 : 4;
  const std::int64_t ncells = md.Nelem * static_cast<std::int64_t>(std::pow(md.Nqdpts - 1, md.Ndimension));
  if (!tec_mesh_writable(md.Nelemental, ncells, corners)) return false;

  say("     Creating Tecplot data file:");
  // Comes after the checks above, so a refused call does not use up a sequence number.
  std::string name = numbered ? numbered_name(k, std::string(file_name)) : trim(file_name);

  const tec_groups g = tec_select_groups(k, with_ape, with_energy_terms, vars);
  const std::int32_t fn_id = g.user ? COMPILE_PLOT_EXPRESSION(user_expression, USER_EXPRESSION_VARIABLES) : 0;

  tec_field_data d;
  d.k = k;
  // Must come first: it sets pert, m and complex_mode and fills the field arrays on which the
  // derived quantities rest.
  tec_gather_field(g, d);
  tec_current_density(g, d);
  tec_derived_quantities(g, d);
  if (g.user) tec_user_expression(fn_id, d);
  tec_velocity_streamfunctions(g, d);
  tec_pert_ke_terms(g, d);
  tec_ape_density(g, d);
  if (g.err && md.Ndimension == 2) tec_error_indicators(tec_out_state.err_ind_method, d);

  // The written coordinates, turned clockwise; nothing else is rotated.
  const auto n = uz(md.Nelemental);
  // Copies, because the rotation below must not touch the mesh itself.
  std::vector<double> x(geometry.node_x.begin(), geometry.node_x.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> y(geometry.node_y.begin(), geometry.node_y.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> z;
  if (three) z.assign(geometry.node_z.begin(), geometry.node_z.begin() + static_cast<std::ptrdiff_t>(n));
  if (rotation_deg != 0.0) {
    const double th = rotation_deg * 0.017453292519943295;
    const double c = std::cos(th), s = std::sin(th);
    for (std::size_t i = 0; i < n; ++i) {
      // Both new coordinates need both old ones, so these are saved first. At 90 degrees the point
      // (1, 0) goes to (0, -1).
      const double xi = x[i], yi = y[i];
      x[i] = xi * c + yi * s;
      y[i] = -xi * s + yi * c;
    }
  }

  // The columns point into d, x, y and z, which therefore stay unchanged until the last zone is
  // written.
  const std::vector<tec_column> columns = tec_catalogue(g, d, x, y, z);
  const std::vector<std::int32_t> cells = tec_element_cells();
  // Boundary zones go only into unnumbered files of two-dimensional meshes.
  const std::vector<boundary_zone> bzones = (!numbered && !three) ? boundary_zones() : std::vector<boundary_zone>{};

  tec_writer w;
  if (!TEC_OPEN_WITH_FALLBACK(w, name, 1023)) return false;
  say("     Writing Tecplot flow field data to file " + in_quotes(name) + "...");
  say(included_line(g));

  std::vector<std::string> names;
  for (const tec_column& c : columns) names.push_back(c.name);
  const auto nvar = static_cast<std::int32_t>(names.size());
  std::vector<tec_zone_header> zones;
  zones.push_back({"Data", three ? 5 : 3, md.Nelemental, ncells});
  const std::int32_t N = md.Nqdpts;
  for (const boundary_zone& bz : bzones) {
    // The division is exact, as N nodes are stored per side: 10 sides with N = 5 make 50 nodes and
    // 40 segments.
    const auto nsides = static_cast<std::int64_t>(bz.nodes.size()) / N;
    zones.push_back({"Bndry " + fmt_i(bz.id), 1, nsides * N, nsides * (N - 1)});
  }
  tec_put_header(w, (g.three_d_out || three) ? "Trelk 3D flow field data" : "Trelk 2D flow field data", names, zones);

  std::vector<float> scratch;
  tec_put_zone_data_start(w, nvar);
  for (const tec_column& c : columns) {
    // An array that was not filled still takes its full place in the file; leaving it out would
    // shift all the columns after it.
    if (c.values->size() >= n)
      tec_put_r4(w, std::span<const double>(c.values->data(), n), scratch);
    else
      put_zeros(w, md.Nelemental, scratch);
  }
  tec_put_i4(w, cells);

  for (const boundary_zone& bz : bzones) {
    const std::size_t np = bz.nodes.size();
    tec_put_zone_data_start(w, nvar);
    std::vector<float> xy(np);
    // Relies on tec_catalogue listing X and Y first. The rotated copies are used, so the
    // boundaries lie on the edges of the main zone.
    for (const std::vector<double>* coord : {&x, &y}) {
      for (std::size_t q = 0; q < np; ++q) xy[q] = static_cast<float>((*coord)[uz(bz.nodes[q])]);
      tec_put_r4(w, xy);
    }
    // The remaining columns, Z included, as one run of zeros: 50 nodes and 8 variables need 300.
    // Field values are found in the main zone alone.
    put_zeros(w, static_cast<std::int64_t>(np) * (nvar - 2), scratch);
    tec_put_i4(w, boundary_segments(static_cast<std::int64_t>(np) / N, N));
  }
  return tec_finish(w);
}

}  // namespace trelk
