#pragma once
// Detail levels of the engine's model.

#include "engine/ZELPrivateData.h"

// The smallest n >= 0 with (base mesh triangle count) x 4^n >= detail; 0
// without a base mesh.
int SubdivisionLevelFor(int detail, const ZELPrivateData& data);
