// Small dense-matrix helpers for the calibration matrices: row-major arrays of
// doubles. C linkage; inside the library only (the shared library exports the flat API).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// In-place Gauss-Jordan inverse of an order x order matrix. No pivoting and no
// singularity test: a zero pivot yields non-finite values.
void Invert(double* matptr, int order);

// outptr (ncol x nrow) = transpose of inptr (nrow x ncol).
void Trans(double* inptr, int nrow, int ncol, double* outptr);

// outptr (nrow x ncol) = A (nrow x pcol) x B (prow x ncol). -1 when pcol != prow.
int MatMult(double* aptr, int nrow, int pcol, double* bptr, int prow, int ncol, double* outptr);

// a_mat (c_rows x b_rows) = C Bt (B Bt)^-1: least-squares solution of A B = C.
// -1 when the work space cannot be allocated.
int A_solve(double* c_mat, int c_rows, int c_cols, double* b_mat, int b_rows, int b_cols, double* a_mat);

#ifdef __cplusplus
}
#endif
