// The particle restart file: the whole tracking state of a run (particles, injectors,
// counters, stage velocities and the velocity history) as a little-endian byte stream without
// record markers, and its loader, which checks the whole file against the run before it
// takes anything over.
//
//   "#!TPTCL001", then int32 Ndimension, Nelemental, Nfourier_planes, logical32 isFourier3D,
//   int32 Nglobal_u, Nglobal_v, Nglobal_w, n_ptcls (P), n_injectors (M), ptcl_save_seq,
//   logical32 injection_active, int32 tracks_since_injection, steps_per_track, inject_steps,
//   vel_levels_stored (70 bytes); when P > 0 float64 ptcl_xi, ptcl_eta, [ptcl_zeta in 3-D],
//   int32 ptcl_elem, ptcl_ID; when M > 0 float64 inj_xi, inj_eta, inj_zeta, int32 inj_elem;
//   the nine float64 stage arrays of Nelemental values; the four levels of u_hist, then of
//   v_hist, [then of w_hist in 3-D], newest first. Logicals are -1 for true, 0 for false.
//
//   A Fourier run (isFourier3D -1, Nfourier_planes the run's) writes ptcl_zeta, the particles'
//   z, as a 3-D run does, and after the ordinary blocks (whose plane arrays it holds as zeros)
//   int32 Nfourier_modes (K) and the 21 complex arrays of the mode history, each as K columns
//   of (re, im) float64 pairs: u and v at levels 4, 4, 3, 3, 2, 2, 1, 1 (u first of each
//   pair; Nglobal_u and Nglobal_v rows), w at levels 4 to 1 (Nglobal_w rows), then the nine
//   stage arrays xi rate, eta rate and w at now, mid and end (Nelemental rows).
//
//   The checksum trailer ends the file (base/checksum.hpp); files of the older layout end
//   without it and are read as before, with a note. A damaged file is refused.
#pragma once
#include <cstdint>
#include <string>

namespace trelk {

// Bytes of a file's data (before the checksum trailer) with these counts on a mesh of dimension d:
//   70 + P (8 d + 8) + 28 M + 72 Nelemental + 32 (Nglobal_u + Nglobal_v) [+ 32 Nglobal_w in 3-D];
// with Nfourier_modes K > 0 (a Fourier run) P 32 for the particles and
//   4 + 16 K (4 (Nglobal_u + Nglobal_v + Nglobal_w) + 9 Nelemental) more for the mode history.
std::int64_t PTCL_RESTART_FILE_BYTES(std::int32_t d, std::int64_t P, std::int64_t M, std::int64_t Nelemental,
                                     std::int64_t Nglobal_u, std::int64_t Nglobal_v, std::int64_t Nglobal_w,
                                     std::int64_t Nfourier_modes = 0);

// Writes the tracking state to the file (trimmed; with sequenced, "_NNNN" from ptcl_save_seq
// before the extension, the counter then one up). The file is replaced only when every write
// succeeded; history and stage arrays never created are written as zeros of the run's lengths.
void TRACK_RESTART_FILE_SAVE(const std::string& filename, bool sequenced);

// Reads a file written by TRACK_RESTART_FILE_SAVE on this mesh and numbering and replaces the
// tracking state by it, then rebuilds the side adjacency and the temporal weights. Every part
// of the file is read and checked first (magic and version, the run's sizes, the length the
// counts ask for, counts, steps_per_track, vel_levels_stored, elements, and in a Fourier run
// the flag, planes and mode count); a refusal changes nothing.
void TRACK_RESTART_FILE_LOAD(const std::string& filename);

}  // namespace trelk
