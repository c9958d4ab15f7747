#pragma once
// The numbers with which the project document tells its views of a change,
// and the busy states of the project. Shared by the document and every view.

enum ViewHint : long {
  kHintFullRefresh = 0,
  kHintProjectCleared = 1,
  kHintImageAdded = 2,           // object: the new item
  kHintImageRemoving = 3,        // object: the item, still valid
  kHintCurrentImage = 4,         // object: the current item, or none
  kHintImageItemChanged = 5,     // object: the item
  kHintShowForMasking = 6,       // object: the item
  kHintShowInAlignment = 7,      // object: the item, or none
  kHintViewFromImage = 8,        // object: the item
  kHintModelReplaced = 9,        // object: the model, or none
  kHintModelGeometry = 10,       // object: the model
  kHintModelReframe = 11,        // object: the model
  kHintTextureChanged = 12,      // object: the model
  kHintCamerasMoved = 13,        // no object
  // 14 is not used.
  kHintSettingsChanged = 15,     // no object
  kHintBusyStateChanged = 16,    // no object
  kHintCamerasRecalculated = 17  // no object
};

enum BusyState : int {
  kBusyIdle = 0,
  kBusyWizard = 1,        // a wizard (or the decimation set-up) works on the project
  kBusyOptimising = 2,    // the alignment wizard's optimisation runs
  kBusyMasking = 3        // the mask wizard is masking images
};
