// The mesh file: vertices with their coordinates, quadrilateral or hexahedral elements with
// the boundary ids of their sides, checked line by line as they are read.
#pragma once

namespace trelk {

// Reads mesh_settings.mesh_file_name into mesh_data (shift added, congruent quadrilaterals
// brought to a common starting vertex), then reports and renumbers its adjacency as
// band_option asks. A damaged file ends the run with a message that shows the offending line.
void READ_MESH_FILE();

}  // namespace trelk
