// Whether the base flow holds fields loaded from a restart file: the loaders set these, and
// the initial-field set-up reads them so that init keeps a loaded flow.
#pragma once

namespace trelk {

// Set after every load into the base flow (and by the endo command's load); never cleared.
extern bool base_flow_loaded;
// Set when a load stores a scalar field into the base flow; cleared when the configuration
// is read.
extern bool base_scalar_loaded;

}  // namespace trelk
