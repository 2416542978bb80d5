// Work on several threads at once: evaluations and whole searches, each on
// its own tree and workspace, get the values they get alone; copies of a
// tree evaluate as the tree does; and the ordered runner that testall uses
// hands back every job once, in order. Run under ThreadSanitizer too
// (scripts/tsan.sh).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "analysis/search.h"
#include "model/likelihood.h"
#include "model/transition.h"
#include "parallel/ordered.h"
#include "records/params.h"
#include "records/tree.h"
#include "tests/support/program_tree.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

TEST(Threads, TwoTreesEvaluatedAtOnceGiveTheirOwnValues) {
  fixture::use_model(4);
  std::mt19937_64 rng(2026);
  Tree first, second;
  test_support::load_shape(first, fixture::random_tree(3000, 4, rng, 0.05, 0.1));
  test_support::load_shape(second, fixture::random_tree(2000, 4, rng, 0.05, 0.1));
  // Random rates for one tree (complex eigenvalues are likely: the eigen
  // route's rotation blocks), and for the other the chain 0 -> 1 -> 2 -> 3,
  // whose eigenvalue -1 is repeated three times with one eigenvector: no
  // eigen-decomposition serves it, and the series takes every branch.
  const std::vector<double> rates_first = fixture::random_rates(4, rng);
  const std::vector<double> rates_second = fixture::params({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});

  LikelihoodWorkspace alone;
  const double expected_first = Calc_Like12(first, fixture::test_shape, rates_first.data(), alone);
  const double expected_second = Calc_Like12(second, fixture::test_shape, rates_second.data(), alone);
  ASSERT_LT(expected_first, PENALTY);
  ASSERT_LT(expected_second, PENALTY);

  constexpr int ROUNDS = 20;
  std::vector<double> got_first(ROUNDS), got_second(ROUNDS);
  LikelihoodWorkspace w1, w2;
  std::thread a([&] {
    for (int r = 0; r < ROUNDS; r++) got_first[r] = Calc_Like12(first, fixture::test_shape, rates_first.data(), w1);
  });
  std::thread b([&] {
    for (int r = 0; r < ROUNDS; r++) got_second[r] = Calc_Like12(second, fixture::test_shape, rates_second.data(), w2);
  });
  a.join();
  b.join();
  for (int r = 0; r < ROUNDS; r++) {
    EXPECT_EQ(got_first[r], expected_first) << "round " << r;
    EXPECT_EQ(got_second[r], expected_second) << "round " << r;
  }
  EXPECT_GT(w2.transition.counts.series_calc_p, 0);
}

// One search: its own table (every parameter free), workspace and seed.
struct Search {
  Tree& tree;
  ParamTable table;
  std::unique_ptr<AnalysisWorkspace> work = std::make_unique<AnalysisWorkspace>();
  std::array<double, MAX_PARAMS + 1> point{};
  double value = 0.0;

  Search(Tree& t, unsigned seed) : tree(t) {
    init_param_table(table, fixture::test_shape);
    init_ran_with_seed(work->random, seed);
  }
  void run(std::FILE* out) {
    Analysis a{tree, table, *work, fixture::test_shape, fixture::test_search};
    value = Max_Like12(a, point.data(), out);
  }
};

TEST(Threads, TwoSearchesAtOnceFindWhatEachFindsAlone) {
  fixture::use_model(3);
  fixture::test_search.number = 4;  // a few minimiser runs: enough draws and random steps to tell streams apart
  std::mt19937_64 rng(77);
  Tree first, second;
  test_support::load_shape(first, fixture::random_tree(60, 3, rng));
  test_support::load_shape(second, fixture::random_tree(80, 3, rng));
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);

  Search alone_first(first, 11), alone_second(second, 12);
  alone_first.run(sink);
  alone_second.run(sink);
  // Copies of the trees, so that the two threads share no record.
  Tree copy_first, copy_second;
  copy_tree(first, copy_first);
  copy_tree(second, copy_second);
  Search on_copy_first(copy_first, 11), on_copy_second(copy_second, 12);
  std::thread a([&] { on_copy_first.run(sink); });
  std::thread b([&] { on_copy_second.run(sink); });
  a.join();
  b.join();
  EXPECT_EQ(on_copy_first.value, alone_first.value);
  EXPECT_EQ(on_copy_second.value, alone_second.value);
  EXPECT_EQ(on_copy_first.point, alone_first.point);
  EXPECT_EQ(on_copy_second.point, alone_second.point);
  // A different seed takes another way: the streams are the searches' own.
  Search reseeded(first, 13);
  reseeded.run(sink);
  EXPECT_NE(reseeded.point, alone_first.point);
  std::fclose(sink);
}

// Six-state rate matrices with rates at 0, as searches on real data reach
// them: with two absorbing states the eigen route decomposes the other
// four states alone, so that one evaluation uses Meschach at two sizes;
// threads that decompose matrices of both kinds at once must each get
// what they get alone (a shared work object of the wrong size crashed).
TEST(Threads, DecompositionsOfTwoSizesAtOnceGiveTheirOwnValues) {
  std::mt19937_64 rng(34);
  std::uniform_real_distribution<double> u(0.05, 2.0);
  constexpr int KINDS = 2, MATRICES = 12;
  std::vector<StateMatrix> matrices;
  for (int m = 0; m < KINDS * MATRICES; m++) {
    std::vector<double> x(31, 0.0);
    for (int k = 0; k < 30; k++) x[static_cast<std::size_t>(k)] = u(rng);
    // Odd matrices: states 4 and 5 absorbing (rows of rates 0).
    if (m % 2 == 1)
      for (int k = 20; k < 30; k++) x[static_cast<std::size_t>(k)] = 0.0;
    StateMatrix Q{};
    build_rate_matrix(x.data(), 6, Q);
    matrices.push_back(Q);
  }
  const auto transitions = [&](TransitionWorkspace& w, std::vector<StateMatrix>& out) {
    for (const StateMatrix& Q : matrices) {
      StateMatrix P{};
      if (PreCalc(Q, 6, w) == 0) Calc_P(P, 0.8, w);
      Calc_End(w);
      out.push_back(P);
    }
  };
  TransitionWorkspace alone;
  std::vector<StateMatrix> expected;
  transitions(alone, expected);
  EXPECT_EQ(alone.counts.rejected, 0);
  EXPECT_EQ(alone.counts.series, 0);  // every one from a decomposition
  constexpr int ROUNDS = 40;
  std::vector<std::vector<StateMatrix>> got(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; t++)
    threads.emplace_back([&, t] {
      TransitionWorkspace w;
      for (int r = 0; r < ROUNDS; r++) transitions(w, got[static_cast<std::size_t>(t)]);
    });
  for (std::thread& t : threads) t.join();
  for (const std::vector<StateMatrix>& g : got) {
    ASSERT_EQ(g.size(), expected.size() * ROUNDS);
    for (std::size_t k = 0; k < g.size(); k++) EXPECT_EQ(g[k], expected[k % expected.size()]) << k;
  }
}

TEST(Threads, ACopiedTreeIsIndependentOfItsOriginal) {
  fixture::use_model(2);
  std::mt19937_64 rng(5);
  Tree original, copy;
  test_support::load_shape(original, fixture::random_tree(40, 2, rng));
  copy_tree(original, copy);
  const std::vector<double> x = fixture::params({0.7, 1.3});
  LikelihoodWorkspace w;
  const double value = Calc_Like12(original, fixture::test_shape, x.data(), w);
  EXPECT_EQ(Calc_Like12(copy, fixture::test_shape, x.data(), w), value);
  // Every link stays inside the copy.
  const auto inside = [&](const Node* link) {
    return !link || (link >= copy.nodes.data() && link < copy.nodes.data() + copy.nodes.size());
  };
  for (const Node& n : copy.nodes) EXPECT_TRUE(inside(n.child1) && inside(n.child2) && inside(n.parent));
  Fossil(copy, fixture::test_shape, copy.index(copy.root), 1);
  EXPECT_NE(Calc_Like12(copy, fixture::test_shape, x.data(), w), value);
  EXPECT_EQ(original.root->fossil, NO_FOSSIL);
  EXPECT_EQ(Calc_Like12(original, fixture::test_shape, x.data(), w), value);
}

// Jobs of uneven length (the later ones short, so that they finish out of
// order), for the ordered runner.
void uneven_job(int job) {
  std::this_thread::sleep_for(std::chrono::microseconds((job % 7) * 300));
}

TEST(Threads, OrderedRunnerCommitsEveryJobOnceInOrder) {
  constexpr int COUNT = 60;
  for (int threads : {1, 2, 4}) {
    std::vector<std::atomic<int>> runs(COUNT);
    std::vector<int> committed;
    std::vector<int> ran_on(COUNT, -1);
    run_ordered(
        COUNT, threads,
        [&](int worker, int job) {
          uneven_job(job);
          runs[job]++;
          ran_on[job] = worker;
        },
        [&](int job) {
          // A job is done when it is committed.
          EXPECT_EQ(runs[job].load(), 1) << job;
          committed.push_back(job);
        });
    ASSERT_EQ(committed.size(), static_cast<std::size_t>(COUNT)) << threads;
    for (int k = 0; k < COUNT; k++) {
      EXPECT_EQ(committed[k], k) << threads;
      EXPECT_GE(ran_on[k], 0);
      EXPECT_LT(ran_on[k], threads);
    }
  }
}

TEST(Threads, OrderedRunnerThrowsAFailedJobInItsPlace) {
  for (int threads : {1, 2, 3}) {
    std::vector<int> committed;
    const auto run = [](int, int job) {
      uneven_job(job);
      if (job == 17) throw std::runtime_error("job 17");
    };
    try {
      run_ordered(40, threads, run, [&](int job) { committed.push_back(job); });
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 17");
    }
    ASSERT_EQ(committed.size(), 17u) << threads;
    for (int k = 0; k < 17; k++) EXPECT_EQ(committed[k], k);
  }
}

// The cores of an affinity mask.
std::vector<int> cpus_in(const cpu_set_t& mask) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &mask)) cpus.push_back(c);
  return cpus;
}

// testall's default number of threads follows the cores the process may
// run on, as a scheduler's allocation or taskset sets them, not the
// machine's count.
TEST(Threads, MachineThreadsAreTheCoresThisProcessMayUse) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::vector<int> cpus = cpus_in(allowed);
  for (std::size_t k = 1; k <= std::min<std::size_t>(cpus.size(), 2); k++) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < k; i++) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(machine_threads(), static_cast<int>(k));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(machine_threads(), static_cast<int>(cpus.size()));
}

// Threads are capped by the cores the process may use and by the jobs in
// hand: a thread beyond either only waits, and costs a worker's memory.
TEST(Threads, TheThreadsForJobsNeverExceedTheCoresOrTheJobs) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const std::vector<int> cpus = cpus_in(allowed);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[0], &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(threads_for(8, 100), 1);
  EXPECT_EQ(threads_for(0, 100), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  const int cores = static_cast<int>(cpus.size());
  struct Case {
    int requested;
    long jobs;
    int expected;
  };
  const Case cases[] = {
      {1, 100, 1},           {0, 100, std::min(cores, 100)},  {100000, 100, std::min(cores, 100)},
      {2147483647, 3, std::min(cores, 3)}, {5, 0, 1},        {0, 1, 1},
      {2, 100, std::min(2, cores)},
  };
  for (const Case& c : cases) EXPECT_EQ(threads_for(c.requested, c.jobs), c.expected) << c.requested << " " << c.jobs;
}

}  // namespace
}  // namespace varnic
