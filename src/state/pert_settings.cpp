#include "state/pert_settings.hpp"

namespace trelk {

pert_settings_t pert_settings;

}  // namespace trelk
