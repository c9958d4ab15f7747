#pragma once
// Thinning of a closed polygon: removes, one at a time, the vertex whose chord
// deviates least from the input vertices it stands for, until every further
// removal would deviate by more than the tolerance or three vertices remain.

#include <list>

#include "geometry/CVGFixedSize.h"

// Fills kept (cleared first) with the indices of the kept vertices of
// first..last, ascending. Ties go to the lowest index.
void SimplifyClosedPolygon(const CVGFixedSizeVector<2>* first, const CVGFixedSizeVector<2>* last,
                           std::list<int>& kept, double tolerance);

// Squared distance of p to segment a-b (to a when a and b coincide).
double SquaredDistanceToSegment(const CVGFixedSizeVector<2>& p, const CVGFixedSizeVector<2>& a,
                                const CVGFixedSizeVector<2>& b);
