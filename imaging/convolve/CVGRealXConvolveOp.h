#pragma once
// The row convolution operator (see CVGRealLineConvolveOp.h).

#include "imaging/convolve/CVGRealLineConvolveOp.h"

using CVGRealXConvolveOp = CVGRealLineConvolveOp<CVGConvolveAxis::Rows>;
