// The jobs of testall's nodes, in process and through bytes: a trait's model
// written to bytes and read back in a fresh runner (as another process
// reads it) gives every job's reports and likelihoods to the last bit, also
// when the runner's threads run the jobs at once.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/node_jobs.h"
#include "records/params.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

struct JobsCase {
  int states;
  int scaling;
  int starts;
};

TEST(NodeJobs, AModelReadFromBytesGivesTheJobsBitForBit) {
  for (const JobsCase c : {JobsCase{2, 0, 1}, JobsCase{2, 1, 1}, JobsCase{3, 0, 2}}) {
    fixture::use_model(c.states, c.scaling);
    build_pnames();
    number = 3;
    starts = c.starts;
    std::mt19937_64 rng(400 + c.states);
    fixture::build_tree(fixture::random_tree(9, c.states, rng));

    TraitModel model;
    model.tree = &fixture::test_tree;
    init_param_table(model.user);
    ASSERT_EQ(Restrict(model.user, 1, 0, -1.0, 0, 0, ""), 0);  // q10 (or q02) tied to q01
    model.fixed = model.user;
    for (int k = 0; k < num_params; k++) ASSERT_EQ(Restrict(model.fixed, k, -1, 0.3 + 0.1 * k, 0, 0, ""), 0);
    model.base = 0x1234567890abcdefULL;

    std::vector<NodeJob> here = node_jobs(fixture::test_tree);
    ASSERT_EQ(here.size(), static_cast<std::size_t>(8 * c.states));
    auto worker = std::make_unique<NodeWorker>();
    for (NodeJob& job : here) run_node_job(model, *worker, job);

    threads = 2;
    const std::string bytes = write_trait_model(model);
    const auto settings_number = number;
    number = 99;  // the runner takes the settings from the bytes
    threads = 0;
    const JobRunners runner = node_job_runner(bytes, 5);
    EXPECT_EQ(number, settings_number);
    EXPECT_EQ(threads, 2);
    ASSERT_EQ(runner.threads, 2);
    // Without the keyword, the caller's default.
    threads = 0;
    EXPECT_EQ(node_job_runner(write_trait_model(model), 5).threads, 5);
    // Jobs in another order, as workers are handed them, on two threads at
    // once, each with its own worker.
    std::vector<std::string> results(here.size());
    const auto run_every_other = [&](int thread) {
      for (int k = static_cast<int>(here.size()) - 1 - thread; k >= 0; k -= 2)
        results[static_cast<std::size_t>(k)] = runner.run(thread, k);
    };
    std::thread other(run_every_other, 1);
    run_every_other(0);
    other.join();
    for (int k = static_cast<int>(here.size()) - 1; k >= 0; k--) {
      NodeJob there = node_jobs(fixture::test_tree)[static_cast<std::size_t>(k)];
      read_job_result(results[static_cast<std::size_t>(k)], there);
      const NodeJob& expected = here[static_cast<std::size_t>(k)];
      EXPECT_EQ(there.out, expected.out) << "job " << k;
      EXPECT_EQ(there.results, expected.results) << "job " << k;
      EXPECT_EQ(there.global, expected.global) << "job " << k;
      EXPECT_EQ(there.local, expected.local) << "job " << k;
    }
    // The reports are those of a fixed node, the global one an evaluation
    // at the fixed values, the local one a search.
    EXPECT_EQ(here[0].out.rfind("\nTesting for node n9, state 0\n", 0), 0u) << here[0].out;
    EXPECT_NE(here[0].out.find("'global' approach\n\nAnalysis\n\nRoot Probabilities"), std::string::npos)
        << here[0].out;
    const std::string searched = c.starts == 1 ? "Analysis\n1 " : "Analysis\nstart 1 of 2: ";
    EXPECT_NE(here[0].out.find("Using unrestricted parameters for 'local' approach\n\n" + searched),
              std::string::npos)
        << here[0].out;
  }
  number = 100;
  starts = 1;
  threads = 0;
}

}  // namespace
}  // namespace varnic
