// The records of the transition probabilities: the fixed-size vectors and
// matrices of a rate matrix and P(t), and the workspace that holds a
// decomposition from PreCalc to Calc_End (model/transition.h). The routes
// (model/series.h, model/symmetric.h, model/meschach_adapter.h,
// model/eigen_accuracy.h, model/eigen_decomposition.h) fill it and take
// only these types, so that none of them includes model/transition.h,
// which includes them.
#pragma once

#include <array>

#include "records/settings.h"  // MAX_STATES

namespace varnic {

using StateVector = std::array<double, MAX_STATES>;
using StateMatrix = std::array<StateVector, MAX_STATES>;

// What the workspace below holds.
enum class Decomposition {
  none,      // before the first PreCalc, and after every Calc_End
  usable,    // PreCalc returned 0: Calc_P may be called
  singular,  // PreCalc returned 1: only Calc_End may follow
};

// How Calc_P computes P(t) for the decomposition in hand. Both routes with
// eigenvectors compute P(t) = I + vec · (exp(t·Λ) - I) · inv_vec, and differ
// only in how the decomposition was found.
enum class Route {
  eigen,      // from Meschach's Schur decomposition (any Q with a usable eigensystem)
  symmetric,  // from the symmetric matrix similar to Q (detailed balance; model/symmetric.h)
  series,     // without eigenvectors: uniformisation with scaling and squaring
};

// How often the adapter had to mend what Meschach delivers, and which
// routes it took; read by the survey of random rate matrices and the tests.
struct PreCalcCounts {
  long precalc = 0;          // PreCalc calls
  long rejected = 0;         // ... that returned 1
  long calc_p = 0;           // Calc_P calls
  long tiny_eigenvalue = 0;  // Schur diagonal entries of magnitude < 1e-100 moved to -1e-100
  long split_block = 0;      // 2×2 Schur blocks with real eigenvalues split by a rotation
  long library_error = 0;    // errors raised inside Meschach and caught
  long schur_unconverged = 0;  // Schur iterations that reached their bound (series instead)
  long non_finite = 0;       // non-finite Q (refused) or eigensystem (series instead)
  long complex_pairs = 0;    // eigen route with at least one complex pair
  long ill_conditioned = 0;  // eigen-decompositions too inexact for any branch
  long series = 0;           // PreCalc calls that chose the series route
  long symmetric = 0;        // PreCalc calls that chose the symmetric route
  long series_calc_p = 0;    // Calc_P calls that took the series (either route)
};

// What P(t) needs of one rate matrix, from PreCalc to Calc_End: the
// decomposition Q = vec · Λ · inv_vec, where Λ is diagonal (val) but for a
// 2×2 block [[a, b], [-b, a]] for each complex pair of eigenvalues a ± ib,
// or Q itself for the series. One per evaluation in progress: two
// workspaces serve two evaluations at once.
struct TransitionWorkspace {
  int n = 0;  // states of the Q that PreCalc was given (0 before, or for a size it refused)
  Decomposition decomposition = Decomposition::none;
  Route route = Route::eigen;
  StateVector val{};       // real parts of the eigenvalues of Q
  StateVector val_imag{};  // imaginary parts: b at the pair's first column, -b at its second, else 0
  StateMatrix vec{};       // column k: eigenvector of val[k]; a pair's columns u and v of u ± iv
  StateMatrix inv_vec{};   // the inverse of vec (left unfilled on the series route)
  StateVector E{};         // exp(t·val[k]) of the latest Calc_P on a route with eigenvectors
  // Whether every entry of the latest Calc_P's P(t) lies in [0, 1]: so on
  // the routes whose bounds vouch for it (the likelihood then takes P(t)
  // as it stands); false where an entry may lie outside by rounding or
  // more (the series' rounding, a negative rate, a negative length).
  bool within_unit = false;
  bool pairs_present = false;  // a complex pair among the columns of vec
  // The error bound of a route with eigenvectors for the off-diagonal
  // entries of P(t) on a branch of length t (see eigen_reach_of) is
  // eigen_forming·m + eigen_inverse·min(1, c·t) + eigen_drift·t, with
  // m = max_k |exp(t·λ_k) - 1| ≤ min(2, eigen_radius·t) (eigen_radius the
  // largest |λ_k|, c the uniformisation rate below); eigen_reach is the
  // longest branch it keeps below its budget (0 on the series route).
  double eigen_forming = 0.0;
  double eigen_inverse = 0.0;
  double eigen_drift = 0.0;
  double eigen_radius = 0.0;
  double eigen_reach = 0.0;
  // Q as PreCalc was given it and its uniformisation rate (the largest
  // total rate out of a state), for the series; series_ready when the
  // series can take Q (no negative rate).
  StateMatrix generator{};
  double uniform_rate = 0.0;
  bool series_ready = false;
  // The closed form of two states, q01 = a, q10 = b, h = a/2 + b/2: the
  // shares a/(2h) and b/(2h) of each off-diagonal entry and the rate 2h,
  // worked out once per matrix instead of once per branch.
  double two_state_share01 = 0.0, two_state_share10 = 0.0, two_state_rate = 0.0;
  // reachable[i][j]: j can be reached from i through nonzero rates (i == j
  // included), so that P_ij(t) > 0 for every t > 0; P_ij(t) = 0 exactly
  // where not. Set by PreCalc.
  std::array<std::array<bool, MAX_STATES>, MAX_STATES> reachable{};
  bool all_reachable = false;  // every reachable[i][j] of the n × n
  // Whether PreCalc may take the symmetric route: true but where a test or
  // benchmark wants Meschach's decomposition of a balanced Q.
  bool try_symmetric = true;
  PreCalcCounts counts;
};

}  // namespace varnic
