// Particle positions for inspection: their physical coordinates, the position table
// "track_out.dat", and the hand-over to the writers of the flow sampled at the particles and
// of the Tecplot point file, which sit with the point sampler and the Tecplot record writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trelk {

// The physical position of every particle, in slot order: x and y (axial coordinate and radius
// in axisymmetric runs) and, on hexahedral meshes, z; z is zero on quadrilateral meshes.
struct ptcl_positions {
  std::vector<double> x, y, z;
};
void PTCL_PHYSICAL_POSITIONS(ptcl_positions& p);

// The name of a particle file, trimmed; with sequenced, "_" and the counter in four digits
// go before its extension and the counter goes up by one.
std::string PTCL_FILE_NAME(const std::string& filename, bool sequenced, std::int32_t& counter);

// The position table, replaced whole: the identity in 15 characters, then the coordinates in
// G20.10E4 fields. An open or write failure is reported and any earlier table stays.
void TRACK_SAVE_OLD(const std::string& filename);

// The base flow sampled at every particle, one row each appended to the point-sample table
// (rows as the sample command writes them directly, the identity last); nothing when there
// are no particles.
using track_sample_fn = void (*)(const std::string& filename);
// The Tecplot point file of the particles: one ordered zone, X, Y[, Z], ptcl_ID; with
// sequenced set the name takes "_NNNN" from ptcl_tecp_seq, which then goes up by one.
using tec_ptcls_fn = void (*)(const std::string& filename, bool sequenced);
// Set by the start-up (GET_CFG_INFO) before any command is read.
extern track_sample_fn TRACK_SAMPLE;
extern tec_ptcls_fn TEC_PTCLS;

}  // namespace trelk
