// How particles enter the flow: a lattice seeded over the whole domain at once, and
// injectors, read from a file of points, from which the tracking step releases particles.
#pragma once
#include <string>

namespace trelk {

// Why a lattice of this spacing cannot be seeded (a spacing that is not positive, or more
// lattice points than SEED_MAX_POINTS); empty when it can.
constexpr double SEED_MAX_POINTS = 1.0e7;
std::string SEED_REFUSAL(double spacing);

// Replaces the particle set by the centres of the cells of a lattice of the given spacing laid
// from the low corner of the mesh's bounding box that lie in an element, numbered 1..n in the
// order x outermost, z innermost. Nothing changes when SEED_REFUSAL objects. No message.
void TRACK_SEED(double spacing);

// Injection off, then the injectors of the file: a count line, then one point per line (x y,
// or x y z when the line holds exactly three numbers). Points outside the mesh are dropped
// with a warning; injection is on when at least one was located.
void TRACK_INJECT(const std::string& filename);
void TRACK_INJECT_STOP();

}  // namespace trelk
