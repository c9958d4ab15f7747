/*
 * Stores a symmetric arrow-shaped matrix as one dense border plus square diagonal blocks, and
 * solves linear systems with it by eliminating the inner blocks first. The constructor lays out
 * the blocks in starts and dimension; element reads, diagonal updates and the solver all rely on
 * that layout matching the blocks. Values arrive through SetBorder, SetBlock, Fill or
 * SetCongruence and must be in place before LinearSolvePD reads them. The diagonal matrix reuses
 * the same storage with 1 x 1 blocks, and the handle classes get a writable body before they pass
 * a change on.
 */
#include "Maths/CVGBorderBlockDiagonalMatrix.h"

#include <algorithm>
#include <memory>

#include "Maths/CVGLapack.h"
#include "Maths/CVGSFMJacobianMatrix.h"
#include "core/CVGException.h"

namespace {

constexpr const char* kSource = "packages\\Maths\\src\\__CVGBorderBlockDiagonalMatrix";

[[noreturn]] void RefuseAt(unsigned line) { CVGFailedCheckAt("not allowed", line, kSource); }

// Index arithmetic is done in std::size_t so that products such as row + column * rows do not
// overflow int. The argument must not be negative, or it wraps to a huge index.
std::size_t U(int v) { return static_cast<std::size_t>(v); }

// The small products of the block solver; a size of 0 is taken at run time,
// fixed sizes let the compiler unroll the common camera and point blocks.

// T (ni x nk) := C^T V, C nk x ni, V nk x nk.
template <int NI, int NK>
void TransposeTimes(const double* C, const double* V, double* T, int ni, int nk) {
  // A template size of 0 falls back to the run-time argument. Both C and V are column-major with K
  // rows, so C[r + a * K] is row r of column a.
  const std::size_t I = NI ? NI : U(ni), K = NK ? NK : U(nk);
  for (std::size_t b = 0; b < K; ++b)
    for (std::size_t a = 0; a < I; ++a) {
      double sum = 0.0;
      for (std::size_t r = 0; r < K; ++r) sum += C[r + a * K] * V[r + b * K];
      T[a + b * I] = sum;
    }
}

// E (ni x nj, leading dimension w) -= T C, T ni x nk, C nk x nj.
template <int NI, int NK, int NJ>
void SubtractTimes(const double* T, const double* C, double* E, std::size_t w, int ni, int nk,
                   int nj) {
  const std::size_t I = NI ? NI : U(ni), K = NK ? NK : U(nk), J = NJ ? NJ : U(nj);
  for (std::size_t c = 0; c < J; ++c)
    for (std::size_t a = 0; a < I; ++a) {
      double sum = 0.0;
      for (std::size_t r = 0; r < K; ++r) sum += T[a + r * I] * C[r + c * K];
      E[a + c * w] -= sum;
    }
}

}  // namespace

__CVGBorderBlockDiagonalMatrix::__CVGBorderBlockDiagonalMatrix(int borderRows, int borderCols,
                                                               const std::vector<int>& sizes)
    : border(borderRows, borderCols) {
  blocks.reserve(sizes.size());
  starts.reserve(sizes.size());
  for (int size : sizes) {
    // Zero is allowed: an empty block takes no rows and the solver skips it.
    CVG_ASSERT(size >= 0, "negative block size");
    // The start is recorded before the size is added. Sizes 6, 6, 3, 3 give starts 0, 6, 12, 15
    // and dimension 18.
    starts.push_back(dimension);
    blocks.emplace_back(size);
    dimension += size;
  }
}

__CVGBorderBlockDiagonalMatrix::__CVGBorderBlockDiagonalMatrix(
    const __CVGBorderBlockDiagonalMatrix& m)
    : __CVGWithoutElementArray(m),
      border(m.border),
      blocks(m.blocks),
      dimension(m.dimension),
      starts(m.starts) {}

__CVGMatrix* __CVGBorderBlockDiagonalMatrix::Clone() const {
  return new __CVGBorderBlockDiagonalMatrix(*this);
}

int __CVGBorderBlockDiagonalMatrix::StorageType() const { return 4; }

// The four operations below would change the block layout or write through a general index, which
// may fall where two uncoupled blocks meet and no storage exists.
void __CVGBorderBlockDiagonalMatrix::ResizeSquare(int) { RefuseAt(201); }
void __CVGBorderBlockDiagonalMatrix::Resize(int, int) { RefuseAt(296); }
void __CVGBorderBlockDiagonalMatrix::Assign(const __CVGMatrix&) { RefuseAt(303); }
void __CVGBorderBlockDiagonalMatrix::SetElement(int, int, double) { RefuseAt(312); }

int __CVGBorderBlockDiagonalMatrix::BlockOf(int index) const {
  // The last block starting at or before index: empty blocks share their
  // start with the block after them.
  const auto it = std::upper_bound(starts.begin(), starts.end(), index);
  // upper_bound finds the first start beyond index, so one step back is the block holding it. With
  // sizes 2, 0, 3 the starts are 0, 2, 2, and index 2 gives 3 - 1 = 2, past the empty block.
  return static_cast<int>(it - starts.begin()) - 1;
}

double __CVGBorderBlockDiagonalMatrix::GetElement(int i, int j) const {
  const int bi = BlockOf(i), bj = BlockOf(j);
  // Inside one block the indices become local by subtracting its start, which is the same for row
  // and column.
  if (bi == bj) return blocks[U(bi)].GetElement(i - starts[U(bi)], j - starts[U(bi)]);
  const int width = border.NumCols();
  // The border stores just the part below the border blocks, so an element to their right is read
  // with its indices swapped. With width 12, element (2, 13) is border(1, 2).
  if (i < width && j >= width) return border.GetElement(j - width, i);
  if (j < width && i >= width) return border.GetElement(i - width, j);
  // What remains is a pair of different border blocks or different inner blocks, which do not
  // couple.
  return 0.0;
}

int __CVGBorderBlockDiagonalMatrix::NumRows() const { return dimension; }
int __CVGBorderBlockDiagonalMatrix::NumCols() const { return dimension; }

void __CVGBorderBlockDiagonalMatrix::AddDiagonal(const __CVGMatrix& m, double sign) {
  // The storage code is checked before the static_cast below, which would be undefined for a body
  // of another kind.
  if (m.StorageType() != 5 || m.NumRows() != dimension) Refuse();
  const auto& d = static_cast<const __CVGDiagonalMatrix&>(m);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const int n = blocks[b].NumRows();
    std::span<double> e = blocks[b].Elements();
    for (int k = 0; k < n; ++k) {
      // Blocks are column-major n x n, so diagonal element k sits at k + k * n.
      double& x = e[U(k) + U(k) * U(n)];
      // Only the sign of the argument counts, not its size.
      if (sign > 0)
        x += d.GetDiagonalElement(starts[b] + k);
      else
        x -= d.GetDiagonalElement(starts[b] + k);
    }
  }
}

void __CVGBorderBlockDiagonalMatrix::AddInPlace(const __CVGMatrix& m) { AddDiagonal(m, 1.0); }
void __CVGBorderBlockDiagonalMatrix::SubtractInPlace(const __CVGMatrix& m) {
  AddDiagonal(m, -1.0);
}

void __CVGBorderBlockDiagonalMatrix::ScaleInPlace(double x) {
  border.ScaleInPlace(x);
  for (auto& b : blocks) b.ScaleInPlace(x);
}

void __CVGBorderBlockDiagonalMatrix::DivideInPlace(double x) {
  border.DivideInPlace(x);
  for (auto& b : blocks) b.DivideInPlace(x);
}

void __CVGBorderBlockDiagonalMatrix::Fill(double x) {
  border.Fill(x);
  for (auto& b : blocks) b.Fill(x);
}

void __CVGBorderBlockDiagonalMatrix::SetIdentity() {
  border.Fill(0.0);
  for (auto& b : blocks) b.SetIdentity();
}

void __CVGBorderBlockDiagonalMatrix::SetCongruence(const __CVGMatrix& A, const __CVGMatrix& W) {
  const auto* J = dynamic_cast<const __CVGSFMJacobianMatrix*>(&A);
  // The normal matrix is filled from the sparse structure of the Jacobian, so no other kind of A
  // can be used here.
  if (J == nullptr) Refuse();
  J->FillNormalMatrix(W, *this);
}

// The caller owns the returned copy; changing it leaves this matrix as it is.
__CVGMatrix* __CVGBorderBlockDiagonalMatrix::GetBorder() const { return border.Clone(); }

void __CVGBorderBlockDiagonalMatrix::SetBorder(const __CVGMatrix& m) {
  // The shape must stay as constructed, because GetElement and the solver derive row and column
  // offsets from it.
  CVG_ASSERT(m.NumRows() == border.NumRows() && m.NumCols() == border.NumCols(),
             "matrix shapes do not agree");
  border.Assign(m);
}

int __CVGBorderBlockDiagonalMatrix::NumBlocks() const { return static_cast<int>(blocks.size()); }

int __CVGBorderBlockDiagonalMatrix::NumBlocksInBorder() const {
  const int width = border.NumCols();
  if (width <= 0) return 0;
  int sum = 0;
  for (std::size_t a = 0; a < blocks.size(); ++a) {
    sum += blocks[a].NumRows();
    // With sizes 6, 6, 3, 3 and width 12 the sum reaches 12 at the second block, so the result is
    // 2.
    if (sum >= width) return static_cast<int>(a) + 1;
  }
  return static_cast<int>(blocks.size());
}

__CVGSymmetricMatrix* __CVGBorderBlockDiagonalMatrix::GetBlock(int i) const {
  return new __CVGSymmetricMatrix(blocks[U(i)]);
}

void __CVGBorderBlockDiagonalMatrix::SetBlock(int i, const __CVGMatrix& m) {
  __CVGSymmetricMatrix& b = blocks[U(i)];
  // The size must match because starts and dimension are not recomputed after the block is
  // replaced.
  CVG_ASSERT(m.StorageType() == 1 && m.NumRows() == b.NumRows() && m.NumCols() == b.NumCols(),
             "matrix shapes do not agree");
  b.Assign(m);
}

// ---------------------------------------------------------------------------
// The block solver

__CVGMatrix* __CVGBorderBlockDiagonalMatrix::LinearSolvePD(const __CVGMatrix& b) const {
  const int nb = NumBlocksInBorder();
  const int nBlocks = NumBlocks();
  const int width = border.NumCols();
  const int m = b.NumCols();
  CVG_ASSERT(b.NumRows() == dimension, "matrix shapes do not agree");
  // The border blocks must end exactly at the border's last column. Sizes 6, 6 with width 10 would
  // also count two blocks, but end at 12 and be refused here.
  CVG_ASSERT((nb == 0 ? 0 : starts[U(nb - 1)] + BlockSize(nb - 1)) == width &&
                 border.NumRows() == dimension - width,
             "border does not match the blocks");

  // The right-hand side, column by column.
  std::vector<double> rhs(U(dimension) * U(m));
  // Reading through GetElement lets b be of any storage kind; the loops below then work on a plain
  // array.
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < dimension; ++r) rhs[U(r) + U(c) * U(dimension)] = b.GetElement(r, c);
  auto rhsAt = [&](int row, int c) { return rhs[U(row) + U(c) * U(dimension)]; };

  // Inverses of the inner blocks, packed one after another.
  const CVGLapackFailure singular{CVGLapackFailure::Kind::Singular,
                                  "__CVGSymmetricMatrix::Inverse"};
  // Offsets are kept instead of pointers because inverses may move its storage each time a block
  // is appended.
  std::vector<std::size_t> inverseAt(U(nBlocks), 0);
  std::vector<double> inverses;
  for (int k = nb; k < nBlocks; ++k) {
    const int n = BlockSize(k);
    inverseAt[U(k)] = inverses.size();
    if (n == 0) continue;
    const std::span<const double> e = blocks[U(k)].Elements();
    inverses.insert(inverses.end(), e.begin(), e.end());
    // The span is taken after the insert, since that may have reallocated the array.
    std::span<double> inv(inverses.data() + inverseAt[U(k)], U(n) * U(n));
    int pivots[8];
    std::vector<int> heapPivots;
    // Blocks of up to 8 rows use the stack array for their pivots, which spares the common small
    // blocks a heap allocation.
    std::span<int> ipiv(pivots, U(std::min(n, 8)));
    if (n > 8) {
      heapPivots.resize(U(n));
      ipiv = heapPivots;
    }
    // Getrf replaces the copy with its LU factors and fills the pivots; Getri needs both and
    // overwrites the factors with the inverse. The matrix's own block stays unchanged.
    CVGLapack::Getrf(singular, n, n, inv, n, ipiv);
    CVGLapack::Getri(singular, n, inv, n, ipiv, 32 * n);
  }

  // The coupling blocks C[i][k] (n_k x n_i, from the border) that are not
  // zero, listed per inner block; a zero block adds only zeros below.
  struct Coupling {
    int border;          // border block i
    std::size_t offset;  // of C[i][k] in couplings
  };
  std::vector<std::vector<Coupling>> coupled(U(nBlocks));
  std::vector<double> couplings;
  const std::span<const double> bd = border.Elements();
  const std::size_t bRows = U(border.NumRows());
  for (int k = nb; k < nBlocks; ++k) {
    const int nk = BlockSize(k);
    if (nk == 0) continue;
    // Border rows count from the first inner row, so with width 12 the block starting at 15 begins
    // at border row 3.
    const std::size_t row0 = U(starts[U(k)] - width);
    for (int i = 0; i < nb; ++i) {
      const int ni = BlockSize(i);
      if (ni == 0) continue;
      const std::size_t col0 = U(starts[U(i)]);
      // The break leaves just the inner loop; the test of zero in the outer condition ends the
      // scan as well.
      bool zero = true;
      for (int c = 0; c < ni && zero; ++c)
        for (int r = 0; r < nk; ++r)
          if (bd[row0 + U(r) + (col0 + U(c)) * bRows] != 0.0) {
            zero = false;
            break;
          }
      if (zero) continue;
      // The offset is taken before the elements are appended, so it marks the first of them.
      coupled[U(k)].push_back({i, couplings.size()});
      for (int c = 0; c < ni; ++c)
        for (int r = 0; r < nk; ++r) couplings.push_back(bd[row0 + U(r) + (col0 + U(c)) * bRows]);
    }
  }

  // The reduced system E X = G over the border variables.
  const std::size_t w = U(width);
  // E and G start at zero, collect the subtracted terms of the inner blocks, and get the border
  // blocks and their right-hand side added afterwards.
  std::vector<double> E(w * w, 0.0), G(w * U(m), 0.0);
  std::vector<double> T, v;
  for (int k = nb; k < nBlocks; ++k) {
    const int nk = BlockSize(k);
    // An inner block without coupling contributes nothing to the reduced system; back substitution
    // alone solves it.
    if (nk == 0 || coupled[U(k)].empty()) continue;
    const double* inv = inverses.data() + inverseAt[U(k)];
    const std::size_t unk = U(nk);
    // v := Vinv_k b_k.
    v.assign(unk * U(m), 0.0);
    for (int c = 0; c < m; ++c)
      for (std::size_t r = 0; r < unk; ++r) {
        double sum = 0.0;
        for (std::size_t s = 0; s < unk; ++s)
          sum += inv[r + s * unk] * rhsAt(starts[U(k)] + static_cast<int>(s), c);
        v[r + U(c) * unk] = sum;
      }
    for (const Coupling& ci : coupled[U(k)]) {
      const int ni = BlockSize(ci.border);
      const std::size_t uni = U(ni);
      const double* C = couplings.data() + ci.offset;  // nk x ni
      // T := C^T Vinv_k, once per (i, k).
      T.resize(uni * unk);
      if (ni == 6 && nk == 3)
        TransposeTimes<6, 3>(C, inv, T.data(), ni, nk);
      else
        TransposeTimes<0, 0>(C, inv, T.data(), ni, nk);
      const std::size_t rowI = U(starts[U(ci.border)]);
      // Both orders of each pair are visited, including the pair of a block with itself, so E gets
      // both triangles. The work grows with the square of the number of border blocks coupled to
      // this inner block.
      for (const Coupling& cj : coupled[U(k)]) {
        const int nj = BlockSize(cj.border);
        const double* Cj = couplings.data() + cj.offset;  // nk x nj
        // Address of the first element of block (i, j) in column-major E. For starts 0 and 6 and w
        // = 12 it is 0 + 6 * 12 = 72.
        double* target = E.data() + rowI + U(starts[U(cj.border)]) * w;
        if (ni == 6 && nk == 3 && nj == 6)
          SubtractTimes<6, 3, 6>(T.data(), Cj, target, w, ni, nk, nj);
        else
          SubtractTimes<0, 0, 0>(T.data(), Cj, target, w, ni, nk, nj);
      }
      // g_i -= C^T (Vinv_k b_k).
      for (int c = 0; c < m; ++c)
        for (std::size_t a = 0; a < uni; ++a) {
          double sum = 0.0;
          for (std::size_t r = 0; r < unk; ++r) sum += C[r + a * unk] * v[r + U(c) * unk];
          G[rowI + a + U(c) * w] -= sum;
        }
    }
  }
  // The border blocks do not couple directly, so their own elements go just onto the diagonal
  // blocks of E. Off the diagonal, E holds nothing but what the elimination produced.
  for (int i = 0; i < nb; ++i) {
    const int ni = BlockSize(i);
    const std::size_t s = U(starts[U(i)]);
    const std::span<const double> e = blocks[U(i)].Elements();
    for (int c = 0; c < ni; ++c)
      for (int r = 0; r < ni; ++r) E[s + U(r) + (s + U(c)) * w] += e[U(r) + U(c) * U(ni)];
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < ni; ++r) G[s + U(r) + U(c) * w] += rhsAt(starts[U(i)] + r, c);
  }

  // The unique_ptr frees the result if the dense solve below throws.
  auto result = std::make_unique<__CVGMatrix>(dimension, m);
  std::span<double> x = result->Elements();
  const std::size_t dim = U(dimension);
  // Without a border there is no reduced system, and the back substitution yields the whole
  // solution. This is the path a diagonal matrix takes.
  if (width > 0) {
    __CVGMatrix e(width, width), g(width, m);
    std::copy(E.begin(), E.end(), e.Elements().begin());
    std::copy(G.begin(), G.end(), g.Elements().begin());
    const std::unique_ptr<__CVGMatrix> X(e.LinearSolve(g));
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < width; ++r) x[U(r) + U(c) * dim] = X->GetElement(r, c);
  }

  // Back substitution: x_k := Vinv_k (b_k - sum_i C[i][k] x_i).
  std::vector<double> h;
  // This must follow the dense solve, because it reads the border part of x.
  for (int k = nb; k < nBlocks; ++k) {
    const int nk = BlockSize(k);
    if (nk == 0) continue;
    const std::size_t unk = U(nk);
    const double* inv = inverses.data() + inverseAt[U(k)];
    const std::size_t row0 = U(starts[U(k)]);
    h.assign(unk, 0.0);
    for (int c = 0; c < m; ++c) {
      // h is reused for each right-hand side, so the sums of the previous column have to be
      // cleared.
      std::fill(h.begin(), h.end(), 0.0);
      for (const Coupling& ci : coupled[U(k)]) {
        const double* C = couplings.data() + ci.offset;
        const std::size_t col0 = U(starts[U(ci.border)]);
        const std::size_t uni = U(BlockSize(ci.border));
        for (std::size_t r = 0; r < unk; ++r) {
          double sum = 0.0;
          for (std::size_t a = 0; a < uni; ++a) sum += C[r + a * unk] * x[col0 + a + U(c) * dim];
          h[r] += sum;
        }
      }
      // h changes meaning here from the coupling sum to the remaining right-hand side. It is
      // finished for the whole block before the product below, which reads all of h for each row.
      for (std::size_t r = 0; r < unk; ++r) h[r] = rhsAt(static_cast<int>(row0 + r), c) - h[r];
      for (std::size_t r = 0; r < unk; ++r) {
        double sum = 0.0;
        for (std::size_t s = 0; s < unk; ++s) sum += inv[r + s * unk] * h[s];
        x[row0 + r + U(c) * dim] = sum;
      }
    }
  }
  return result.release();
}

// ---------------------------------------------------------------------------
// Refused operations

void __CVGBorderBlockDiagonalMatrix::DecomposeEigen(__CVGMatrix&, __CVGMatrix&) const { Refuse(); }
void __CVGBorderBlockDiagonalMatrix::DecomposeCholesky(__CVGMatrix&) const { Refuse(); }
__CVGVector* __CVGBorderBlockDiagonalMatrix::EigenValues() const { Refuse(); }

// ---------------------------------------------------------------------------
// __CVGDiagonalMatrix

__CVGDiagonalMatrix::__CVGDiagonalMatrix(int n)
    : __CVGBorderBlockDiagonalMatrix(0, 0, std::vector<int>(U(std::max(n, 0)), 1)) {}

// Keeps the derived type, and with it storage code 5, which AddDiagonal requires of its argument.
__CVGMatrix* __CVGDiagonalMatrix::Clone() const { return new __CVGDiagonalMatrix(*this); }

int __CVGDiagonalMatrix::StorageType() const { return 5; }

double __CVGDiagonalMatrix::GetElement(int i, int j) const {
  // Each block is 1 x 1, so block i starts at row i and no search through starts is needed.
  return i == j ? Block(i).Elements()[0] : 0.0;
}

double __CVGDiagonalMatrix::GetDiagonalElement(int i) const { return GetElement(i, i); }

// ---------------------------------------------------------------------------
// Handles

CVGDiagonalMatrix::CVGDiagonalMatrix(int n) : CVGSymmetricMatrix(new __CVGDiagonalMatrix(n)) {}

void CVGDiagonalMatrix::SetElement(int i, double value) {
  auto* d = static_cast<__CVGDiagonalMatrix*>(WritableBody());
  // Writing an element by its two indices is refused by the body, so the value is wrapped as a 1 x
  // 1 symmetric matrix and replaces block i.
  __CVGSymmetricMatrix one(1, value);
  d->SetBlock(i, one);
}

CVGBorderBlockDiagonalMatrix::CVGBorderBlockDiagonalMatrix(__CVGMatrix* adopted)
    : CVGSymmetricMatrix(adopted) {
  // Called for its check alone: a body of another kind fails here instead of at a later use.
  BlockBody();
}

CVGBorderBlockDiagonalMatrix::CVGBorderBlockDiagonalMatrix(const CVGMatrix& m)
    : CVGSymmetricMatrix(m) {
  BlockBody();
}

const __CVGBorderBlockDiagonalMatrix& CVGBorderBlockDiagonalMatrix::BlockBody() const {
  // The dynamic_cast also accepts a diagonal matrix, which derives from this kind.
  const auto* b = dynamic_cast<const __CVGBorderBlockDiagonalMatrix*>(body);
  if (b == nullptr) CVG_FAIL("not a border-block-diagonal matrix");
  return *b;
}

void CVGBorderBlockDiagonalMatrix::SetBorder(const CVGMatrix& m) {
  // The extra handle keeps m's body alive while WritableBody may replace the body of this handle,
  // which matters when both share one.
  const CVGMatrix keep(m);
  static_cast<__CVGBorderBlockDiagonalMatrix*>(WritableBody())->SetBorder(*keep.Body());
}

void CVGBorderBlockDiagonalMatrix::SetBlock(int i, const CVGMatrix& m) {
  const CVGMatrix keep(m);
  static_cast<__CVGBorderBlockDiagonalMatrix*>(WritableBody())->SetBlock(i, *keep.Body());
}
