#include "model/root_prior.h"

#include <cmath>

#include "model/likelihood.h"

namespace varnic {

namespace {

// Solves A·x = b in place (x in b) by elimination with partial pivoting;
// false for a singular A.
bool solve(double (&A)[MAX_STATES][MAX_STATES], double* b, int n) {
  for (int c = 0; c < n; c++) {
    int pivot = c;
    for (int r = c + 1; r < n; r++)
      if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
    if (!(std::fabs(A[pivot][c]) > 0.0)) return false;
    if (pivot != c) {
      for (int k = 0; k < n; k++) std::swap(A[c][k], A[pivot][k]);
      std::swap(b[c], b[pivot]);
    }
    for (int r = c + 1; r < n; r++) {
      const double f = A[r][c] / A[c][c];
      if (f == 0.0) continue;
      for (int k = c; k < n; k++) A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = n - 1; c >= 0; c--) {
    double sum = b[c];
    for (int k = c + 1; k < n; k++) sum -= A[c][k] * b[k];
    b[c] = sum / A[c][c];
  }
  return true;
}

// Whether the states that the nonzero rates connect form one closed set
// alone: only then is the stationary distribution unique.
bool one_closed_set(const StateMatrix& Q, int n) {
  bool reach[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) reach[i][j] = i == j || Q[i][j] > 0.0;
  for (int m = 0; m < n; m++)
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) reach[i][j] = reach[i][j] || (reach[i][m] && reach[m][j]);
  // A state is in a closed set when every state it reaches reaches it back;
  // the set is then the states it reaches. Two closed sets share no state.
  int first = -1;
  for (int i = 0; i < n; i++) {
    bool closed = true;
    for (int j = 0; j < n; j++) closed = closed && (!reach[i][j] || reach[j][i]);
    if (!closed) continue;
    if (first < 0) first = i;
    else if (!reach[first][i]) return false;
  }
  return first >= 0;
}

// M = Qᵀ with its last row replaced by ones: M·π = e_(n-1) gives π.
void stationary_system(const StateMatrix& Q, int n, double (&M)[MAX_STATES][MAX_STATES]) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) M[i][j] = i == n - 1 ? 1.0 : Q[j][i];
}

}  // namespace

bool stationary_distribution(const StateMatrix& Q, int n, double* pi) {
  if (!one_closed_set(Q, n)) return false;
  double M[MAX_STATES][MAX_STATES];
  stationary_system(Q, n, M);
  for (int i = 0; i < n; i++) pi[i] = i == n - 1 ? 1.0 : 0.0;
  if (!solve(M, pi, n)) return false;
  // The states outside the closed set have probability 0, which rounding
  // may put a hair below.
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    if (!std::isfinite(pi[i])) return false;
    if (pi[i] < 0.0) pi[i] = 0.0;
    sum += pi[i];
  }
  if (!(sum > 0.0)) return false;
  for (int i = 0; i < n; i++) pi[i] /= sum;
  return true;
}

// With M·π = e_(n-1), dπ = -M⁻¹·(dM)·π, and for q_ab (dQ = E_ab - E_aa) the
// rows but the last of (dM)·π are π_a·(e_b - e_a): v·dπ = -π_a·(z̃_b - z̃_a)
// with Mᵀ·z = v and z̃ = z but 0 in its last entry.
void add_stationary_derivative(const StateMatrix& Q, int n, const double* pi, const double* v, StateMatrix& dQ) {
  double M[MAX_STATES][MAX_STATES], Mt[MAX_STATES][MAX_STATES];
  stationary_system(Q, n, M);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) Mt[i][j] = M[j][i];
  double z[MAX_STATES];
  for (int i = 0; i < n; i++) z[i] = v[i];
  if (!solve(Mt, z, n)) return;
  z[n - 1] = 0.0;
  for (int a = 0; a < n; a++)
    for (int c = 0; c < n; c++) dQ[a][c] -= pi[a] * z[c];
}

bool root_weights(const RootPrior& prior, const StateMatrix& Q, int n, const double* logU, double* w) {
  switch (prior.kind) {
    case RootKind::flat:
      for (int i = 0; i < n; i++) w[i] = 1.0;
      return true;
    case RootKind::equal:
      for (int i = 0; i < n; i++) w[i] = 1.0 / n;
      return true;
    case RootKind::given:
      for (int i = 0; i < n; i++) w[i] = prior.given[i];
      return true;
    case RootKind::stationary: return stationary_distribution(Q, n, w);
    case RootKind::fitzjohn: {
      // U_i / Σ_j U_j, shifted by the largest log against underflow.
      double top = 0.0;
      bool any = false;
      for (int i = 0; i < n; i++)
        if (logU[i] <= 0.0 && (!any || logU[i] > top)) {
          top = logU[i];
          any = true;
        }
      if (!any) return false;
      double sum = 0.0;
      for (int i = 0; i < n; i++) sum += w[i] = logU[i] <= 0.0 ? std::exp(logU[i] - top) : 0.0;
      for (int i = 0; i < n; i++) w[i] /= sum;
      return true;
    }
  }
  return false;
}

bool root_weights_of(const RootPrior& prior, const StateMatrix& Q, int n, const double* U, double* w) {
  if (prior.kind != RootKind::fitzjohn) return root_weights(prior, Q, n, nullptr, w);
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += U[i] > 0.0 ? U[i] : 0.0;
  if (!(sum > 0.0) || !std::isfinite(sum)) return false;
  for (int i = 0; i < n; i++) w[i] = U[i] > 0.0 ? U[i] / sum : 0.0;
  return true;
}

bool root_log_likelihood(const RootPrior& prior, const StateMatrix& Q, int n, const double* logU, double& log_like,
                         double* posterior) {
  double w[MAX_STATES];
  if (!root_weights(prior, Q, n, logU, w)) return false;
  // log Σ_i w_i·U_i over the states with a weight and a likelihood; for
  // fitzjohn that is log(Σ U_i² / Σ U_j).
  double terms[MAX_STATES];
  double f = 0.0;
  bool any = false;
  for (int i = 0; i < n; i++) {
    terms[i] = 0.0;
    if (!(logU[i] <= 0.0) || !(w[i] > 0.0)) continue;
    terms[i] = logU[i] + std::log(w[i]);
    f = any ? AddLog(f, terms[i]) : terms[i];
    any = true;
  }
  if (!any || std::isnan(f)) return false;
  log_like = f;
  if (posterior)
    for (int i = 0; i < n; i++)
      posterior[i] = (logU[i] <= 0.0 && w[i] > 0.0) ? std::exp(terms[i] - f) : 0.0;
  return true;
}

bool root_outside_vector(const RootPrior& prior, const StateMatrix& Q, int n, const double* u, bool want_gradient,
                         double& total, double* o, double* weight) {
  if (prior.kind == RootKind::fitzjohn) {
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; i++) {
      sum += u[i];
      squares += u[i] * u[i];
    }
    total = squares / sum;
    if (!(total > 0.0) || !std::isfinite(total)) return false;
    for (int i = 0; i < n; i++) o[i] = (want_gradient ? 2.0 * u[i] - total : u[i]) / (sum * total);
    return true;
  }
  if (!root_weights(prior, Q, n, nullptr, weight)) return false;
  total = 0.0;
  for (int i = 0; i < n; i++) total += weight[i] * u[i];
  if (!(total > 0.0) || !std::isfinite(total)) return false;
  for (int i = 0; i < n; i++) o[i] = weight[i] / total;
  return true;
}

}  // namespace varnic
