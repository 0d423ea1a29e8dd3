#pragma once
// The application's object model: the seven stored entities and the
// schema's history, one migration step per version.

#include "store/stack/entity_description.h"

namespace tolvane {

const ObjectModel& tolvaneModel();

}  // namespace tolvane
