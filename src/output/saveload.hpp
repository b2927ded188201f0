// Restart files: the "#!TRELK002" writer and its two-pass reader, the placing of loaded
// records into the base flow or a perturbation field (reinterpolated onto another degree or
// another mesh where needed), and the Semtex ASCII dump.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "mesh/numbering.hpp"
#include "state/loaded_fields.hpp"

namespace trelk {

// Sequence numbers of numbered restart files, field k at index k: the number the next
// numbered file of that field receives. Made at the first numbered save for fields
// 0..Npert_fields, all 1; a field declared later gets its own entry, starting at 1.
extern std::vector<std::int32_t> save_counter;

// Writers. k = 0 the base flow, 1..Npert_fields a perturbation field; a larger k writes the
// last field, a negative one writes nothing. numbered puts "_0001", "_0002", ... before the
// extension; with_coords adds the node coordinates, for loading onto another mesh. The file
// is written whole or not at all (see atomic_file), so a failure leaves any earlier file of
// that name as it was; a device or fifo is written into.
// TRY_ forms print the error and return false; the others end the run on a failure.
bool TRY_SAVE_NEW(std::string_view name, bool numbered, std::int32_t k, bool with_coords);
void SAVE_NEW(std::string_view name, bool numbered, std::int32_t k, bool with_coords);
// The current velocity and pressure of field k (as above) as a Semtex ASCII field file (its
// ten header lines, then one 100-character line per element node in Semtex's order), into
// name with "_semtex_ascii" before its extension; quadrilateral meshes only.
bool TRY_SAVE_SEMTEX_ASCII(std::string_view name, std::int32_t k);
void SAVE_SEMTEX_ASCII(std::string_view name, std::int32_t k);
// The writers' messages for a file that cannot be created or written.
void say_save_open_error(const std::string& name);
void say_save_write_error(const atomic_file& a);

// Reader. field < 0 or 0: the base flow; 1..Npert_fields that perturbation field. Loaded
// values are multiplied by scale and replace the target's (replace) or are added to them.
// use_mesh: node coordinates in the file place the data onto the current mesh by position
// (a different element count is then allowed). A base-flow replace also takes t and dt
// from the file; a dt that differs from the run's clears solution_initialized. Every record
// is checked before anything changes: on a failure TRY_LOAD_NEW prints why, sets status
// (0, or -1 .. -7 by the kind of fault) and returns false with the run's state as it was;
// LOAD_NEW ends the run instead.
bool TRY_LOAD_NEW(std::string_view filename, std::int32_t field, double scale, bool replace, bool use_mesh,
                  std::int32_t& status);
// Whether the head of a restart file fits the current mesh: the file opens, carries the magic
// and an element count equal to the mesh's. Otherwise prints why and gives false; nothing
// changes either way, so a command can refuse a mistyped or foreign file before it starts.
bool RESTART_FILE_FITS_MESH(std::string_view filename);
void LOAD_NEW(std::string_view filename, std::int32_t field, double scale, bool replace, bool use_mesh,
              std::int32_t& status);

// The field records of one load in file order. parts = 1: real values (VarType 0 or 1);
// parts = 2: complex values (VarType 2), each as a (real, imaginary) pair. Record j holds its
// n[j] values times the scale, n[j] * parts doubles from values[offset[j]]; the records lie
// one after another, so the store is never larger than the file.
struct restart_records {
  std::int32_t parts = 1;
  std::vector<std::int32_t> WhichVar, VarType, level, mode;
  std::vector<std::int64_t> n, offset;
  std::vector<double> values;
  std::size_t count() const { return WhichVar.size(); }
  const double* column(std::size_t j) const { return values.data() + offset[j]; }
};

// Puts loaded, checked records into the base flow (field < 0: column 0) or perturbation field
// column, as add_factor * old + loaded (0 replaces, 1 adds). reinterp_mode 0: the records
// hold the current discretisation; 1: the same elements with N_saved nodes per edge;
// 2: another mesh of Nelem_saved elements whose node coordinates are x/y/z_saved.
void PLACE_RESTART_RECORDS(std::int32_t column, std::int32_t field, double add_factor, std::int32_t reinterp_mode,
                           std::int32_t Nelem_saved, std::int32_t N_saved, std::span<const double> x_saved,
                           std::span<const double> y_saved, std::span<const double> z_saved,
                           restart_records& real_records, restart_records& cplx_records);

// An elemental vector of nelem elements of N_saved nodes per edge re-evaluated at the N
// current nodes per edge of the same elements (map and pts of the current degree).
void REINTERPOLATE_EL_VECT(std::span<const double> vin, std::span<double> vout, const tensor_node_map& map,
                           std::span<const double> pts, std::int32_t nelem, std::int32_t ndim, std::int32_t N_saved,
                           std::int32_t N, std::int32_t npe);

// An elemental vector of a saved mesh (Nelem_saved elements of N_saved nodes per edge, node
// coordinates x/y/z_saved) at the nodes node_x/y/z of the current mesh (Nelem elements of
// npe nodes): each node is located in the saved mesh, whose elements are taken as the
// polynomials through their saved node coordinates, and the saved element's polynomial is
// evaluated there. A node that no saved element contains takes the value of the nearest
// saved node; their number is reported.
void REINTERP_PHYS_VECT(std::int32_t ndim, std::span<const double> x_saved, std::span<const double> y_saved,
                        std::span<const double> z_saved, std::span<const double> node_x,
                        std::span<const double> node_y, std::span<const double> node_z, std::span<const double> vin,
                        std::span<double> vout, std::int32_t Nelem_saved, std::int32_t Nelem, std::int32_t N_saved,
                        std::int32_t npe);

}  // namespace trelk
