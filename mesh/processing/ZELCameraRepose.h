#pragma once
// Re-posing a camera by a weighted rigid fit of point pairs: every current
// point should be seen where its target point is seen now. The move is a
// rotation and translation found by a weighted singular value decomposition,
// applied to the camera rather than to the points.
#include <vector>

#include "cameras/CVGCameraModel.h"
#include "core/CVGHandle.h"
#include "geometry/CVGSpatialObject.h"

// Appends one pair per model point that the camera sees in front of it: the
// point itself and the point moved, at its distance from the camera centre,
// onto the viewing ray of its image point. Every such pair weighs share (a
// tenth unless given) of the pair weights already listed divided by the
// number of model points (points behind the camera count in that division
// but add no pair). Nothing happens without model points.
void AddCorrespondencePairs(std::vector<CVGPoint3D>& current, std::vector<CVGPoint3D>& target,
                            std::vector<float>& weights, const hvector<CVGPoint3D>& modelPoints,
                            const hvector<CVGPoint2D>& imagePoints,
                            const CVGProjectiveImagingCalibratedCameraModel& camera, double share = 0.1);

// The optimiser's acceptance of a re-pose: the combined error of the first
// outlinePairs pairs (mesh points against their targets, carried by the
// camera's move from before to after as FitRotationSVD carries them) and of
// the model points (each one's offset from the viewing ray of its image
// point, at its distance from the camera, recomputed for each pose), every
// pair at its weight in weights (as listed before the fit). True when the
// move lowers that error, leaves the same model points in front of the
// camera and does not move the model points' images farther from their
// image points (the sum of squared pixel distances).
bool ReposeLowersError(const std::vector<CVGPoint3D>& current, const std::vector<CVGPoint3D>& target,
                       const std::vector<float>& weights, std::size_t outlinePairs,
                       const hvector<CVGPoint3D>& modelPoints, const hvector<CVGPoint2D>& imagePoints,
                       const CVGProjectiveImagingCalibratedCameraModel& before,
                       const CVGProjectiveImagingCalibratedCameraModel& after);

// Fits the rotation Rf and translation tf that carry the current points onto
// their targets in the weighted least-squares sense (a proper rotation, never
// a reflection) and gives the camera the pose (R Rf, t + R tf), so that it
// sees each current point where it saw the target. Both point lists are
// centred in place. The camera is left alone when there are no pairs, when
// the weights sum to less than 1e-6, or when either point set collapses onto
// its centroid (a single pair, coincident points). Throws
// CVGSingularMatrixException "DecomposeSVD" when the decomposition fails.
void FitRotationSVD(std::vector<CVGPoint3D>& current, std::vector<CVGPoint3D>& target,
                    const std::vector<float>& weights,
                    CVGProjectiveImagingCalibratedCameraModel& camera);
