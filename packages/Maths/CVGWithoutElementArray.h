#pragma once
// Refusals shared by the storage kinds whose element array is not their
// elements (the border-block-diagonal and diagonal kinds keep none, the
// structure-from-motion Jacobian keeps its raw derivatives): every operation
// that would read or write that array fails the check "not allowed".

#include "Maths/CVGMatrix.h"
#include "core/CVGException.h"

template <class Base>
class __CVGWithoutElementArray : public Base {
public:
  using Base::Base;

  void SetSubMatrix(const CVGIndexRange&, const CVGIndexRange&, const __CVGMatrix&) override {
    Refuse();
  }
  __CVGVector* GetRow(int) const override { Refuse(); }
  void SetRow(int, const __CVGMatrix&) override { Refuse(); }
  __CVGVector* GetColumn(int) const override { Refuse(); }
  void SetColumn(int, const __CVGMatrix&) override { Refuse(); }
  __CVGVector* GetDiagonal() const override { Refuse(); }
  void SetDiagonal(const __CVGMatrix&) override { Refuse(); }
  __CVGMatrix* Inverse() const override { Refuse(); }
  __CVGMatrix* LinearSolve(const __CVGMatrix&) const override { Refuse(); }
  void DecomposeSVD(__CVGMatrix&, __CVGMatrix&, __CVGMatrix&) const override { Refuse(); }
  void PostMultiplyInPlace(const __CVGMatrix&) override { Refuse(); }
  void PostMultiplyTransposeInPlace(const __CVGMatrix&) override { Refuse(); }
  void PreMultiplyInPlace(const __CVGMatrix&) override { Refuse(); }
  void PreMultiplyTransposeInPlace(const __CVGMatrix&) override { Refuse(); }
  void SetSum(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }
  void SetDifference(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }
  void SetScaled(const __CVGMatrix&, double) override { Refuse(); }
  void SetProduct(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }
  void SetTransposeProduct(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }
  void SetProductTranspose(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }
  void SetOuterProduct(const __CVGMatrix&) override { Refuse(); }
  void SetNormalProduct(const __CVGMatrix&) override { Refuse(); }
  void SetTransposeProductTranspose(const __CVGMatrix&, const __CVGMatrix&) override { Refuse(); }

protected:
  [[noreturn]] static void Refuse() { CVG_FAIL("not allowed"); }
};
