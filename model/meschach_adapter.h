// The eigen route's use of Meschach: the eigenvalues and eigenvectors of a
// rate matrix from its Schur decomposition, and the inverse of the
// eigenvector matrix. Only the first n rows and columns of each matrix are
// read or written. Nothing of Meschach shows here; model/meschach_adapter.cpp
// is the one file that includes it.
//
// Every call may come from several threads at once: Meschach's part is
// taken one thread at a time, and every loop in it is bounded.
#pragma once

#include "model/transition_types.h"

namespace varnic {

// The eigensystem of Q / 2^shift, scaled back by 2^shift (a power of two,
// so that the eigenvectors are those of Q). A real eigenvalue val[k] has its
// eigenvector as column k of vec; a complex pair a ± ib (val_imag b at the
// pair's first column, -b at its second) has the real and imaginary parts
// u, v of its eigenvector u ± iv as its two columns. Returns false when the
// eigen route cannot have them: an error inside Meschach, a Schur form that
// cannot be mended, or a value that is not finite. The mending and the
// errors are counted in counts, as is a Schur iteration that reached its
// bound without converging.
bool meschach_eigensystem(const StateMatrix& Q, int n, int shift, StateVector& val, StateVector& val_imag,
                          StateMatrix& vec, PreCalcCounts& counts);

// inv_vec = vec⁻¹ from Meschach's LU factors. Returns false when a pivot
// shows vec singular, or the inverse is not finite, or Meschach raised an
// error (counted in counts); inv_vec may then be partly written.
bool meschach_inverse(const StateMatrix& vec, int n, StateMatrix& inv_vec, PreCalcCounts& counts);

// The real Schur form T and orthogonal factor S of A (n × n), Sᵀ·A·S = T:
// by the adapter's bounded sweeps (bounded true; false when they do not
// converge) or by Meschach's own schur (bounded false; it may never return
// on some matrices), so that the tests can hold the two side by side.
bool meschach_library_schur(const StateMatrix& A, int n, StateMatrix& T, StateMatrix& S, bool bounded);

}  // namespace varnic
