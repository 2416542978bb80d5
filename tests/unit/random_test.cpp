#include "optimise/random.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace varnic {
namespace {

using i64 = std::int64_t;

i64 mulmod64(i64 a, i64 s, i64 m) { return a * s % m; }

// L'Ecuyer's combined generator written straight from its recurrences in
// 64-bit arithmetic, to check the 32-bit package against.
struct Reference {
  i64 s1, s2;
  int next() {
    s1 = mulmod64(Xa1, s1, Xm1);
    s2 = mulmod64(Xa2, s2, Xm2);
    i64 z = s1 - s2;
    if (z < 1) z += Xm1 - 1;
    return static_cast<int>(z);
  }
};

TEST(RandomTest, JumpMultipliersAreTheMultipliersToThePowerTwoToTheFifty) {
  // Xa^(2^50) mod Xm by fifty squarings.
  i64 a1 = Xa1, a2 = Xa2;
  for (int i = 0; i < 50; ++i) {
    a1 = mulmod64(a1, a1, Xm1);
    a2 = mulmod64(a2, a2, Xm2);
  }
  EXPECT_EQ(a1, Xa1vw);
  EXPECT_EQ(a2, Xa2vw);
}

// ignlgi's Schrage steps split each seed by the quotient of modulus and
// multiplier; seeds on either side of a multiple of that quotient, and at
// the ends of the range, take every branch of the step.
TEST(RandomTest, OneStepFromSeedsAtTheEdgesOfSchragesSplit) {
  const int q1 = 53668, q2 = 52774;  // written out: what Xm / Xa comes to
  std::vector<int> seeds1 = {1, 2, Xa1 - 1, Xa1, q1 - 1, q1, q1 + 1, 2 * q1, 40013 * q1, 40013 * q1 + q1 - 1,
                             Xm1 - 2, Xm1 - 1};
  std::vector<int> seeds2 = {1, 2, Xa2 - 1, Xa2, q2 - 1, q2, q2 + 1, 2 * q2, 40691 * q2, 40691 * q2 + q2 - 1,
                             Xm2 - 2, Xm2 - 1};
  for (int s1 : seeds1) {
    for (int s2 : seeds2) {
      RandomState st;
      ASSERT_TRUE(setall(st, s1, s2));
      Reference ref{s1, s2};
      for (int i = 0; i < 3; ++i) ASSERT_EQ(ignlgi(st), ref.next()) << "seeds " << s1 << ", " << s2 << " value " << i;
    }
  }
}

TEST(RandomTest, IgnlgiFollowsLEcuyerFromTheGivenSeeds) {
  RandomState st;
  ASSERT_TRUE(setall(st, 1234567890, 123456789));
  Reference ref{1234567890, 123456789};
  for (int i = 0; i < 200000; ++i) {
    int got = ignlgi(st);
    ASSERT_EQ(got, ref.next()) << "value " << i;
    ASSERT_GE(got, 1);
    ASSERT_LE(got, Xm1 - 1);
  }
  GeneratorSeeds g1 = generator_seeds(st, 1);
  EXPECT_EQ(g1.cg1, ref.s1);
  EXPECT_EQ(g1.cg2, ref.s2);
  EXPECT_EQ(g1.ig1, 1234567890);
  EXPECT_EQ(g1.ig2, 123456789);
}

TEST(RandomTest, IgnlgiInstallsDefaultSeedsWhenNoneWereSet) {
  RandomState st;
  Reference ref{1234567890, 123456789};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ignlgi(st), ref.next());
  EXPECT_EQ(generator_seeds(st, 2).ig1, mulmod64(1234567890, Xa1vw, Xm1));
}

TEST(RandomTest, ValuesStayInRangeNearTheEdgesOfTheSeedRange) {
  // Seeds at the ends of their ranges exercise the wrap-around of z.
  const int seeds[][2] = {{1, 1}, {Xm1 - 1, Xm2 - 1}, {1, Xm2 - 1}, {Xm1 - 1, 1}, {Xm2, 7}};
  for (const auto& sd : seeds) {
    RandomState st;
    ASSERT_TRUE(setall(st, sd[0], sd[1]));
    Reference ref{sd[0], sd[1]};
    for (int i = 0; i < 20000; ++i) {
      int got = ignlgi(st);
      ASSERT_EQ(got, ref.next());
      ASSERT_GE(got, 1);
      ASSERT_LE(got, Xm1 - 1);
    }
  }
}

TEST(RandomTest, SetallSpacesTheVirtualGeneratorsAndStartsThemFresh) {
  RandomState st;
  ASSERT_TRUE(setall(st, 1234567890, 123456789));
  int g = 0;
  gscgn(st, 0, &g);
  EXPECT_EQ(g, 1);
  EXPECT_EQ(generator_seeds(st, 2).ig1, mulmod64(1234567890, Xa1vw, Xm1));
  EXPECT_EQ(generator_seeds(st, 2).ig2, mulmod64(123456789, Xa2vw, Xm2));
  i64 e1 = 1234567890, e2 = 123456789;
  for (int k = 1; k <= NUM_GENERATORS; ++k) {
    GeneratorSeeds s = generator_seeds(st, k);
    EXPECT_EQ(s.ig1, e1) << "generator " << k;
    EXPECT_EQ(s.ig2, e2) << "generator " << k;
    EXPECT_EQ(s.cg1, s.ig1) << "generator " << k;
    EXPECT_EQ(s.cg2, s.ig2) << "generator " << k;
    e1 = mulmod64(e1, Xa1vw, Xm1);
    e2 = mulmod64(e2, Xa2vw, Xm2);
  }
}

TEST(RandomTest, SetallRestartsGeneratorsThatHadAdvanced) {
  RandomState st;
  ASSERT_TRUE(setall(st, 42, 4242));
  for (int i = 0; i < 100; ++i) ignlgi(st);
  ASSERT_TRUE(setall(st, 42, 4242));
  Reference ref{42, 4242};
  EXPECT_EQ(ignlgi(st), ref.next());
}

// The program draws from generator 1 alone; the other 31 only get their
// seeds from setall.
TEST(RandomTest, DrawsAdvanceGeneratorOneAlone) {
  RandomState st;
  ASSERT_TRUE(setall(st, 1234567890, 123456789));
  std::vector<GeneratorSeeds> before;
  for (int g = 1; g <= NUM_GENERATORS; ++g) before.push_back(generator_seeds(st, g));
  Reference ref{1234567890, 123456789};
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ignlgi(st), ref.next()) << "value " << i;
  EXPECT_EQ(generator_seeds(st, 1).cg1, ref.s1);
  EXPECT_EQ(generator_seeds(st, 1).cg2, ref.s2);
  for (int g = 2; g <= NUM_GENERATORS; ++g) {
    EXPECT_EQ(generator_seeds(st, g).cg1, before[g - 1].cg1) << "generator " << g;
    EXPECT_EQ(generator_seeds(st, g).cg2, before[g - 1].cg2) << "generator " << g;
  }
}

// A fresh RandomState is the package as a process starts it: unseeded, so
// that its first draw installs the default seeds, whatever other states
// were seeded and drawn from before.
TEST(RandomTest, AFreshStateIsUnseeded) {
  RandomState used;
  ASSERT_TRUE(setall(used, 5, 6));
  int g = 7;
  gscgn(used, 1, &g);
  for (int i = 0; i < 10; ++i) ignlgi(used);

  RandomState st;
  int flag = -1;
  gssst(st, 0, &flag);
  EXPECT_EQ(flag, 0) << "seeds set";
  gsrgs(st, 0, &flag);
  EXPECT_EQ(flag, 0) << "constants installed";
  gscgn(st, 0, &flag);
  EXPECT_EQ(flag, 1) << "current generator";
  Reference ref{1234567890, 123456789};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ignlgi(st), ref.next()) << "value " << i;
  gssst(st, 0, &flag);
  EXPECT_EQ(flag, 1) << "seeds set by the first draw";
}

struct MltmodCase {
  int a, s, m;
};

TEST(RandomTest, MltmodAgreesWithSixtyFourBitArithmetic) {
  const MltmodCase table[] = {
      {Xa1vw, 1234567890, Xm1},   // a >= 2^30
      {Xa2vw, 123456789, Xm2},    // 2^15 <= a < 2^30
      {40014, Xm1 - 1, Xm1},      // a < 2^15
      {1, 1, Xm1},
      {Xm1 - 1, Xm1 - 1, Xm1},
      {1 << 30, Xm1 - 1, Xm1},
      {(1 << 30) - 1, Xm2 - 1, Xm2},
      {32767, 32767, 32768},
      {32768, 2, 32769},
      {32767, 2147483646, 2147483647},
      {2147483646, 2147483646, 2147483647},
      {1 << 15, 1 << 16, 1 << 30},
      {1, 2, 3},
      {2, 2, 3},
      {65536, 12345, 70001},
  };
  for (const auto& c : table)
    EXPECT_EQ(mltmod(c.a, c.s, c.m), mulmod64(c.a, c.s, c.m))
        << "a=" << c.a << " s=" << c.s << " m=" << c.m;

  // A sweep over many arguments of every size, fed by the generator under
  // test (checked against the reference above).
  RandomState st;
  ASSERT_TRUE(setall(st, 987654321, 192837465));
  const int moduli[] = {Xm1, Xm2, 2147483647, 1 << 30, 1000003, 32771, 32768, 97};
  for (int m : moduli) {
    for (int i = 0; i < 20000; ++i) {
      int a = 1 + ignlgi(st) % (m - 1);
      int s = 1 + ignlgi(st) % (m - 1);
      if (i % 3 == 0) a = 1 + a % 32767 % (m - 1);  // also many small a
      ASSERT_EQ(mltmod(a, s, m), mulmod64(a, s, m)) << "a=" << a << " s=" << s << " m=" << m;
    }
  }
}

TEST(RandomTest, MltmodRefusesArgumentsOutsideItsRange) {
  const MltmodCase bad[] = {
      {0, 5, 7}, {7, 5, 7}, {5, 0, 7}, {5, 7, 7}, {-1, 5, 7}, {5, -3, 7}, {Xa1vw, Xm1, Xm1},
  };
  for (const auto& c : bad)
    EXPECT_EQ(mltmod(c.a, c.s, c.m), MLTMOD_REFUSED) << "a=" << c.a << " s=" << c.s << " m=" << c.m;
}

// A seed out of range is refused before anything changes: the state draws
// on as it did.
TEST(RandomTest, SetallRefusesAnOutOfRangeSeedAndChangesNothing) {
  struct Seeds {
    int s1, s2;
  };
  for (const Seeds bad : {Seeds{0, 123456789}, Seeds{Xm1, 5}, Seeds{-4, 5}, Seeds{1234567890, Xm2},
                          Seeds{1234567890, 0}}) {
    RandomState st, untouched;
    ASSERT_TRUE(setall(st, 11, 12));
    ASSERT_TRUE(setall(untouched, 11, 12));
    EXPECT_FALSE(setall(st, bad.s1, bad.s2)) << bad.s1 << " " << bad.s2;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ignlgi(st), ignlgi(untouched)) << bad.s1 << " " << bad.s2;
  }
  RandomState st;
  EXPECT_TRUE(setall(st, 1, 1));
  EXPECT_TRUE(setall(st, Xm1 - 1, Xm2 - 1));
}

TEST(RandomTest, GscgnRefusesAGeneratorThatDoesNotExist) {
  RandomState st;
  for (int bad : {0, -1, NUM_GENERATORS + 1}) {
    int g = bad;
    EXPECT_FALSE(gscgn(st, 1, &g)) << bad;
    gscgn(st, 0, &g);
    EXPECT_EQ(g, 1) << bad;
  }
  int g = NUM_GENERATORS;
  EXPECT_TRUE(gscgn(st, 1, &g));
}

struct SeedCase {
  int draw, m, expected;
};

TEST(RandomTest, SeedInRangeMendsOnlyDrawsOutsideTheRange) {
  const SeedCase table[] = {
      {0, Xm1, 1},
      {Xm1, Xm1, 2},
      {Xm1 + 1, Xm1, 3},
      {2147483647, Xm1, 1 + 2147483647 % (Xm1 - 1)},
      {0, Xm2, 1},
      {Xm2, Xm2, 2},
      {Xm1, Xm2, 1 + Xm1 % (Xm2 - 1)},
      {2147483647, Xm2, 1 + 2147483647 % (Xm2 - 1)},
      {-5, Xm1, Xm1 - 5},
      // In range: untouched.
      {1, Xm1, 1},
      {Xm1 - 1, Xm1, Xm1 - 1},
      {1804289383, Xm1, 1804289383},
      {1, Xm2, 1},
      {Xm2 - 1, Xm2, Xm2 - 1},
      {846930886, Xm2, 846930886},
  };
  for (const auto& c : table) {
    int got = seed_in_range(c.draw, c.m);
    EXPECT_EQ(got, c.expected) << "draw=" << c.draw << " m=" << c.m;
    EXPECT_GE(got, 1);
    EXPECT_LE(got, c.m - 1);
  }
}

TEST(RandomTest, InitRanSeedsFromTheFirstTwoDrawsAndLeavesTheRestToTheMinimiser) {
  for (unsigned seed : {0u, 1u, 2u, 12345u, 4000000000u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CRand c;
    c.seed(seed);
    int r1 = c.next();
    int r2 = c.next();
    int r3 = c.next();
    RandomState st;
    init_ran_with_seed(st, seed);
    EXPECT_EQ(st.crand.next(), r3);
    GeneratorSeeds g1 = generator_seeds(st, 1);
    EXPECT_EQ(g1.ig1, seed_in_range(r1, Xm1));
    EXPECT_EQ(g1.ig2, seed_in_range(r2, Xm2));
    Reference ref{g1.ig1, g1.ig2};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ignlgi(st), ref.next());
  }
}

// A seeded run's starting points and random steps are the ones the program
// drew from the C library's rand(); CRand must give the same values for
// every seed, including 0 (taken as 1) and seeds past INT_MAX (taken as
// negative words by the C library's initialisation).
TEST(RandomTest, CRandReproducesTheCLibrarysRand) {
  const unsigned seeds[] = {0u, 1u, 2u, 7u, 12345u, 2147483647u, 2147483648u, 4000000000u, 4294967295u};
  for (unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::srand(seed);
    CRand c;
    c.seed(seed);
    for (int i = 0; i < 1000; ++i) {
      int expected = std::rand();
      ASSERT_EQ(c.next(), expected) << "value " << i;
    }
  }
  // Reseeding starts the sequence again, wherever it had got to.
  CRand c;
  c.seed(12345);
  int first = c.next();
  for (int i = 0; i < 500; ++i) c.next();
  c.seed(12345);
  EXPECT_EQ(c.next(), first);
}

// What one state gives drawn alone: n values from the generator and from its
// rand() sequence, taken in turn.
std::vector<int> drawn_alone(unsigned seed, int n) {
  RandomState st;
  init_ran_with_seed(st, seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(ignlgi(st));
    out.push_back(st.crand.next());
  }
  return out;
}

TEST(RandomTest, StatesSeededAlikeAndDrawnInTurnEachGiveTheSequenceOfOneAlone) {
  const int n = 2000;
  for (unsigned seed : {1u, 4000000000u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<int> alone = drawn_alone(seed, n);
    RandomState a, b;
    init_ran_with_seed(a, seed);
    init_ran_with_seed(b, seed);
    std::vector<int> got_a, got_b;
    for (int i = 0; i < n; ++i) {
      got_a.push_back(ignlgi(a));
      got_b.push_back(ignlgi(b));
      got_b.push_back(b.crand.next());
      got_a.push_back(a.crand.next());
    }
    EXPECT_TRUE(got_a == alone);
    EXPECT_TRUE(got_b == alone);
  }
}

TEST(RandomTest, InitRanFromTheClockSetsUsableSeeds) {
  RandomState st;
  init_ran(st);
  int set = 0;
  gssst(st, 0, &set);
  EXPECT_EQ(set, 1);
  GeneratorSeeds g1 = generator_seeds(st, 1);
  EXPECT_GE(g1.ig1, 1);
  EXPECT_LE(g1.ig1, Xm1 - 1);
  EXPECT_GE(g1.ig2, 1);
  EXPECT_LE(g1.ig2, Xm2 - 1);
}

}  // namespace
}  // namespace varnic
