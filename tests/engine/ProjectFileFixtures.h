#pragma once
// Fixtures of the project-file tests: a private folder removed with its
// contents, and every setting the file stores.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/ZELPrivateData.h"
#include "tests/support/ScratchFolder.h"


// Every setting the project file stores (but the texture map size, which the
// model's texture arrays decide), each with two values: the first the
// writer's golden text was written for, several of them at values whose
// lines the writer leaves out; the second for round trips. visit(name,
// member, first, second) is called once per setting.
template <class Visit>
void ForEverySetting(Visit&& visit) {
  visit("dataSource", &ZELPrivateData::dataSource, 0, 2);
  visit("matThickness", &ZELPrivateData::matThickness, 0.5f, 0.7f);
  visit("lensMM", &ZELPrivateData::lensMM, 35.0, 35.25);
  visit("ccdMaxMM", &ZELPrivateData::ccdMaxMM, 7.5, 7.185);
  visit("camerasRecalculated", &ZELPrivateData::camerasRecalculated, true, false);
  visit("matUnitsMM", &ZELPrivateData::matUnitsMM, 210.5, 210.5);
  visit("usingUserIntrinsics", &ZELPrivateData::usingUserIntrinsics, false, true);
  visit("backgroundThreshold", &ZELPrivateData::backgroundThreshold, 0.25f, 0.3f);
  visit("useColourNormalisation", &ZELPrivateData::useColourNormalisation, true, false);
  visit("useSubsampledImages", &ZELPrivateData::useSubsampledImages, false, false);
  visit("nx", &ZELPrivateData::nx, 50, 51);
  visit("ny", &ZELPrivateData::ny, 60, 62);
  visit("nz", &ZELPrivateData::nz, 70, 73);
  visit("maxVertices", &ZELPrivateData::maxVertices, 1000, 1234);
  visit("startHeight", &ZELPrivateData::startHeight, 0.3, 0.45);
  visit("lowerBound", &ZELPrivateData::lowerBound, 0.0, -0.125);
  visit("nTextures", &ZELPrivateData::nTextures, 8, 9);
  visit("maxTriangles", &ZELPrivateData::maxTriangles, 4000, 5000);
  visit("initTriangles", &ZELPrivateData::initTriangles, 12, 321);
  visit("maxError", &ZELPrivateData::maxError, 0.0f, 0.2f);
  visit("geomQuality", &ZELPrivateData::geomQuality, 90, 80);
  visit("textQuality", &ZELPrivateData::textQuality, 75, 60);
  visit("toneCorrectTexture", &ZELPrivateData::toneCorrectTexture, true, false);
  visit("useGLHardwareAcceleration", &ZELPrivateData::useGLHardwareAcceleration, false, true);
  visit("backgroundColour", &ZELPrivateData::backgroundColour, 0, 65793);
  visit("clipPlaneColour", &ZELPrivateData::clipPlaneColour, 16744576, 255);
  visit("lineColour", &ZELPrivateData::lineColour, 16777215, 1);
  visit("solidColour", &ZELPrivateData::solidColour, 14737632, 123456);
  visit("maskColour", &ZELPrivateData::maskColour, 16711680, 65280);
  visit("nCorrespondences", &ZELPrivateData::nCorrespondences, 8, 11);
  visit("patternThreshold", &ZELPrivateData::patternThreshold, 0.1f, 0.35f);
  visit("decimationThreshold", &ZELPrivateData::decimationThreshold, 2.0, 2.75);
}

enum class SettingValues { Golden, RoundTrip };

// Sets every setting of ForEverySetting to one of its values.
inline void SetEverySetting(ZELPrivateData& d, SettingValues values) {
  ForEverySetting([&](const char*, auto member, auto golden, auto roundTrip) {
    d.*member = values == SettingValues::Golden ? golden : roundTrip;
  });
}
