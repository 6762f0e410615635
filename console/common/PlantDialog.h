// "Open Plant...": a plant file chosen, read and checked, for the windows that take a plant.
#pragma once

#include "tuning/PlantFile.h"

#include <optional>

class QWidget;

namespace tornavex {

// The plant in the file the user picks; none when cancelled, or when the file can't be used,
// which an error box has then said.
std::optional<IdentifiedPlant> OpenPlantFile(QWidget *parent);

} // namespace tornavex
