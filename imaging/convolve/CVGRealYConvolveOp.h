#pragma once
// The column convolution operator (see CVGRealLineConvolveOp.h).

#include "imaging/convolve/CVGRealLineConvolveOp.h"

using CVGRealYConvolveOp = CVGRealLineConvolveOp<CVGConvolveAxis::Columns>;
