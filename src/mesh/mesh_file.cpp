#include "mesh/mesh_file.hpp"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/console.hpp"
#include "base/format.hpp"
#include "base/io.hpp"
#include "base/msg_passing.hpp"
#include "base/text_utils.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_adjacency.hpp"
#include "mesh/near_index.hpp"

namespace trelk {

namespace {

// Boundary ids index the condition tables, which hold an entry for every id up to the largest.
constexpr std::int32_t MAX_BOUNDARY_ID = 100000;

// Ends the run on a damaged line, showing it.
[[noreturn]] void bad_line(const std::string& what) {
  const input_reader_t& r = input_reader;
  std::string text = trim(r.line_text);
  if (text.size() > 120) text = text.substr(0, 117) + "...";
  say("     Critical stop!  " + what);
  say("       Line " + fmt_i(r.line_count[static_cast<std::size_t>(r.include_depth)]) + " of mesh file " + "\"" +
      trim(mesh_settings.mesh_file_name) + "\": " + text);
  KILL_TRELK();
}

[[noreturn]] void say_block_and_stop(std::initializer_list<const char*> lines) {
  for (const char* l : lines) say(l);
  KILL_TRELK();
}

// The five shape values of an element seen from starting position s: the lengths of its
// first side, its diagonal and its last side, and the cosines of the angles between them.
std::array<double, 5> shape_values(std::int32_t e, std::int32_t s) {
  const mesh_data_t& md = mesh_data;
  std::array<double, 2> P[4];
  for (std::int32_t q = 0; q < 4; ++q) {
    const std::int32_t v = elem_vtx_of(e, (s - 1 + q) % 4 + 1);
    P[q] = {md.vtx_x[static_cast<std::size_t>(v - 1)], md.vtx_y[static_cast<std::size_t>(v - 1)]};
  }
  const double ax = P[1][0] - P[0][0], ay = P[1][1] - P[0][1];
  const double bx = P[2][0] - P[0][0], by = P[2][1] - P[0][1];
  const double cx = P[3][0] - P[0][0], cy = P[3][1] - P[0][1];
  const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by), lc = std::sqrt(cx * cx + cy * cy);
  return {la, lb, lc, (ax * bx + ay * by) / (la * lb), (bx * cx + by * cy) / (lb * lc)};
}

// Brings every quadrilateral congruent with an earlier one (translation and rotation in the
// plane) to the starting vertex of the first such element, so both present the same local
// vertex order. The earlier elements are found through an index of their shape values.
void congruence_pass() {
  mesh_data_t& md = mesh_data;
  say("     Checking mesh elements for matches under rotation of defined starting vertices...");
  const std::int32_t nelem = md.Nelem;
  std::vector<std::array<double, 5>> values(static_cast<std::size_t>(nelem) * 4);
  for (std::int32_t e = 1; e <= nelem; ++e)
    for (std::int32_t s = 1; s <= 4; ++s) values[static_cast<std::size_t>((e - 1) * 4 + s - 1)] = shape_values(e, s);

  constexpr double tol = 1e-11;
  near_index ix;
  NEAR_INDEX_INIT(ix, 5, tol, static_cast<std::size_t>(nelem) * 4);
  std::int32_t matches = 0;
  for (std::int32_t e = 1; e <= nelem; ++e) {
    const std::array<double, 5>& mine = values[static_cast<std::size_t>((e - 1) * 4)];
    if (e >= 2) {
      // The least (element, position) of an earlier element whose values all agree.
      const std::int32_t best = NEAR_INDEX_LEAST(ix, mine, [&](std::int32_t c) {
        const std::array<double, 5>& other = values[static_cast<std::size_t>(c)];
        for (std::size_t d = 0; d < 5; ++d)
          if (!(std::fabs(other[d] - mine[d]) < tol)) return false;
        return true;
      });
      if (best >= 0) {
        ++matches;
        const std::int32_t s = best % 4 + 1;
        if (s > 1) {
          std::array<std::int32_t, 4> v{}, b{};
          for (std::int32_t i = 1; i <= 4; ++i) {
            v[static_cast<std::size_t>(i - 1)] = elem_vtx_of(e, i);
            b[static_cast<std::size_t>(i - 1)] = elem_bnd_of(e, i);
          }
          for (std::int32_t i = 1; i <= 4; ++i) {
            const std::size_t from = static_cast<std::size_t>(((i - s) % 4 + 4) % 4);
            elem_vtx_of(e, i) = v[from];
            elem_bnd_of(e, i) = b[from];
          }
          md.elem_rotation[static_cast<std::size_t>(e - 1)] = s;
        }
      }
    }
    for (std::int32_t s = 1; s <= 4; ++s)
      NEAR_INDEX_ADD(ix, values[static_cast<std::size_t>((e - 1) * 4 + s - 1)], (e - 1) * 4 + s - 1);
  }
  if (matches >= 1)
    say("       " + fmt_i(matches) + " matches identified.");
  else
    say("       No matches identified.");
}

}  // namespace

void READ_MESH_FILE() {
  mesh_data_t& md = mesh_data;
  const mesh_settings_t& ms = mesh_settings;
  const std::string name = trim(ms.mesh_file_name);
  say("   Processing mesh file \"" + name + "\"...");
  const std::unique_ptr<std::ifstream> file = OPEN_INPUT_FILE(name);
  if (file == nullptr) {
    say("     ***** ERROR! Mesh file \"" + name + "\" could not be opened. *****");
    KILL_TRELK();
  }
  std::istream& in = *file;
  // No count may claim more lines than the file could hold: a vertex line takes at least 6
  // characters, an element line at least 20.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(name, ec);
  const double room = ec ? 1e18 : static_cast<double>(size) + 1.0;
  READER_NEW_FILE(name);

  // Vertices.
  if (VMPI_READ_LINE(in)) say_block_and_stop({"     Critical stop!  Mismatch in number of nodes in mesh file!"});
  std::int32_t nvert = 0;
  VMPI_READI(nvert);
  say("     Number of mesh vertices = " + fmt_i(nvert));
  if (nvert < 1) bad_line("The number of mesh vertices must be at least 1.");
  if (static_cast<double>(nvert) * 6.0 > room) say_block_and_stop({"     Critical stop!  Mismatch in number of nodes in mesh file!"});
  md.Nvert = nvert;
  md.vtx_x.assign(static_cast<std::size_t>(nvert), 0.0);
  md.vtx_y.assign(static_cast<std::size_t>(nvert), 0.0);
  md.vtx_z.assign(static_cast<std::size_t>(nvert), 0.0);
  std::vector<char> named(static_cast<std::size_t>(nvert), 0);
  for (std::int32_t i = 1; i <= nvert; ++i) {
    if (VMPI_READ_LINE(in)) say_block_and_stop({"     Critical stop!  Mismatch in number of nodes in mesh file!"});
    const std::int32_t items = input_reader.Nitems;
    if (items != 3 && items != 4)
      bad_line("A vertex line must hold x y n or x y z n (" + fmt_i(items) + " items found).");
    double x = 0.0, y = 0.0, z = 0.0;
    std::int32_t n = 0;
    VMPI_READF(x);
    VMPI_READF(y);
    if (items == 4) VMPI_READF(z);
    VMPI_READI(n);
    if (n < 1 || n > nvert) bad_line("Vertex number " + fmt_i(n) + " is outside 1.." + fmt_i(nvert) + ".");
    if (named[static_cast<std::size_t>(n - 1)]) bad_line("Vertex number " + fmt_i(n) + " is given twice.");
    named[static_cast<std::size_t>(n - 1)] = 1;
    md.vtx_x[static_cast<std::size_t>(n - 1)] = x;
    md.vtx_y[static_cast<std::size_t>(n - 1)] = y;
    md.vtx_z[static_cast<std::size_t>(n - 1)] = z;
  }
  for (const char m : named)
    if (!m) say_block_and_stop({"     Critical stop!  Mismatch between stated and actual number of nodes in mesh file!"});
  for (std::size_t v = 0; v < static_cast<std::size_t>(nvert); ++v) {
    md.vtx_x[v] += ms.mesh_shift_xyz[0];
    md.vtx_y[v] += ms.mesh_shift_xyz[1];
    md.vtx_z[v] += ms.mesh_shift_xyz[2];
  }

  // Elements: the first element line decides the kind of mesh.
  if (VMPI_READ_LINE(in)) say_block_and_stop({"     Critical stop!  Mismatch in number of elements in mesh file!"});
  std::int32_t nelem = 0;
  VMPI_READI(nelem);
  say("     Number of mesh elements = " + fmt_i(nelem));
  if (nelem < 1) bad_line("The mesh must hold at least one element.");
  if (static_cast<double>(nelem) * 20.0 > room)
    say_block_and_stop({"     Critical stop!  Mismatch in number of elements in mesh file!"});
  const bool ended = VMPI_READ_LINE(in);
  const std::int32_t first_items = ended ? -1 : input_reader.Nitems;
  if (first_items == 8)
    say_block_and_stop({"     *****", "     ***** ERROR!  Mesh file appears to contain tridiagonal elements:",
                        "     *****         In 2D, only quadrilateral elements are currently supported.",
                        "     *****         Trelk terminating...", "     *****"});
  if (first_items == 16) {
    md.Ndimension = 3;
    say("     Mesh file contains 3D hexahedral elements.");
  } else if (first_items == 10) {
    md.Ndimension = 2;
    say("     Mesh file contains 2D quadrilateral elements.");
  } else {
    say_block_and_stop({"     *****", "     ***** ERROR!  Incorrect number of entries in an element definition in mesh file.",
                        "     *****         Trelk terminating...", "     *****"});
  }
  md.Nvtx_elem = md.Ndimension == 3 ? 8 : 4;
  md.Nbnd_elem = md.Ndimension == 3 ? 6 : 4;
  md.Nelem = nelem;
  md.elem_vtx.assign(static_cast<std::size_t>(nelem) * static_cast<std::size_t>(md.Nvtx_elem), 0);
  md.elem_bnd.assign(static_cast<std::size_t>(nelem) * static_cast<std::size_t>(md.Nbnd_elem), 0);
  md.elem_file_number.assign(static_cast<std::size_t>(nelem), 0);
  md.elem_rotation.assign(static_cast<std::size_t>(nelem), 1);
  std::vector<char> given(static_cast<std::size_t>(nelem), 0);
  for (std::int32_t i = 1; i <= nelem; ++i) {
    if (i >= 2 && VMPI_READ_LINE(in)) say_block_and_stop({"     Critical stop!  Mismatch in number of elements in mesh file!"});
    if (input_reader.Nitems != first_items)
      bad_line("Every element line must hold " + fmt_i(first_items) + " items, as the first one does (" +
               fmt_i(input_reader.Nitems) + " found).");
    std::int32_t k = 0;
    VMPI_READI(k);
    if (k < 1 || k > nelem) bad_line("Element number " + fmt_i(k) + " is outside 1.." + fmt_i(nelem) + ".");
    if (given[static_cast<std::size_t>(k - 1)]) bad_line("Element number " + fmt_i(k) + " is given twice.");
    given[static_cast<std::size_t>(k - 1)] = 1;
    md.elem_file_number[static_cast<std::size_t>(k - 1)] = k;
    for (std::int32_t c = 1; c <= md.Nvtx_elem; ++c) {
      std::int32_t v = 0;
      VMPI_READI(v);
      if (v < 1 || v > nvert) bad_line("Vertex number " + fmt_i(v) + " of element " + fmt_i(k) + " is outside 1.." + fmt_i(nvert) + ".");
      elem_vtx_of(k, c) = v;
    }
    for (std::int32_t s = 1; s <= md.Nbnd_elem; ++s) {
      std::int32_t b = 0;
      VMPI_READI(b);
      if (b < 0) bad_line("Boundary id " + fmt_i(b) + " of element " + fmt_i(k) + " is negative.");
      if (b > MAX_BOUNDARY_ID)
        bad_line("Boundary id " + fmt_i(b) + " of element " + fmt_i(k) + " is above " + fmt_i(MAX_BOUNDARY_ID) +
                 ", the largest boundary id accepted.");
      elem_bnd_of(k, s) = b;
      md.Nbid = std::max(md.Nbid, b);
    }
  }
  file->close();

  // Rotating only the bottom face of a hexahedron would twist it, so only quadrilateral
  // meshes take part in the congruence pass.
  if (md.Ndimension == 2) congruence_pass();

  MESH_VTX_BANDWIDTH();
  MESH_ELEM_BANDWIDTH();
}

}  // namespace trelk
