// The working state of the Arnoldi eigen-solver step and its restart file "#!TRLAR002": the
// state is written after every return from DNAUPD and read back on the first step of a later
// run, so an interrupted Arnoldi analysis resumes where it stopped.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelk {

// The reverse-communication variables and work arrays of DNAUPD and DNEUPD as the Arnoldi
// driver passes them. The driver sets the scalars before its first call; ALLOCATE_ARNOLDI_STATE
// sizes the arrays. Arrays are column-major; select holds LAPACK LOGICALs (0 false, 1 true).
struct arnoldi_state_t {
  char bmat = 'I';
  std::string which = "LM";  // two characters
  std::int32_t ldv = 0;
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};  // one-based positions in workd and workl
  std::int32_t ido = 0;
  std::int32_t n = 0;  // length of the state vector; set by the driver, only compared by the loader
  std::int32_t lworkl = 0, info = 0, ierr = 0, ishfts = 0, maxitr = 0, mode = 0, nconv = 0;
  double tol = 0.0, sigmar = 0.0, sigmai = 0.0;
  bool extracted = false;  // DNEUPD has extracted the Ritz values and vectors
  bool rvec = false;
  std::int32_t d_rows = 0;  // d is d_rows x 3: real and imaginary parts of the eigenvalues, work
  std::vector<double> d, workev, workl;
  std::vector<std::int32_t> select;
  std::vector<double> resid, workd;
  std::int32_t v_rows = 0;  // v is v_rows x ncv
  std::vector<double> v;
};
extern arnoldi_state_t arnoldi_state;

// Arrays of arnoldi_state for nev wanted values, ncv Arnoldi vectors and state vectors of
// length n, zero-filled: d (nev + 1) x 3, workev 3 ncv, workl ncv (3 ncv + 6), select ncv,
// resid n, workd 3n, v n x ncv; n is set too.
void ALLOCATE_ARNOLDI_STATE(std::int32_t nev, std::int32_t ncv, std::int32_t n);

// The restart file of a prefix: the prefix without trailing blanks, then "arnoldi_restart.dat".
std::string arnoldi_restart_name(std::string_view prefix);

// Bytes of the data of a restart file written for nev, ncv and n; the checksum trailer follows.
std::int64_t arnoldi_restart_bytes(std::int64_t nev, std::int64_t ncv, std::int64_t n);

// Writes arnoldi_state and arpack_saved_state to the restart file, replacing it only once the
// new file is complete. A file that cannot be created or written is reported and ends the
// analysis (STOP_ANALYSIS), leaving any earlier file as it was.
void SAVE_ARNOLDI(std::string_view prefix, std::int32_t nev, std::int32_t ncv);

// Restores arnoldi_state (all but n) and arpack_saved_state from the restart file when it
// exists, is undamaged (its checksum holds) and was written for this problem: the magic and version, nev, ncv, n, every array size
// and the file length must all match and every real be finite, else each difference is
// reported and nothing changes. True when the state was taken from the file.
bool LOAD_ARNOLDI(std::string_view prefix, std::int32_t nev, std::int32_t ncv);

}  // namespace trelk
