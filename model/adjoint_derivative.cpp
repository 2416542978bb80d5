// The adjoint Fréchet derivative of P(t) on the series route (see
// model/adjoint_derivative.h).
#include "model/adjoint_derivative.h"

#include <cmath>

namespace varnic {

namespace {

using Square = double[MAX_STATES][MAX_STATES];

void multiply(const Square& a, const Square& b, int n, Square& out) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double sum = 0.0;
      for (int m = 0; m < n; m++) sum += a[i][m] * b[m][j];
      out[i][j] = sum;
    }
}

}  // namespace

// The top right block X of exp([[A, C], [0, A]]·t) for A = Qᵀ and C ≥ 0,
// added to dQ: the adjoint Fréchet derivative, ⟨∂P/∂Q in direction E, C⟩ =
// ⟨E, X⟩. By uniformisation, as the series takes P(t): with c the largest
// total rate out of a state, B = A + c·I ≥ 0, so [[B, C], [0, B]] ≥ 0 and its
// exponential is a sum of non-negative terms; the branch is cut into 2^s
// pieces of c·τ ≤ 1/2, and the block matrix squared s times. Powers of
// [[B, C], [0, B]] keep the form [[T, S], [0, T]]: T_k = T_(k-1)·Bτ/k and
// S_k = (T_(k-1)·Cτ + S_(k-1)·Bτ)/k; squaring [[P, X], [0, P]] gives
// [[P², P·X + X·P], [0, P²]].
void add_adjoint_derivative(const StateMatrix& Q, double c, int n, double t, const Square& C, StateMatrix& dQ) {
  int squarings = 0;
  if (c * t > 0.5) squarings = std::ilogb(c * t) + 2;
  const double tau = std::ldexp(t, -squarings);
  Square Bt, Ct, T, S, sumT, sumS, nextT, nextS, scratch;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      Bt[i][j] = (Q[j][i] + (i == j ? c : 0.0)) * tau;
      Ct[i][j] = C[i][j] * tau;
      T[i][j] = sumT[i][j] = i == j ? 1.0 : 0.0;
      S[i][j] = sumS[i][j] = 0.0;
    }
  for (int term = 1; term <= 40; term++) {
    multiply(T, Bt, n, nextT);
    multiply(T, Ct, n, nextS);
    multiply(S, Bt, n, scratch);
    double largest_term = 0.0, largest_sum = 0.0;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        T[i][j] = nextT[i][j] / term;
        S[i][j] = (nextS[i][j] + scratch[i][j]) / term;
        sumT[i][j] += T[i][j];
        sumS[i][j] += S[i][j];
        largest_term = std::fmax(largest_term, std::fmax(T[i][j], S[i][j]));
        largest_sum = std::fmax(largest_sum, std::fmax(sumT[i][j], sumS[i][j]));
      }
    if (largest_term <= 0x1p-60 * largest_sum && term >= n) break;
  }
  const double damping = std::exp(-c * tau);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      sumT[i][j] *= damping;
      sumS[i][j] *= damping;
    }
  for (int r = 0; r < squarings; r++) {
    multiply(sumT, sumS, n, nextS);
    multiply(sumS, sumT, n, scratch);
    multiply(sumT, sumT, n, nextT);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        sumS[i][j] = nextS[i][j] + scratch[i][j];
        sumT[i][j] = nextT[i][j];
      }
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) dQ[i][j] += sumS[i][j];
}

}  // namespace varnic
