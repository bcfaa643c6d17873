// Dense-matrix helpers used by the calibration matrices. The inverse keeps the
// original's elimination order exactly (no pivoting), so matrices computed here
// match those computed by the instrument tools bit for bit in ordinary cases.
#include "Matrix.h"

#include <cstddef>
#include <new>

extern "C" {

// Row-major matrix routines that build up to a least-squares fit: A_solve forms its products with
// Trans and MatMult, then inverts the square one in place with Invert. Outputs of Trans and
// MatMult must not overlap their inputs, which are still being read. Invert needs a nonzero pivot
// at each step.
void Invert(double* a, int n) {
  for (int i = 0; i < n; ++i) {
    double* rowI = a + i * n;
    double pivot = rowI[i];
    for (int j = 0; j < n; ++j) {
      if (j != i) rowI[j] /= pivot;
    }
    rowI[i] = 1.0 / pivot;
    // Column i is left alone here because rowK[i] is the multiplier for the whole row; the loop
    // after this one replaces it. For {2,1; 1,1} the first pass leaves {0.5,0.5; -0.5,0.5}.
    for (int k = 0; k < n; ++k) {
      if (k == i) continue;
      double* rowK = a + k * n;
      for (int j = 0; j < n; ++j) {
        if (j != i) rowK[j] -= rowI[j] * rowK[i];
      }
    }
    for (int k = 0; k < n; ++k) {
      if (k != i) a[k * n + i] = -rowI[i] * a[k * n + i];
    }
  }
}

void Trans(double* in, int nrow, int ncol, double* out) {
  for (int r = 0; r < nrow; ++r)
    for (int c = 0; c < ncol; ++c) out[c * nrow + r] = in[r * ncol + c];
}

int MatMult(double* a, int nrow, int pcol, double* b, int prow, int ncol, double* out) {
  if (pcol != prow) return -1;
  for (int r = 0; r < nrow; ++r) {
    for (int c = 0; c < ncol; ++c) {
      double sum = 0.0;
      for (int k = 0; k < pcol; ++k) sum += a[r * pcol + k] * b[k * ncol + c];
      out[r * ncol + c] = sum;
    }
  }
  return 0;
}

// Computes a (cRows by bRows) as c*bT*inverse(b*bT), so that a*b fits c with least squared error.
// cCols must equal bCols, and the rows of b must be independent. Returns -1 with a untouched when
// an allocation fails.
int A_solve(double* c, int cRows, int cCols, double* b, int bRows, int bCols, double* a) {
  double* bt = new (std::nothrow) double[static_cast<std::size_t>(bCols) * bRows];
  double* cbt = new (std::nothrow) double[static_cast<std::size_t>(cRows) * bRows];
  double* bbt = new (std::nothrow) double[static_cast<std::size_t>(bRows) * bRows];
  int result = -1;
  if (bt && cbt && bbt) {
    Trans(b, bRows, bCols, bt);
    MatMult(c, cRows, cCols, bt, bCols, bRows, cbt);
    MatMult(b, bRows, bCols, bt, bCols, bRows, bbt);
    Invert(bbt, bRows);
    MatMult(cbt, cRows, bRows, bbt, bRows, bRows, a);
    result = 0;
  }
  delete[] bt;
  delete[] cbt;
  delete[] bbt;
  return result;
}

}  // extern "C"
