#pragma once
// The stages of build-model that work photograph by photograph: the cameras
// from the mat and the masks, each giving its JSON record (times in
// milliseconds, fractions and scores over the pixels of the photograph's
// working copy). Here so that tests run them in their own process.
//
// A photograph whose file is missing or damaged is a verdict on that
// photograph: the cameras stage records its error, the masks stage rejects
// it. A want of memory is none: the stage throws std::runtime_error naming
// the stage, memory and the photograph, and leaves that photograph as it was.

#include <chrono>
#include <filesystem>
#include <string>

class ZEL;

namespace buildmodel {

double Milliseconds(std::chrono::steady_clock::time_point since);

// The image's name, or its file name when it has none.
std::string NameOf(ZEL& engine, int i);

// Locates every photograph's camera from the mat, then recalculates the
// cameras.
std::string CamerasStage(ZEL& engine);

// Masks every photograph with a solved camera; classFolder (may be empty)
// holds render-fixture class images to score the masks against.
std::string MasksStage(ZEL& engine, const std::filesystem::path& classFolder);

}  // namespace buildmodel
