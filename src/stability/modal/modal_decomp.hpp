// Proper orthogonal and dynamic mode decompositions of the running base flow: the option
// record of the pod and dmd commands, the acquisition of snapshots with its two files, and the
// stages of both decompositions, each taking the singular triplets (U, sigma, VT) with their
// leading dimensions so that the in-core and the out-of-core routines share them.
#pragma once
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"
#include "output/tec_out.hpp"

namespace trelk {

// The settings of one pod or dmd command (the defaults are those of "dmd" without options).
struct args_t {
  std::string user_fn;                     // extra variable of the mode Tecplot files (-u)
  std::string prefix = "dmd_";             // of every output file name (-prefix)
  tec_var_selection tec_vars = TEC_DEFAULT_VARS;  // derived variables of the mode files (-vars)
  double frame_dt = 0.0;                   // nsteps * dt
  std::int32_t nsteps = 1000;              // time steps between two frames (-Nsteps)
  std::int32_t nframes = 100;              // snapshots to acquire (-Nframes)
  std::int32_t nev = 99;                   // leading modes displayed and written (-Nev)
  std::int32_t reduced_rank = 99;          // rank of the truncated SVD (-rank)
  std::int32_t svd_method = 0;             // back-end: 0 automatic, 1 RSVD ... 6 STDSVD (-svd)
  std::int32_t oversample = 0;             // of the randomised SVD (-pp)
  std::int32_t power_iters = 0;            // of the randomised SVD (-qq)
  std::int32_t blocksize_mb = 128;         // blocks of the out-of-core version (-blocksize)
  std::int32_t mode = 0;                   // 0 DMD, 1 POD
  bool save_modes = false, tecp_modes = false, debug = false, ooc = false, rescale = false;
};
extern args_t args;

// What the acquisition knows between its calls: the names of its two files, the snapshot the
// current call stores, and the count and time of the last snapshot the restart file recorded
// (from which the times of the stored snapshots follow).
struct modal_acquisition_t {
  std::string label = "DMD";  // "DMD" or "POD"
  std::string restart_file_name, data_file_name;
  std::int32_t snapshot_index = 1;
  std::int32_t stored_count = 0;
  double stored_time = 0.0;
  std::uint64_t stored_crc = 0;     // CRC-64 of the stored_count snapshots of the snapshot file
  std::int64_t restart_bytes = 0;   // the restart file's data, as taken up or last written
  bool output_failed = false;  // a result file of the decomposition could not be written
};
extern modal_acquisition_t modal_acquisition;

// The blocks of a snapshot vector: u, v, then w when the third component is present, then s
// with the scalar; their lengths and their sum m.
struct snapshot_layout {
  std::vector<std::vector<double>*> blocks;  // the vectors of the blocks at one level, in order
  std::int64_t m = 0;
};
// The blocks of time level `level` of the base flow.
snapshot_layout SNAPSHOT_BLOCKS(std::int32_t level = 0);

// The acquisition stage that opens every call of the decomposition routines: resumes from the
// restart file, stores the current flow as snapshot snapshot_index, and rewrites the restart
// file. True when every snapshot is stored and the decomposition is due in this call. A
// restart file it refuses (unreadable, short, of another length, holding values that are not
// finite) and a snapshot or restart file it cannot write stop the analysis. A restart file
// or stored snapshot changed since it was written (its checksum, or the CRC of the snapshots
// the restart file keeps, differs) is found when the acquisition is taken up, before anything
// is used: the acquisition then starts afresh.
bool ACQUIRE_SNAPSHOT(bool& first_entry, const args_t& a);

// Reads snapshots first .. first + count - 1 (from 1) of the open snapshot file into the
// columns of X (leading dimension ldx >= m), with the progress bar when show is set; the
// seconds spent reading are added to load_time. A file that ends early, a failed read or a
// value that is not finite stops the analysis with a message naming the file and snapshot.
void READ_SNAPSHOTS(std::FILE* f, std::int64_t m, std::int64_t first, std::int64_t count, std::span<double> X,
                    std::int64_t ldx, bool show, double& load_time);

// The time of snapshot j (from 1): t_j = t_stored - (count_stored - j) * frame_dt.
double SNAPSHOT_TIME(std::int64_t j, double frame_dt);

// Puts the real vector x (laid out as a snapshot) into time levels 0, 1 and 2 of the base
// flow and zeroes the pressure.
void LOAD_MODE_INTO_FLOW(std::span<const double> x);

// The file name of output mode p: prefix + base with p inserted before the extension in four
// digits or as many as it needs.
std::string MODE_FILE_NAME(const args_t& a, std::string_view base, std::int64_t p);
// The restart file (when save is set) and the Tecplot file <prefix><tecp_base> (when tecp_base
// is given) of output mode p, now in the flow fields.
void WRITE_MODE_FILES(const args_t& a, std::int64_t p, bool save, std::string_view tecp_base);

// POD output of the k triplets: E = sum sigma_i^2, the table <prefix><table_base> of the
// first nev modes with sigma_i and sigma_i^2 / E (0 when E = 0), their mode files, the screen
// table and the time coefficients (rows of VT) in <prefix>time_coeffs.plt. energy_total
// replaces E when positive. False when the time-coefficient file could not be written.
bool POD_OUTPUT(const args_t& a, std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> sigma,
                std::span<const double> U, std::int64_t ldu, std::span<const double> VT, std::int64_t ldvt,
                std::string_view table_base = "eigenvalues.dat", double energy_total = 0.0);
// The normalised energies sigma_i^2 / E of the k values; all 0 when every value is 0.
std::vector<double> POD_ENERGIES(std::span<const double> sigma, double energy_total = 0.0);
// The time-coefficient file of the k rows of VT at the n snapshot times.
bool WRITE_TIME_COEFFS(const std::string& name, std::int32_t n, std::int32_t k, std::span<const double> times,
                       std::span<const double> VT, std::int64_t ldvt);

// The ratio line of the smallest non-zero to the largest singular value (0, with a line of
// its own, when all are zero).
void SAY_SINGULAR_RATIO(std::span<const double> sigma);

// DMD stages.
// T(:, c0 .. c0 + b - 1) = U^T Xb (k x b) for the block Xb (m x b, leading dimension ldx) of
// the columns c0 (from 0) onward of X'; T has leading dimension k.
void DMD_PROJECT_BLOCK(std::int64_t m, std::int32_t k, std::span<const double> U, std::int64_t ldu, std::int64_t c0,
                       std::int32_t b, const double* Xb, std::int64_t ldx, std::span<double> T);
// Y += Xb (VT(1:k, c0 .. c0 + b - 1))^T: the share of the block Xb in X' V (m x k).
void DMD_MULTIPLY_BLOCK(std::int64_t m, std::int32_t k, std::int64_t c0, std::int32_t b, const double* Xb,
                        std::int64_t ldx, std::span<const double> VT, std::int64_t ldvt, std::span<double> Y);
// A sweep over the shifted snapshots X' = [x_2 .. x_{n+1}]: x_1 read into its first argument,
// then the column blocks of X' handed in order to the block routine (first column from 0,
// column count, the block with leading dimension m).
using dmd_block_fn = std::function<void(std::int64_t, std::int32_t, const double*)>;
using dmd_sweep = std::function<void(std::span<double>, const dmd_block_fn&)>;
// Every DMD stage after the SVD (sigma, U with leading dimension m, the first k rows of VT):
// At from T = U^T X' (one sweep), its eigen-pairs, the modes from X' V (a second sweep), the
// amplitudes fitting x_1 and the output. All at the numerical rank r <= k of X (singular values
// above max(m, n) eps sigma_1): the k - r directions below are dropped, with a warning, and
// snapshots of no flow (r = 0) give a table of no mode.
void DMD_STAGES(const args_t& a, std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> sigma,
                std::span<const double> U, std::span<const double> VT, std::int64_t ldvt, const dmd_sweep& sweep);
// Reduced operator At (k x k) = U^T Xp V S^-1 of the shifted snapshots Xp (m x n, ldx): zero
// columns for zero singular values.
void DMD_REDUCED_OPERATOR(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> U,
                          std::int64_t ldu, std::span<const double> sigma, std::span<const double> VT,
                          std::int64_t ldvt, std::span<const double> Xp, std::int64_t ldx, std::span<double> At);
// Eigenvalues lambda and right eigenvectors W (k x k, complex) of At by DGEEV; a pair's
// vectors are conjugates. A LAPACK failure ends the run. debug prints the checks.
void DMD_EIGEN(std::int32_t k, std::span<const double> At, std::span<std::complex<double>> lambda,
               std::span<std::complex<double>> W, bool debug);
// Exact modes Phi = Xp V S^-1 W Lambda^-1 of rows of Xp (m x n, ldx), in real and imaginary
// parts (m x k each, leading dimension m): two real products with the real Z = Xp V S^-1.
// Zero columns for zero singular values and zero eigenvalues.
void DMD_MODES(std::int64_t m, std::int32_t n, std::int32_t k, std::span<const double> Xp, std::int64_t ldx,
               std::span<const double> sigma, std::span<const double> VT, std::int64_t ldvt,
               std::span<const std::complex<double>> lambda, std::span<const std::complex<double>> W,
               std::span<double> phi_re, std::span<double> phi_im);
// Amplitudes b minimising |Phi b - x1| by ZGELSD, singular values of Phi at or below
// max(m, k) eps of the largest taken as zero; a zero mode has the amplitude 0. A LAPACK
// failure ends the run. debug prints the check of the fit.
std::vector<std::complex<double>> DMD_AMPLITUDES(std::int64_t m, std::int32_t k, std::span<const double> phi_re,
                                                 std::span<const double> phi_im, std::span<const double> x1,
                                                 bool debug);
// The output order: solver indices (from 0) by decreasing |b|, ties to the higher index.
std::vector<std::int32_t> DMD_ORDER(std::span<const std::complex<double>> b);
// The eigenvalue table <prefix>eigenvalues.dat, the mode files and the screen table of the
// first nev modes in amplitude order.
void DMD_OUTPUT(const args_t& a, std::int64_t m, std::int32_t k, std::span<const std::complex<double>> lambda,
                std::span<const std::complex<double>> b, std::span<const double> phi_re,
                std::span<const double> phi_im);
// Growth rate and frequency ln(lambda) / frame_dt (the most negative double for lambda = 0).
std::complex<double> DMD_RATE(std::complex<double> lambda, double frame_dt);

// The closing lines with the time since start, then the end of the run: with the fatal status
// when a result file could not be written (output_failed).
[[noreturn]] void MODAL_CLOSING(std::string_view label, double start);

// The refusals, defaults, options and bounds of a pod or dmd command line into out; false
// after the refusal's line, out untouched.
bool READ_DMD_POD_COMMAND(const command_line_t& cl, args_t& out);

// The in-core decomposition routine: one acquisition call, and after the last snapshot the
// decomposition, its output and the end of the run.
void DO_DMD(bool& first_entry, const args_t& a);
// The out-of-core twin of DO_DMD: the snapshot matrix is never held, every product with it is
// taken block by block from the snapshot file by the randomised SVD and the DMD passes.
void DO_DMD_OOC(bool& first_entry, const args_t& a);
// The driver: the summary, then a decomposition call (DO_DMD_OOC with -ooc, DO_DMD otherwise)
// and nsteps time steps, until the decomposition ends the run. A refused stepping call, or
// more calls than the acquisition has frames, stop the analysis.
void DRIVER_DMD(args_t& a);

}  // namespace trelk
