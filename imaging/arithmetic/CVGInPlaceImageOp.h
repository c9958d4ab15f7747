#pragma once
// Interface of the operators that change one image where it stands.

#include "imaging/CVGGenericImage2D.h"

class CVGInPlaceImageOp {
public:
  // Changes the pixels of image (which must hold a body); other handles that
  // shared its body keep the old pixels.
  virtual void Apply(CVGGenericImage2D& image) = 0;
  virtual ~CVGInPlaceImageOp() = default;
  // A new operator of the same class and parameters, owned by the caller.
  virtual CVGInPlaceImageOp* Clone() const = 0;

protected:
  CVGInPlaceImageOp() = default;
  CVGInPlaceImageOp(const CVGInPlaceImageOp&) = default;
  CVGInPlaceImageOp& operator=(const CVGInPlaceImageOp&) = default;
};
