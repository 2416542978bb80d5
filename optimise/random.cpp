#include "optimise/random.h"

#include <array>
#include <cstdlib>
#include <ctime>

namespace varnic {

bool gscgn(RandomState& state, int getset, int* g) {
  if (getset == 0) {
    *g = state.curntg;
    return true;
  }
  if (*g < 1 || *g > NUM_GENERATORS) return false;
  state.curntg = *g;
  return true;
}

void gsrgs(RandomState& state, int getset, int* qvalue) {
  if (getset == 0)
    *qvalue = state.qinit;
  else
    state.qinit = *qvalue;
}

void gssst(RandomState& state, int getset, int* qset) {
  if (getset == 0)
    *qset = state.qstate;
  else
    state.qstate = *qset;
}

void inrgcm(RandomState& state) {
  // The constants are compile-time values here, so installing them comes
  // down to raising the flag that the rest of the package checks.
  int one = 1;
  gsrgs(state, 1, &one);
}

int mltmod(int a, int s, int m) {
  constexpr int h = 32768;
  if (!(a > 0 && a < m && s > 0 && s < m)) return MLTMOD_REFUSED;

  // Schrage-style decomposition of a into 15-bit halves keeps every product
  // below 2^31, so the package works with plain 32-bit ints.
  int a0, a1, k, p, q, qh, rh;
  if (a < h) {
    a0 = a;
    p = 0;
  } else {
    a1 = a / h;
    a0 = a - h * a1;
    qh = m / h;
    rh = m - h * qh;
    if (a1 >= h) {
      a1 -= h;
      k = s / qh;
      p = h * (s - k * qh) - k * rh;
      while (p < 0) p += m;
    } else {
      p = 0;
    }
    if (a1 != 0) {
      q = m / a1;
      k = s / q;
      p -= k * (m - a1 * q);
      if (p > 0) p -= m;
      p += a1 * (s - k * q);
      while (p < 0) p += m;
    }
    k = p / qh;
    p = h * (p - k * qh) - k * rh;
    while (p < 0) p += m;
  }
  if (a0 != 0) {
    q = m / a0;
    k = s / q;
    p -= k * (m - a0 * q);
    if (p > 0) p -= m;
    p += a0 * (s - k * q);
    while (p < 0) p += m;
  }
  return p;
}

bool setall(RandomState& state, int iseed1, int iseed2) {
  if (iseed1 < 1 || iseed1 > Xm1 - 1 || iseed2 < 1 || iseed2 > Xm2 - 1) return false;
  int one = 1;
  gssst(state, 1, &one);
  int ocgn;
  gscgn(state, 0, &ocgn);
  int qrgnin;
  gsrgs(state, 0, &qrgnin);
  if (!qrgnin) inrgcm(state);

  auto& Xig1 = state.Xig1;
  auto& Xig2 = state.Xig2;
  auto& Xcg1 = state.Xcg1;
  auto& Xcg2 = state.Xcg2;
  Xig1[0] = iseed1;
  Xig2[0] = iseed2;
  Xcg1[0] = Xig1[0];
  Xcg2[0] = Xig2[0];
  for (int g = 1; g < NUM_GENERATORS; ++g) {
    Xig1[g] = mltmod(Xa1vw, Xig1[g - 1], Xm1);
    Xig2[g] = mltmod(Xa2vw, Xig2[g - 1], Xm2);
    Xcg1[g] = Xig1[g];
    Xcg2[g] = Xig2[g];
  }
  gscgn(state, 1, &ocgn);
  return true;
}

int ignlgi(RandomState& state) {
  int qrgnin;
  gsrgs(state, 0, &qrgnin);
  if (!qrgnin) inrgcm(state);
  int qqssd;
  gssst(state, 0, &qqssd);
  if (!qqssd) static_cast<void>(setall(state, 1234567890, 123456789));

  int curntg;
  gscgn(state, 0, &curntg);
  int s1 = state.Xcg1[curntg - 1];
  int s2 = state.Xcg2[curntg - 1];
  // 53668, 12211 and 52774, 3791 are quotient and remainder of each modulus
  // by its multiplier: Schrage's method, so no product leaves 32 bits.
  int k = s1 / 53668;
  s1 = Xa1 * (s1 - k * 53668) - k * 12211;
  if (s1 < 0) s1 += Xm1;
  k = s2 / 52774;
  s2 = Xa2 * (s2 - k * 52774) - k * 3791;
  if (s2 < 0) s2 += Xm2;
  state.Xcg1[curntg - 1] = s1;
  state.Xcg2[curntg - 1] = s2;
  int z = s1 - s2;
  if (z < 1) z += Xm1 - 1;
  return z;
}

int seed_in_range(int draw, int m) {
  if (draw >= 1 && draw <= m - 1) return draw;
  // rand() never gives a negative value, but keep the result in 1..m-1 for
  // any int all the same.
  long long r = static_cast<long long>(draw) % (m - 1);
  if (r < 0) r += m - 1;
  return static_cast<int>(1 + r);
}

void init_ran_with_seed(RandomState& state, unsigned seed) {
  state.crand.seed(seed);
  int iseed1 = state.crand.next();
  int iseed2 = state.crand.next();
  // seed_in_range keeps both seeds where setall takes them.
  static_cast<void>(setall(state, seed_in_range(iseed1, Xm1), seed_in_range(iseed2, Xm2)));
}

void init_ran(RandomState& state) { init_ran_with_seed(state, static_cast<unsigned>(std::time(nullptr))); }

GeneratorSeeds generator_seeds(const RandomState& state, int g) {
  return GeneratorSeeds{state.Xig1[g - 1], state.Xig2[g - 1], state.Xcg1[g - 1], state.Xcg2[g - 1]};
}

void CRand::seed(unsigned seed) {
  // The C library's own initialisation: a Lehmer sequence (Schrage's
  // arithmetic, on the seed as a signed 32-bit number), then 310 values
  // thrown away so that neighbouring seeds part company.
  std::int32_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
  r[0] = static_cast<std::uint32_t>(word);
  for (std::size_t i = 1; i < r.size(); ++i) {
    const long hi = word / 127773;
    const long lo = word % 127773;
    long next = 16807 * lo - 2836 * hi;
    if (next < 0) next += 2147483647;
    word = static_cast<std::int32_t>(next);
    r[i] = static_cast<std::uint32_t>(word);
  }
  front = 3;
  rear = 0;
  for (int i = 0; i < 310; ++i) next();
}

int CRand::next() {
  r[front] += r[rear];
  const int result = static_cast<int>(r[front] >> 1);
  front = front + 1 == static_cast<int>(r.size()) ? 0 : front + 1;
  rear = rear + 1 == static_cast<int>(r.size()) ? 0 : rear + 1;
  return result;
}

}  // namespace varnic
