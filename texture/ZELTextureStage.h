#pragma once
// Installs the texture stage's objects in the engine data: the texture-view
// selector and the maker of texture patch sets. Tools, tests and the
// application's document call it once on each engine they create.

class ZELPrivateData;

void ZELInstallTextureStage(ZELPrivateData& data);
