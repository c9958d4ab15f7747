#pragma once
// Installs the texture stage's objects in the engine data: the texture-view
// selector, the maker of texture patch sets, the textured-model loader and
// the texture stage's part of loading a textured project. Tools, tests and the
// application's document call it once on each engine they create.

class ZELPrivateData;

void ZELInstallTextureStage(ZELPrivateData& data);
