#pragma once
// Installs the texture stage's objects in the engine data, after those of
// mesh processing below it (ZELInstallMeshProcessing): the texture-view
// selector, the maker of texture patch sets, the textured-model loader, the
// texture stage's part of loading a textured project, the masking of an
// image by the model's coverage and the mesh optimiser's coverage drawn on
// the offscreen canvas. Tools, tests and the application's document
// call it once on each engine they create.

class ZELPrivateData;

void ZELInstallTextureStage(ZELPrivateData& data);
