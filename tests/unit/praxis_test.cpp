#include "optimise/praxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace varnic {
namespace {

// Every point an objective was asked for, and whether it was asked in the
// caller's own array (where praxis takes its random steps) or in a trial
// point of its own.
struct Recorder {
  const double* caller_point = nullptr;
  std::vector<std::vector<double>> points;
  std::vector<bool> at_caller;
  void note(const double* x, int n) {
    points.emplace_back(x, x + n);
    at_caller.push_back(x == caller_point);
  }
};

using PlainObjective = double (*)(double* x, int n);

// f, with every evaluation noted in rec.
PraxisObjective recorded(PlainObjective f, Recorder& rec) {
  return [f, &rec](double* x, int n) {
    rec.note(x, n);
    return f(x, n);
  };
}

// Minimum 0 at c_i = i - 4.5, with coupled variables and spread curvatures.
double quadratic10(double* x, int) {
  double f = 0.0;
  for (int i = 0; i < 10; ++i) {
    double u = x[i] - (i - 4.5);
    double w = i + 1 < 10 ? x[i + 1] - (i + 1 - 4.5) : 0.0;
    f += (1.0 + i) * u * u + 0.5 * u * w;
  }
  return f;
}

// Pairs of Rosenbrock's banana; minimum 0 at all ones.
double rosenbrock(double* x, int n) {
  double f = 0.0;
  for (int i = 0; i + 1 < n; i += 2) {
    double a = x[i + 1] - x[i] * x[i];
    double b = 1.0 - x[i];
    f += 100.0 * a * a + b * b;
  }
  return f;
}

// The second variable is the dummy the search adds when one variable is free.
double flat_in_second(double* x, int) {
  double u = x[0] - 2.0;
  return u * u + 3.0;
}

// A simple bowl, for driving the individual steps.
double bowl(double* x, int n) {
  double f = 0.0;
  for (int i = 0; i < n; ++i) f += (i + 1) * (x[i] - 1.0) * (x[i] - 1.0);
  return f;
}

// A minimiser whose random steps draw from a rand() sequence of its own,
// started at seed as srand(seed) would start it.
struct SeededPraxis {
  CRand rand;
  Praxis state;
  SeededPraxis(unsigned seed, int illc, int ktm) {
    rand.seed(seed);
    state.random = &rand;
    state.illc = illc;
    state.ktm = ktm;
  }
  SeededPraxis(const SeededPraxis&) = delete;
  SeededPraxis& operator=(const SeededPraxis&) = delete;
};

struct PraxisCase {
  const char* name;
  PlainObjective f;
  std::vector<double> start;
  std::vector<double> minimum;  // expected point (NaN: any value)
  double fmin;
  double ftol;  // allowed excess over the minimum value
  int caution;  // ktm
};

const double kAny = std::nan("");

// praxis stops once its steps fall below about m2 * |x| with m2 = 1e-4 (its
// machine-precision constant is 1e-8), and random steps may leave it a few
// such steps away; ten of them is the accuracy a run must reach.
double coordinate_tolerance(const std::vector<double>& minimum) {
  double r = 0.0;
  for (double m : minimum)
    if (!std::isnan(m)) r += m * m;
  return 10.0 * 1e-4 * (1.0 + std::sqrt(r));
}

std::vector<PraxisCase> cases() {
  std::vector<double> q10_start(10, 0.0), q10_min;
  for (int i = 0; i < 10; ++i) q10_min.push_back(i - 4.5);
  return {
      {"quadratic of 10 variables", quadratic10, q10_start, q10_min, 0.0, 1e-4, 1},
      {"quadratic of 10 variables, more patience", quadratic10, q10_start, q10_min, 0.0, 1e-4, 3},
      {"Rosenbrock, 2 variables", rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 0.0, 1e-6, 1},
      {"Rosenbrock, 4 variables", rosenbrock, {-1.2, 1.0, -1.2, 1.0}, {1.0, 1.0, 1.0, 1.0}, 0.0, 1e-6, 1},
      {"Rosenbrock, 2 variables, more patience", rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 0.0, 1e-6, 4},
      {"constant in one variable", flat_in_second, {0.3, 0.0}, {2.0, kAny}, 3.0, 1e-8, 1},
      {"bowl of 35 variables", bowl, std::vector<double>(MAX_DIM, 0.0), std::vector<double>(MAX_DIM, 1.0), 0.0,
       1e-3, 1},
  };
}

TEST(PraxisTest, ReachesTheMinimumOfStandardFunctions) {
  for (const auto& c : cases()) {
    for (unsigned seed : {1u, 2u, 3u, 77u, 31337u}) {
      for (int start_illc : {0, 1}) {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed) + ", illc " +
                     std::to_string(start_illc));
        SeededPraxis m(seed, start_illc, c.caution);
        int n = static_cast<int>(c.start.size());
        std::vector<double> x = c.start;
        double f_start = c.f(x.data(), n);
        double f = praxis(m.state, c.f, x.data(), n);
        EXPECT_LE(f, f_start);
        EXPECT_DOUBLE_EQ(f, c.f(x.data(), n)) << "x must hold the point whose value is returned";
        EXPECT_NEAR(f, c.fmin, c.ftol);
        double xtol = coordinate_tolerance(c.minimum);
        for (int i = 0; i < n; ++i) {
          if (std::isnan(c.minimum[i]))
            EXPECT_TRUE(std::isfinite(x[i])) << "x[" << i << "]";
          else
            EXPECT_NEAR(x[i], c.minimum[i], xtol) << "x[" << i << "]";
        }
      }
    }
  }
}

TEST(PraxisTest, RestartsFromItsOwnResultDoNotGetWorse) {
  // The search runs praxis again and again from where the last run ended.
  SeededPraxis m(5, 1, 1);
  std::vector<double> x = {-1.2, 1.0, -1.2, 1.0};
  double previous = rosenbrock(x.data(), 4);
  for (int run = 0; run < 6; ++run) {
    double f = praxis(m.state, rosenbrock, x.data(), 4);
    EXPECT_LE(f, previous) << "run " << run;
    previous = f;
  }
  EXPECT_LT(previous, 1e-8);
}

// Returns values that jump about, so that random steps and line searches
// meet many rises; the value praxis returns must still not exceed the start.
double rugged(double* x, int n) {
  double f = 0.0;
  for (int i = 0; i < n; ++i) f += x[i] * x[i] + 0.3 * std::sin(40.0 * x[i] + i);
  return f;
}

TEST(PraxisTest, NeverReturnsMoreThanTheStartingValue) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    for (int start_illc : {0, 1}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", illc " + std::to_string(start_illc));
      SeededPraxis m(seed, start_illc, 1 + static_cast<int>(seed % 3));
      std::vector<double> x = {0.7, -0.4, 0.25, 1.1, -0.9};
      double f_start = rugged(x.data(), 5);
      double f = praxis(m.state, rugged, x.data(), 5);
      EXPECT_LE(f, f_start);
      EXPECT_DOUBLE_EQ(f, rugged(x.data(), 5));
    }
  }
}

// 1 - x0 until x0 reaches 1, then exactly 0 however far x0 goes, and the
// second variable never read: a likelihood that stops changing once a rate
// is large enough, with the search's dummy variable. On the plateau every
// line search takes its full step and nothing lowers the value; the run
// still ends, at a point of the plateau.
double plateau(double* x, int) { return x[0] < 1.0 ? 1.0 - x[0] : 0.0; }

TEST(PraxisTest, ARunOnAPlateauEnds) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (int start_illc : {0, 1}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", illc " + std::to_string(start_illc));
      SeededPraxis m(seed, start_illc, 1);
      Recorder rec;
      std::vector<double> x = {0.5, 0.0};
      const double f = praxis(m.state, recorded(plateau, rec), x.data(), 2);
      EXPECT_EQ(f, 0.0);
      EXPECT_GE(x[0], 1.0);
      // Ended by the plateau rule (50 iterations without a change), not
      // after wandering: a few hundred evaluations at most.
      EXPECT_LT(rec.points.size(), 2000u);
    }
  }
}

TEST(PraxisTest, StartsWithTheCallersPoint) {
  SeededPraxis m(1, 0, 1);
  Recorder rec;
  std::vector<double> x = {0.5, -2.0, 3.0};
  std::vector<double> start = x;
  praxis(m.state, recorded(bowl, rec), x.data(), 3);
  ASSERT_FALSE(rec.points.empty());
  EXPECT_EQ(rec.points.front(), start);
}

TEST(PraxisTest, PrintsNothing) {
  SeededPraxis m(3, 1, 2);
  std::vector<double> x = {-1.2, 1.0};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  praxis(m.state, rosenbrock, x.data(), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PraxisTest, LineSearchAlongAFlatDirectionStepsBackByTheMaximumStep) {
  Praxis p;
  std::vector<double> x = {0.5, 4.0};
  p.enter(flat_in_second, x.data(), 2);
  double f_before = p.fx;
  double d2 = 0.0, x1 = 0.0;
  p.min(1, 2, d2, x1, p.fx, false);
  EXPECT_DOUBLE_EQ(x1, -p.h);
  EXPECT_DOUBLE_EQ(d2, p.small);
  EXPECT_DOUBLE_EQ(x[0], 0.5);
  EXPECT_DOUBLE_EQ(x[1], 4.0 - p.h);
  EXPECT_DOUBLE_EQ(p.fx, f_before);
  EXPECT_EQ(p.nl, 1);
}

TEST(PraxisTest, LineSearchWithoutAKnownStepTriesTheNegativeSideFirst) {
  Praxis p;
  Recorder rec;
  std::vector<double> x = {0.3, 0.2};
  p.enter(recorded(bowl, rec), x.data(), 2);
  rec.points.clear();
  double d2 = 0.0, x1 = 0.0;
  p.min(0, 2, d2, x1, p.fx, false);
  ASSERT_FALSE(rec.points.empty());
  EXPECT_LT(rec.points.front()[0], 0.3);
  EXPECT_EQ(rec.points.front()[1], 0.2);
  // Along a coordinate the bowl is a parabola, which the search fits
  // exactly: it lands on the minimum and measures half the second
  // derivative.
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_NEAR(x1, 0.7, 1e-9);
  EXPECT_EQ(x[1], 0.2);
  EXPECT_NEAR(d2, 1.0, 1e-6);
  EXPECT_NEAR(p.fx, bowl(x.data(), 2), 1e-15);
}

TEST(PraxisTest, LineSearchUsesTheKnownValueOfAGivenStep) {
  Praxis p;
  Recorder rec;
  std::vector<double> x = {0.0, 0.0};
  p.enter(recorded(bowl, rec), x.data(), 2);
  // Along the second axis the bowl has curvature 2 (second derivative 4);
  // from 0, the step 0.5 has the known value 1 + 2 * 0.25.
  double d2 = 0.0, x1 = 0.5;
  double f1 = bowl(std::vector<double>{0.0, 0.5}.data(), 2);
  rec.points.clear();
  p.min(1, 4, d2, x1, f1, true);
  ASSERT_FALSE(rec.points.empty());
  for (const auto& pt : rec.points) EXPECT_NE(pt[1], 0.5) << "the known step was evaluated again";
  EXPECT_NEAR(x1, 1.0, 1e-6);
  EXPECT_NEAR(x[1], 1.0, 1e-6);
  EXPECT_NEAR(d2, 2.0, 1e-6);
}

// Index of the first evaluation after the opening line search along the
// first axis, i.e. the first one that is not the start point moved along
// coordinate 0 only.
size_t end_of_first_search(const Recorder& rec, const std::vector<double>& start) {
  for (size_t e = 1; e < rec.points.size(); ++e) {
    const auto& p = rec.points[e];
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] != start[i]) return e;
  }
  return rec.points.size();
}

TEST(PraxisTest, IllConditionedAtEntryTakesARandomStepRightAfterTheFirstSearch) {
  for (unsigned seed : {1u, 9u, 123u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededPraxis m(seed, 1, 1);
    std::vector<double> x = {0.5, -2.0, 3.0};
    std::vector<double> start = x;
    Recorder rec;
    rec.caller_point = x.data();
    praxis(m.state, recorded(bowl, rec), x.data(), 3);
    ASSERT_TRUE(rec.at_caller.at(0));
    size_t e = end_of_first_search(rec, start);
    ASSERT_LT(e, rec.points.size());
    for (size_t i = 1; i < e; ++i) EXPECT_FALSE(rec.at_caller[i]);
    // The random step moves the caller's point itself and is evaluated
    // there.
    EXPECT_TRUE(rec.at_caller[e]);
  }
}

TEST(PraxisTest, WellConditionedAtEntrySearchesTheNextAxisWithoutARandomStep) {
  SeededPraxis m(1, 0, 1);
  std::vector<double> x = {0.5, -2.0, 3.0};
  std::vector<double> start = x;
  Recorder rec;
  rec.caller_point = x.data();
  praxis(m.state, recorded(bowl, rec), x.data(), 3);
  size_t e = end_of_first_search(rec, start);
  ASSERT_LT(e, rec.points.size());
  EXPECT_FALSE(rec.at_caller[e]);
  // Only coordinate 1 differs from where the first search left the point.
  const auto& p = rec.points[e];
  EXPECT_NE(p[1], start[1]);
  EXPECT_EQ(p[2], start[2]);
}

// A quadratic bowl around target, plus 5 so that the values are not small.
PraxisObjective around(std::vector<double> target) {
  return [target](double* x, int n) {
    double f = 5.0;
    for (int i = 0; i < n; ++i) f += (x[i] - target[i]) * (x[i] - target[i]);
    return f;
  };
}

// Sweep end points (0,0), (1,1) and the current point (3,3) lie on a line,
// so the curve through them is that line, with (1,1) at parameter 0 and
// (3,3) at parameter 2*sqrt(2).
void set_up_quad(Praxis& p, std::vector<double>& x, const PraxisObjective& f, int line_searches) {
  x = {3.0, 3.0};
  p.enter(f, x.data(), 2);
  p.q0[0] = p.q0[1] = 0.0;
  p.q1[0] = p.q1[1] = 1.0;
  p.qd0 = std::sqrt(2.0);
  p.qf1 = f(p.q1.data(), 2);
  p.fx = f(x.data(), 2);
  p.nl = line_searches;
}

TEST(PraxisTest, QuadSearchesAlongTheCurveThroughTheLastSweepEnds) {
  // The target sits on the line at parameter 0.5 from (1,1).
  double a = 1.0 + 0.5 / std::sqrt(2.0);
  PraxisObjective f = around({a, a});
  Praxis p;
  std::vector<double> x;
  set_up_quad(p, x, f, 3 * 2 * 2);
  p.quad();
  EXPECT_NEAR(x[0], a, 1e-9);
  EXPECT_NEAR(x[1], a, 1e-9);
  EXPECT_NEAR(p.fx, 5.0, 1e-12);
  EXPECT_EQ(p.q0[0], 1.0);
  EXPECT_EQ(p.q0[1], 1.0);
  EXPECT_EQ(p.q1[0], 3.0);
  EXPECT_EQ(p.q1[1], 3.0);
  EXPECT_DOUBLE_EQ(p.qd0, 2.0 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(p.qf1, f(p.q1.data(), 2));
}

TEST(PraxisTest, QuadFallsBackToTheCurrentPointWhenItMayNotSearch) {
  double a = 1.0 + 0.5 / std::sqrt(2.0);
  Recorder rec;
  PraxisObjective target = around({a, a});
  PraxisObjective f = [&](double* x, int n) {
    rec.note(x, n);
    return target(x, n);
  };
  struct FallbackCase {
    const char* why;
    int line_searches;
    double qd0;
  };
  const FallbackCase table[] = {
      {"too few line searches", 3 * 2 * 2 - 1, std::sqrt(2.0)},
      {"first sweep of the run", 100, 0.0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.why);
    Praxis p;
    std::vector<double> x;
    set_up_quad(p, x, f, c.line_searches);
    p.qd0 = c.qd0;
    double f_before = p.fx;
    rec.points.clear();
    p.quad();
    EXPECT_TRUE(rec.points.empty());
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(x[1], 3.0);
    EXPECT_EQ(p.fx, f_before);
    // The value kept is the value at the point kept, and the sweep end
    // points still move on, so that the next sweep's curve is measured
    // from this one.
    EXPECT_EQ(p.fx, target(x.data(), 2));
    EXPECT_EQ(p.q0[0], 1.0);
    EXPECT_EQ(p.q1[0], 3.0);
    EXPECT_EQ(p.qf1, target(p.q1.data(), 2));
    EXPECT_DOUBLE_EQ(p.qd0, 2.0 * std::sqrt(2.0));
  }
}

TEST(PraxisTest, SortOrdersEstimatesAndMovesTheirDirections) {
  struct SortCase {
    std::vector<double> d;
    std::vector<double> sorted;
    std::vector<int> column_from;  // original column now at each place
  };
  const SortCase table[] = {
      // The first exchange moves the first 1 to the end, so the two equal
      // estimates swap directions.
      {{1, 1, 2}, {2, 1, 1}, {2, 1, 0}},
      {{3, 2, 1}, {3, 2, 1}, {0, 1, 2}},
      {{1, 2, 3, 4}, {4, 3, 2, 1}, {3, 2, 1, 0}},
      {{5, 5}, {5, 5}, {0, 1}},
      {{0.5, 7, 0.5, 7}, {7, 7, 0.5, 0.5}, {1, 3, 2, 0}},
  };
  std::vector<double> dummy(MAX_DIM, 0.0);
  for (const auto& c : table) {
    int n = static_cast<int>(c.d.size());
    Praxis p;
    p.enter(bowl, dummy.data(), n);
    // Column j is recognisable by its entries j*10 + row.
    for (int i = 0; i < n; ++i) {
      p.d[i] = c.d[i];
      for (int j = 0; j < n; ++j) p.v[i][j] = j * 10 + i;
    }
    p.sort();
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(p.d[j], c.sorted[j]) << "d[" << j << "]";
      for (int i = 0; i < n; ++i) EXPECT_EQ(p.v[i][j], c.column_from[j] * 10 + i);
    }
  }
}

TEST(PraxisTest, RandomStepsTakeOneDrawEachFromTheirOwnSequence) {
  for (unsigned seed : {1u, 99u, 4000000000u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // What the C library's rand() gives after srand(seed): the draws
    // behind a seeded run's random steps.
    std::srand(seed);
    std::vector<int> draws;
    for (int i = 0; i < 1001; ++i) draws.push_back(std::rand());

    SeededPraxis m(seed, 0, 1);
    SeededPraxis other(seed + 1, 0, 1);
    for (int i = 0; i < 1000; ++i) {
      other.state.rndom();  // another minimiser's draws take nothing from this one
      double u = m.state.rndom();
      // The draw's low 14 bits as a fraction of 2^14: a value in [0, 1) on
      // a grid of 2^-14, as the C library's rand() gave the program's steps.
      EXPECT_EQ(u, std::ldexp(draws[i] & 0x3fff, -14)) << "draw " << i;
      EXPECT_GE(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
    // Exactly one draw per step: the sequence goes on where the steps left it.
    EXPECT_EQ(m.rand.next(), draws[1000]);
  }
}

// Every point one run evaluates: praxis on Rosenbrock's function of four
// variables from its usual start, drawing from rand() seeded as given, with
// the state's illc as found.
std::vector<std::vector<double>> observed_run(Praxis& state, CRand& rand, unsigned seed) {
  rand.seed(seed);
  state.ktm = 1;
  std::vector<double> x = {-1.2, 1.0, -1.2, 1.0};
  Recorder rec;
  praxis(state, recorded(rosenbrock, rec), x.data(), 4);
  return rec.points;
}

// Leaves the minimiser's working state as a run on f from start leaves it.
void leave_state_of(Praxis& state, CRand& rand, PlainObjective f, std::vector<double> start, int ktm_then) {
  rand.seed(4242);
  state.illc = 1;
  state.ktm = ktm_then;
  praxis(state, f, start.data(), static_cast<int>(start.size()));
}

TEST(PraxisTest, OnlyIllcAndTheRandSequenceCarryOverBetweenRuns) {
  for (unsigned seed : {1u, 17u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CRand rand;
    Praxis state;
    state.random = &rand;
    // The same run after earlier runs that left very different directions,
    // curvatures, counters and step bounds behind, and in a record that
    // never ran.
    std::vector<std::vector<double>> after[2][2];
    for (int entry_illc : {0, 1}) {
      leave_state_of(state, rand, quadratic10, std::vector<double>(10, 0.0), 3);
      state.illc = entry_illc;
      after[entry_illc][0] = observed_run(state, rand, seed);
      leave_state_of(state, rand, rosenbrock, {-1.2, 1.0}, 1);
      state.illc = entry_illc;
      after[entry_illc][1] = observed_run(state, rand, seed);
      ASSERT_FALSE(after[entry_illc][0].empty());
      EXPECT_EQ(after[entry_illc][0], after[entry_illc][1]) << "illc " << entry_illc;

      CRand fresh_rand;
      Praxis fresh;
      fresh.random = &fresh_rand;
      fresh.illc = entry_illc;
      EXPECT_EQ(observed_run(fresh, fresh_rand, seed), after[entry_illc][0]) << "illc " << entry_illc;
    }
    // illc does carry over: a run that finds it set takes other steps.
    EXPECT_NE(after[0][0], after[1][0]);

    // Left as it is, illc is what the last run made of it.
    leave_state_of(state, rand, rosenbrock, {-1.2, 1.0}, 1);
    const int left = state.illc != 0 ? 1 : 0;
    EXPECT_EQ(observed_run(state, rand, seed), after[left][0]);

    // And the rand() sequence carries over: the same run with its draws
    // taken further along the sequence takes other random steps.
    state.illc = 1;
    rand.seed(seed);
    rand.next();
    state.ktm = 1;
    std::vector<double> x = {-1.2, 1.0, -1.2, 1.0};
    Recorder rec;
    praxis(state, recorded(rosenbrock, rec), x.data(), 4);
    EXPECT_NE(rec.points, after[1][0]);
  }
}

// One minimiser's run, alone: its evaluations and its result.
struct Outcome {
  std::vector<std::vector<double>> points;
  std::vector<double> x;
  double f = 0.0;
};

struct Job {
  PlainObjective f;
  std::vector<double> start;
  unsigned seed;
};

const Job kJobs[2] = {
    {rosenbrock, {-1.2, 1.0, -1.2, 1.0}, 7},
    {quadratic10, std::vector<double>(10, 0.0), 11},
};

// Runs job on m, calling between() before every evaluation.
template <typename Between>
Outcome run_job(const Job& job, SeededPraxis& m, Between between) {
  Outcome out;
  out.x = job.start;
  Recorder rec;
  PlainObjective f = job.f;
  out.f = praxis(
      m.state,
      [&](double* x, int n) {
        between();
        rec.note(x, n);
        return f(x, n);
      },
      out.x.data(), static_cast<int>(out.x.size()));
  out.points = std::move(rec.points);
  return out;
}

Outcome run_alone(const Job& job) {
  SeededPraxis m(job.seed, 1, 1);
  return run_job(job, m, [] {});
}

void expect_same_run(const Outcome& got, const Outcome& alone) {
  EXPECT_EQ(got.points.size(), alone.points.size());
  EXPECT_TRUE(got.points == alone.points) << "the evaluations differ from the run alone";
  EXPECT_EQ(got.x, alone.x);
  EXPECT_EQ(got.f, alone.f);
}

TEST(PraxisTest, RecordsOfTheirOwnMinimiseTwoFunctionsAsEachDoesAlone) {
  const Outcome alone[2] = {run_alone(kJobs[0]), run_alone(kJobs[1])};
  ASSERT_NE(alone[0].points.size(), 0u);
  ASSERT_NE(alone[1].points.size(), 0u);

  // Interleaved on one thread: between the evaluations of the first run, a
  // whole run of the second function on a record of its own, three times.
  {
    SeededPraxis first(kJobs[0].seed, 1, 1);
    std::vector<Outcome> nested;
    int evaluations = 0;
    Outcome outer = run_job(kJobs[0], first, [&] {
      if (++evaluations % 50 == 1 && nested.size() < 3) {
        SeededPraxis second(kJobs[1].seed, 1, 1);
        nested.push_back(run_job(kJobs[1], second, [] {}));
      }
    });
    SCOPED_TRACE("interleaved");
    expect_same_run(outer, alone[0]);
    ASSERT_EQ(nested.size(), 3u);
    for (const auto& o : nested) expect_same_run(o, alone[1]);
  }

  // On two threads at once.
  {
    Outcome got[2];
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
      threads.emplace_back([k, &got] {
        SeededPraxis m(kJobs[k].seed, 1, 1);
        got[k] = run_job(kJobs[k], m, [] {});
      });
    for (auto& t : threads) t.join();
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE("thread " + std::to_string(k));
      expect_same_run(got[k], alone[k]);
    }
  }
}

}  // namespace
}  // namespace varnic
