// Tecplot output: binary data files in the "#!TDV102" layout of the mesh and of one flow
// field with a catalogue of derived quantities, and the record writer and element-node
// conversions that every Tecplot writer of the program shares.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "command/command_line.hpp"

namespace trelk {

// Positions of the variable selection (the keywords of the commands' variable lists).
enum tec_var : int {
  TEC_VEL = 0,    // vel
  TEC_P,          // p
  TEC_VORT,       // vort
  TEC_DDX,        // ddx
  TEC_SR,         // sr
  TEC_LAMBDA2,    // lambda2
  TEC_USER,       // the user expression (-u)
  TEC_STRFN,      // strfn, psi
  TEC_STRFN2,     // strfn2, psi2
  TEC_ERR,        // err, err1, err2, err3
  TEC_ETA,        // eta
  TEC_J,          // j
  TEC_DISSIP,     // dissip
  TEC_NVARS_SEL
};
using tec_var_selection = std::array<bool, TEC_NVARS_SEL>;
// vel, p and vort: what the commands start from and the analysis drivers pass.
constexpr tec_var_selection TEC_DEFAULT_VARS = {true, true, true, false, false, false, false,
                                                false, false, false, false, false, false};

// State of the field output that lasts for the run.
struct tec_out_state_t {
  // 1, 2 or 3 chooses the error indicator written under "err"; set by err1..err3 of any
  // variable list and never reset (0: no indicator).
  std::int32_t err_ind_method = 0;
  // Next number of the numbered files of field k at k; created by the first numbered call.
  std::vector<std::int32_t> seq_counter;
};
extern tec_out_state_t tec_out_state;

// One Tecplot file of field k (0 the base flow) with the variables of the selection. The
// name is numbered "_0001", "_0002", ... per field when numbered is set (such files have no
// boundary zones). with_ape and with_energy_terms ask for the available potential energy
// density and the perturbation kinetic-energy terms. The user expression is used when
// vars[TEC_USER] is set; X and Y are turned clockwise by rotation_deg degrees. Refusals,
// files that cannot be created and failed writes are reported, and give false; the run goes on.
bool TEC_BIN(std::int32_t k, std::string_view file_name, bool numbered, bool with_ape, bool with_energy_terms,
             std::string_view user_expression, const tec_var_selection& vars, double rotation_deg);

// The mesh alone: X, Y, [Z,] Jacobian at every elemental node (root process only).
void TEC_MESH(std::string_view file_name);

// The user's plotting expression, its named variables substituted ("0.0" when empty), compiled
// over the given variable list and announced; the function id it returns.
std::int32_t COMPILE_PLOT_EXPRESSION(std::string_view expression, std::string_view variables);

// The particles as points: one ordered zone of n_ptcls points with X, Y, [Z,] ptcl_ID in
// single precision. With sequenced the name takes "_NNNN" from ptcl_tecp_seq, which goes up
// by one. "track tecp" reaches it as TEC_PTCLS.
void TEC_PARTICLE_POINTS(const std::string& filename, bool sequenced);

// A variable list of the tecp and tecpresid commands from token `first` on: every group off
// except the user expression, then the groups named up to the next token that begins with
// "-". The keywords err1..err3 set err_method (the caller stores it as the error-indicator
// method once the command goes ahead). Without with_strfn2 (tecpresid) no keyword selects
// the second streamfunction: "strfn2" and "psi2" select the first. Returns the first token
// after the list.
std::int32_t read_tec_variable_list(const command_line_t& cl, std::int32_t first, tec_var_selection& vars,
                                    std::int32_t& err_method, bool with_strfn2 = true);

// The options of one tecp line. Both writers take "-f", "-s", "-u" and "-v"; the field writer
// "-b", "-e", "-r" and "-k"; the writer of a Fourier run "-n" (planes, or "-nozero"), "-m" and
// "-c" ("-cartesian", "-cylindrical", read in cylindrical runs only). The field writer reads
// the values of "-n" and "-m" too and does not use them.
struct tecp_options {
  std::string file_name;                      // "-f": as typed, cut to 80 characters
  bool numbered = false;                      // "-s"
  std::string user_expression;                // "-u": lower-cased, cut to 1024 characters
  tec_var_selection vars = TEC_DEFAULT_VARS;  // "-v", "-u"
  std::int32_t err_method = 0;                // err1..err3 of "-v"
  bool with_ape = false;                      // "-b"
  bool with_energy_terms = false;             // "-e"
  double rotation = 0.0;                      // "-r": degrees, clockwise
  std::int32_t k = 0;                         // "-k": the field number
  std::int32_t n_planes = 0;                  // "-n"
  bool keep_zero_mode = true;                 // "-nozero"
  std::int32_t mode_select = -1;              // "-m"
  bool cylindrical_velocity = true;           // "-cartesian", "-cylindrical"
};
// Reads the options of the field writer, or with fourier those of a Fourier run, from token 2
// on into o, whose fields keep the caller's values until an option sets them. A value that is
// missing or does not evaluate refuses the command: the helpers say why and false is returned,
// before anything else is printed. Otherwise the evaluation lines of the values follow.
bool read_tecp_options(const command_line_t& cl, bool fourier, tecp_options& o);

// The residual of the base flow over the last step, written by TEC_BIN as field 0: level 0 of
// u, v, w and s minus level 1, zero pressure and potential. The flow vectors are put back
// afterwards, whatever the writer met.
void TECP_RESIDUALS(std::string_view file_name, const tec_var_selection& vars, std::string_view user_expression);

// The magnitudes of the terms of the momentum, continuity and scalar equations at every node
// of a two-dimensional Cartesian flow: the Tecplot file <prefix>tecp.plt with coincident
// nodes merged, and one row of their maxima appended to <prefix>maxvals.dat.
void CALCULATE_TERMS(std::string_view prefix);

// The lambda-2 vortex criterion of the velocity gradient a_ij = du_i/dx_j (row order): the
// middle eigenvalue of S^2 + W^2; 0 after a failed eigen-solution.
double GET_LAMBDA2(double a11, double a12, double a13, double a21, double a22, double a23, double a31, double a32,
                   double a33);

// Element-node conversions for writers that lay out their own nodes. TEC_VEC_INTERP puts one
// elemental variable into tensor order: entry (e-1)*n_side^2*n_depth + (i-1)*n_side*n_depth +
// (j-1)*n_depth + k (one-based) holds tensor node (i, j, k) of element e, in single precision.
void TEC_VEC_INTERP(std::span<const double> values, std::span<float> out, std::int32_t n_side, std::int32_t n_depth);
// values becomes values(index(1)), ..., values(index(n)) (one-based positions); n <= 0 empties.
void REALLOC_TEC_POINTER_REAL32(std::int32_t n, std::vector<float>& values, std::span<const std::int32_t> index);

// The record writer of "#!TDV102" files: little-endian 4-byte integers and reals, texts as
// one integer per character followed by 0.
struct tec_zone_header {
  std::string name;
  std::int32_t zone_type = 3;  // 0 ordered points, 1 line segments, 3 quadrilaterals, 5 bricks
  std::int64_t nodes = 0;      // an ordered zone: IMax (JMax = KMax = 1)
  std::int64_t cells = 0;
};
struct tec_writer {
  atomic_file file;  // written whole: a failed or killed write leaves the earlier file
  std::string name;
};

// The openings of the lines of the "ioerr_" fallback (each followed by the quoted name), and
// the line of the failure; those of the field and mesh files unless a writer has its own.
struct tec_fallback_texts {
  std::string_view cannot_replace = "  Warning: File ";
  std::string_view attempting = "           Attempting to use filename ";
  std::string_view failed = "           File write failed!";
};

// Opening with the "ioerr_" fallback: opens w on name, or, when that cannot be created, on the
// name with "ioerr_" before its last path component, printing the warning lines; names longer
// than max_len are cut. A name in a missing folder (or one whose folder part is a file) is
// refused with a warning naming the folder, and no fallback is tried. False (after the failure
// line) when no file can be created; name then holds the last name tried.
bool TEC_OPEN_WITH_FALLBACK(tec_writer& w, std::string& name, std::size_t max_len,
                            const tec_fallback_texts& texts = {});
// The version text, byte-order word, title, count and names, and the zone headers with the
// end-of-header marker.
void tec_put_header(tec_writer& w, std::string_view title, std::span<const std::string> names,
                    std::span<const tec_zone_header> zones);
// The opening of a zone's data section: marker, one single-precision format per variable,
// no variable sharing, no connectivity sharing.
void tec_put_zone_data_start(tec_writer& w, std::int32_t nvar);
void tec_put_i4(tec_writer& w, std::span<const std::int32_t> v);
void tec_put_r4(tec_writer& w, std::span<const float> v);
// Values rounded to single precision through the caller's scratch (resized when short).
void tec_put_r4(tec_writer& w, std::span<const double> v, std::vector<float>& scratch);
void tec_put_text(tec_writer& w, std::string_view text);
// Completes the file; a failed write or close is reported, and an earlier file stays.
bool tec_finish(tec_writer& w);

// Whether the mesh can be written: one is read and its counts fit the 4-byte integers of the
// file; otherwise prints why and gives false.
bool tec_mesh_writable(std::int64_t nodes, std::int64_t cells, std::int32_t corners);

// Connectivity of the sub-cells of every element: 4 corners per cell in two dimensions, 8 in
// three, node numbers counted from 1 in elemental order.
std::vector<std::int32_t> tec_element_cells();

}  // namespace trelk
