// The upper tail of the chi-square distribution, for the p-values of
// likelihood-ratio tests.
#pragma once

namespace varnic {

// P(X >= x) for X chi-square with df degrees of freedom (df >= 1): the
// regularised upper incomplete gamma function Q(df/2, x/2). 1 for x <= 0.
double chi_square_upper(double x, int df);

}  // namespace varnic
