// Random integers for the search's starting points: L'Ecuyer and Cote's
// combined multiplicative congruential generator with 32 virtual generators,
// in the shape of RANLIB's generator module. The program only ever draws from
// generator 1, seeded from the clock by init_ran or from the control file's
// "seed" by init_ran_with_seed, and for each analysis of testall from a
// seed of its own. Every position
// lives in a RandomState that the caller owns, so that analyses on several
// threads each draw from a sequence of their own.
#pragma once

#include <array>
#include <cstdint>

namespace varnic {

// The two components' moduli and multipliers, and each multiplier raised to
// 2^50 modulo its modulus: the distance between the starting points of two
// neighbouring virtual generators. Everything the package computes stays
// within 32-bit signed integers.
constexpr int Xm1 = 2147483563;
constexpr int Xm2 = 2147483399;
constexpr int Xa1 = 40014;
constexpr int Xa2 = 40692;
constexpr int Xa1vw = 2082007225;
constexpr int Xa2vw = 784306273;

constexpr int NUM_GENERATORS = 32;

// The C library's rand() as glibc computes it (the additive feedback
// generator r[i] = r[i-3] + r[i-31] behind srand and rand), so that a seed
// gives the sequence it always gave while each RandomState keeps a position
// of its own: the shared rand() would hand threads each other's draws.
struct CRand {
  std::array<std::uint32_t, 31> r{};
  int front = 3;  // r[front] += r[rear] makes the next value
  int rear = 0;
  // srand(seed): a seed of 0 counts as 1, as in the C library.
  void seed(unsigned seed);
  // rand(): 0..2^31-1.
  int next();
};

// The generator package's seeds and flags, and the rand() sequence that the
// seeds are drawn from and the minimiser's random steps go on with.
struct RandomState {
  // Indexed by generator number minus 1.
  std::array<int, NUM_GENERATORS> Xig1{}, Xig2{};  // initial seeds
  std::array<int, NUM_GENERATORS> Xcg1{}, Xcg2{};  // current seeds
  // Only gscgn, gsrgs and gssst touch these three.
  int curntg = 1;
  int qinit = 0;
  int qstate = 0;
  CRand crand;
};

// Seeds the package from the clock: init_ran_with_seed(time(nullptr)).
void init_ran(RandomState& state);

// crand.seed(seed), then the next two crand values, each brought into the range
// its component accepts, become the seeds of generator 1 through setall. The
// minimiser's random steps go on with the same sequence.
void init_ran_with_seed(RandomState& state, unsigned seed);

// A rand() draw as a seed for a component of modulus m: a draw in 1..m-1 is
// kept; any other becomes 1 + draw mod (m - 1), so that a clock that happens
// to give 0 or a value past the modulus does not end the run.
int seed_in_range(int draw, int m);

// Sets the initial and current seeds of all 32 generators from generator 1's
// two seeds, 1 <= iseed1 <= Xm1-1 and 1 <= iseed2 <= Xm2-1, and returns
// true; refuses other seeds (false), changing nothing. The current generator
// stays current.
[[nodiscard]] bool setall(RandomState& state, int iseed1, int iseed2);

// The next value of the current generator, in 1..Xm1-1. Installs the seeds
// (1234567890, 123456789) when none were ever set.
int ignlgi(RandomState& state);

// What mltmod returns for arguments outside its range.
constexpr int MLTMOD_REFUSED = -1;

// (a*s) mod m for 0 < a < m and 0 < s < m, using 32-bit arithmetic only;
// MLTMOD_REFUSED for any other argument.
int mltmod(int a, int s, int m);

// Marks the constants installed.
void inrgcm(RandomState& state);

// Get-or-set routines for the package flags: getset 0 copies the value into
// *value, getset 1 stores *value. gscgn: the current generator (1..32; it
// refuses other numbers with false, changing nothing); gsrgs: the
// constants-installed flag; gssst: the seeds-set flag.
bool gscgn(RandomState& state, int getset, int* g);
void gsrgs(RandomState& state, int getset, int* qvalue);
void gssst(RandomState& state, int getset, int* qset);

// Initial and current seeds of one generator, for checking the package.
struct GeneratorSeeds {
  int ig1, ig2;  // initial seeds of the two components
  int cg1, cg2;  // current seeds
};
GeneratorSeeds generator_seeds(const RandomState& state, int g);  // g in 1..32

}  // namespace varnic
