// A base flow reconstructed in time from stored snapshots: the series of snapshots taken
// between equal runs of time steps and its file, and the loading of a file into the
// representation in time that the steppers evaluate every step.
#pragma once
#include <cstdint>
#include <string_view>

namespace trelk {

// Bytes of the snapshot file before the first array.
constexpr std::int64_t reconvel_header_bytes = 36;

// Takes one snapshot of field 0 (level 0 of u, v, w, s and the pressure, in elemental order)
// into the series of reconvel_snapshots. The call that finds no series under way starts one of
// max(nsnap, 1) snapshots for the file filename (blanks trimmed) at the present time; the
// call that takes the last snapshot writes the file whole and returns to idle. A series that
// cannot be written there goes to "ioerr_" and the name, in the same folder. No series starts
// while a loaded reconstruction is switched on.
void RECONVEL_STORE(std::int32_t nsnap, std::string_view filename);

// Reads the snapshot file filename (blanks trimmed), keeps the variables the run needs and
// builds their representation in time: method 1 the polynomial, 2 Akima's cubic, through
// snapshots spanning the time period; any other method the Fourier series of a flow of that
// period. Then the time is that of the first snapshot and the reconstruction is on. A file
// that fails any check, or cannot be read whole, changes nothing; so does a load while a
// series is being taken or the variational analysis holds the snapshot arrays.
void RECONVEL_LOAD(double period, std::int32_t method, std::string_view filename, bool keep_pressure);

}  // namespace trelk
