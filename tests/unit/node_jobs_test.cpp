// The jobs of testall's nodes, in process and through bytes: a trait's model
// written to bytes and read back in a fresh runner (as another process
// reads it) gives every job's reports and likelihoods to the last bit, also
// when the runner's threads run the jobs at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/node_jobs.h"
#include "parallel/ordered.h"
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
    std::mt19937_64 rng(400 + c.states);
    fixture::build_tree(fixture::random_tree(9, c.states, rng));

    TraitModel model;
    model.settings.shape = model_shape(c.states);
    model.settings.shape.scaling = c.scaling;
    model.settings.search.number = 3;
    model.settings.search.starts = c.starts;
    model.tree = &fixture::test_tree;
    init_param_table(model.user, model.settings.shape);
    ASSERT_EQ(Restrict(model.user, 1, 0, -1.0), 0);  // q10 (or q02) tied to q01
    model.fixed = model.user;
    for (int k = 0; k < model.settings.shape.num_params; k++)
      ASSERT_EQ(Restrict(model.fixed, k, -1, 0.3 + 0.1 * k), 0);
    model.base = 0x1234567890abcdefULL;

    std::vector<NodeJob> here = node_jobs(fixture::test_tree, c.states);
    ASSERT_EQ(here.size(), static_cast<std::size_t>(8 * c.states));
    auto worker = std::make_unique<NodeWorker>();
    for (NodeJob& job : here) run_node_job(model, *worker, job);

    // The settings' threads, but never more than the cores.
    const int cores = machine_threads();
    model.settings.threads = 2;
    const JobRunners runner = node_job_runner(write_trait_model(model), 5);
    ASSERT_EQ(runner.threads, std::min(2, cores));
    // Without the keyword, the caller's default.
    model.settings.threads = 0;
    EXPECT_EQ(node_job_runner(write_trait_model(model), 5).threads, std::min(5, cores));
    model.settings.threads = 100000;
    EXPECT_EQ(node_job_runner(write_trait_model(model), 5).threads, cores);
    // Jobs in another order, as workers are handed them, on the runner's
    // threads at once (two where there are two cores), each with its own
    // worker.
    std::vector<std::string> results(here.size());
    const int stride = runner.threads;
    const auto run_every_other = [&](int thread) {
      for (int k = static_cast<int>(here.size()) - 1 - thread; k >= 0; k -= stride)
        results[static_cast<std::size_t>(k)] = runner.run(thread, k);
    };
    std::vector<std::thread> others;
    for (int thread = 1; thread < stride; thread++) others.emplace_back(run_every_other, thread);
    run_every_other(0);
    for (std::thread& other : others) other.join();
    for (int k = static_cast<int>(here.size()) - 1; k >= 0; k--) {
      NodeJob there = node_jobs(fixture::test_tree, c.states)[static_cast<std::size_t>(k)];
      read_job_result(results[static_cast<std::size_t>(k)], there);
      const NodeJob& expected = here[static_cast<std::size_t>(k)];
      EXPECT_EQ(there.out, expected.out) << "job " << k;
      EXPECT_EQ(there.results, expected.results) << "job " << k;
      EXPECT_EQ(there.global, expected.global) << "job " << k;
      EXPECT_EQ(there.local, expected.local) << "job " << k;
    }
    // A runner of a trait whose first jobs are done (a resumed testall)
    // numbers the rest from 0: its job k is the trait's job first + k.
    model.first_job = 5;
    const JobRunners rest = node_job_runner(write_trait_model(model), 1);
    for (int k = 0; k + 5 < static_cast<int>(here.size()); k += 3) {
      NodeJob there = here[static_cast<std::size_t>(k + 5)];
      read_job_result(rest.run(0, k), there);
      EXPECT_EQ(there.out, here[static_cast<std::size_t>(k + 5)].out) << "job 5 + " << k;
      EXPECT_EQ(there.local, here[static_cast<std::size_t>(k + 5)].local) << "job 5 + " << k;
    }
    model.first_job = 0;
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
}

// Every field of the settings differs from its default and travels: a
// field that write_settings forgot would come back as its default.
TEST(NodeJobs, TheSettingsRecordRoundTripsEveryField) {
  Settings s;
  s.shape = model_shape(5);
  s.shape.scaling = 1;
  s.search.converge = 3e-9;
  s.search.rate = 0.375;
  s.search.number = 17;
  s.search.caution = 3;
  s.search.starts = 6;
  s.search.adaptive = true;
  s.search.partial = 1;
  s.files.ctlfile = "run.ctl";
  s.files.infile = "data file.txt";
  s.files.inflag = 1;
  s.files.outfile = "out.txt";
  s.files.outflag = 1;
  s.stepsize = 0.125;
  s.interactive = Interactive::session_only;
  s.seed = 987654;
  s.seedflag = true;
  s.threads = 7;
  s.summary = 1;
  s.files.setsfile = "sets.txt";
  s.ambiguous = true;
  s.trait = 3;
  s.traitflag = 1;
  s.shape.root.kind = RootKind::given;
  for (int i = 0; i < 5; i++) s.shape.root.given[i] = 0.1 * (i + 1) / 1.5;

  const std::string bytes = write_settings(s) + "after";
  std::size_t at = 0;
  Settings r;
  ASSERT_TRUE(read_settings(bytes, at, r));
  EXPECT_EQ(bytes.substr(at), "after");  // the reader stops at the record's end
  EXPECT_EQ(r.shape.num_states, 5);
  EXPECT_EQ(r.shape.num_params, 21);
  EXPECT_EQ(r.shape.pname, s.shape.pname);
  EXPECT_EQ(r.shape.scaling, 1);
  EXPECT_EQ(r.search.converge, 3e-9);
  EXPECT_EQ(r.search.rate, 0.375);
  EXPECT_EQ(r.search.number, 17);
  EXPECT_EQ(r.search.caution, 3);
  EXPECT_EQ(r.search.starts, 6);
  EXPECT_TRUE(r.search.adaptive);
  EXPECT_EQ(r.search.partial, 1);
  EXPECT_EQ(r.files.ctlfile, "run.ctl");
  EXPECT_EQ(r.files.infile, "data file.txt");
  EXPECT_EQ(r.files.inflag, 1);
  EXPECT_EQ(r.files.outfile, "out.txt");
  EXPECT_EQ(r.files.outflag, 1);
  EXPECT_EQ(r.stepsize, 0.125);
  EXPECT_EQ(r.interactive, Interactive::session_only);
  EXPECT_EQ(r.seed, 987654);
  EXPECT_TRUE(r.seedflag);
  EXPECT_EQ(r.threads, 7);
  EXPECT_EQ(r.summary, 1);
  EXPECT_EQ(r.files.setsfile, "sets.txt");
  EXPECT_TRUE(r.ambiguous);
  EXPECT_EQ(r.trait, 3);
  EXPECT_EQ(r.traitflag, 1);
  EXPECT_EQ(r.shape.root.kind, RootKind::given);
  for (int i = 0; i < MAX_STATES; i++) EXPECT_EQ(r.shape.root.given[i], s.shape.root.given[i]) << i;
  EXPECT_EQ(write_settings(r), write_settings(s));

  // Cut anywhere, or with a shape out of range, the bytes are refused.
  const std::string whole = write_settings(s);
  for (std::size_t cut = 0; cut < whole.size(); cut++) {
    std::size_t from = 0;
    Settings partial;
    EXPECT_FALSE(read_settings(whole.substr(0, cut), from, partial)) << "cut at " << cut;
  }
  for (int n : {0, 1, 7, -3}) {
    Settings bad = s;
    bad.shape.num_states = n;
    std::size_t from = 0;
    Settings back;
    EXPECT_FALSE(read_settings(write_settings(bad), from, back)) << n;
  }
}

}  // namespace
}  // namespace varnic
