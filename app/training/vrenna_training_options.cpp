/*
 * Derives a preset's identifier from its three fields, so equal presets share one.
 */
#include "app/training/vrenna_training_options.h"

#include "app/common/number_format.h"

namespace ot {

std::string VrennaTrainingMemoryPreset::id() const {
  return label + "-" + formatInteger(maxSplats) + "-sh" + formatInteger(shDegree);
}

}  // namespace ot
