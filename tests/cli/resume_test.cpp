// testall ended by SIGKILL at any moment and run again goes on from its
// checkpoint: the resumed run's standard output, results file and
// probability file are those of a run never interrupted, byte for byte, and
// the checkpoint is gone. A checkpoint of other work is refused with the
// reason and left as it is. Run under ThreadSanitizer too (scripts/tsan.sh),
// where, as under AddressSanitizer, the tree is smaller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/support/data_file.h"
#include "tests/support/draws.h"
#include "tests/support/random_tree.h"
#include "tests/support/simulate.h"

namespace {

using cli::LiveRun;
using cli::Outcome;
using cli::Scratch;

#ifdef VARNIC_SANITIZED
constexpr int TIPS = 6;
#else
constexpr int TIPS = 20;
#endif

const char* const CHECKPOINT = "p.tsv.checkpoint";
const std::string TYPED = "2\ntestall p.tsv\nquit\ny\n";
const std::string SETTINGS = "datafile d.txt\noutfile r.txt\ninteractive 2\nthreads 2\nrestrict q10 = 0.9\n";

// Two two-state characters simulated on one random tree.
std::string two_trait_file(std::uint64_t seed) {
  test_support::BitDraws draws(seed);
  test_support::TreeShape shape = test_support::random_topology(TIPS, draws);
  test_support::draw_lengths(shape, 0.05, 0.6, 4, draws);
  std::vector<std::vector<int>> columns;
  for (int c = 0; c < 2; c++) {
    test_support::simulate_jumps(shape, 2, {0.6, 1.2}, -1, draws);
    columns.push_back(test_support::states_of(shape));
  }
  const auto lines = test_support::data_lines(shape, test_support::indexed_names(shape), columns);
  return test_support::data_file_text(lines, 2, "%.4f");
}

struct Files {
  Outcome outcome;
  std::string results, probabilities;
};

Files collect(const Scratch& s, const Outcome& outcome) {
  return {outcome, s.exists("r.txt") ? s.read("r.txt") : "", s.exists("p.tsv") ? s.read("p.tsv") : ""};
}

void start_afresh(const Scratch& s) {
  for (const char* name : {"r.txt", "p.tsv", CHECKPOINT}) std::remove(s.path(name).c_str());
}

long size_of(const Scratch& s, const std::string& name) {
  struct stat info {};
  return stat(s.path(name).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The run ended by SIGKILL once its checkpoint holds at least `bytes`
// (0: as soon as it exists); false when the run ended first.
bool kill_when_checkpoint_holds(const Scratch& s, long bytes) {
  LiveRun run(s, {"c.ctl"});
  run.type(TYPED);
  // The checkpoint is there, empty, from the moment the run locks it; its
  // first record (the run's identity) comes in one write: a checkpoint
  // holds something from then on.
  const long at_least = bytes > 1 ? bytes : 1;
  const bool reached = run.read_while_not([&] { return size_of(s, CHECKPOINT) >= at_least; });
  run.end_with(SIGKILL);
  return reached;
}

void expect_same(const Files& resumed, const Files& whole, const std::string& what) {
  EXPECT_EQ(resumed.outcome.status, 0) << what << "\n" << resumed.outcome.err;
  EXPECT_EQ(resumed.outcome.out, whole.outcome.out) << what;
  EXPECT_EQ(resumed.results, whole.results) << what;
  EXPECT_EQ(resumed.probabilities, whole.probabilities) << what;
}

class ThreadsResume : public ::testing::Test {
 protected:
  void SetUp() override {
    s.write("d.txt", two_trait_file(42));
    s.write("c.ctl", SETTINGS + "seed 5\n");
    whole = collect(s, s.run({"c.ctl"}, TYPED));
    ASSERT_EQ(whole.outcome.status, 0) << whole.outcome.err;
    ASSERT_EQ(whole.outcome.err, "");
    ASSERT_FALSE(s.exists(CHECKPOINT));
    // The checkpoint keeps every report for the screen and the results
    // file: its final size is about theirs.
    final_size = static_cast<long>(whole.outcome.out.size() + whole.results.size());
  }
  // An interrupted run, its checkpoint kept aside as it was left.
  std::string interrupted_checkpoint(double fraction) {
    start_afresh(s);
    EXPECT_TRUE(kill_when_checkpoint_holds(s, static_cast<long>(fraction * final_size)));
    return s.read(CHECKPOINT);
  }
  Scratch s;
  Files whole;
  long final_size = 0;
};

TEST_F(ThreadsResume, KilledAtTenMomentsThenResumedWritesTheUninterruptedFiles) {
  // From the unrestricted analysis of trait 0 (the checkpoint holds its
  // identity alone) to the last node of trait 1.
  for (const double fraction : {0.0, 0.02, 0.1, 0.2, 0.3, 0.45, 0.55, 0.7, 0.85, 0.97}) {
    const std::string what = "killed at " + std::to_string(fraction) + " of the checkpoint";
    start_afresh(s);
    kill_when_checkpoint_holds(s, static_cast<long>(fraction * final_size));
    const bool left = s.exists(CHECKPOINT);
    // Without a checkpoint the run had ended (or was killed at its very
    // end): the checkpoint goes only once the file is complete.
    if (!left) {
      EXPECT_EQ(s.read("p.tsv"), whole.probabilities) << what;
    }
    const Files resumed = collect(s, s.run({"c.ctl"}, TYPED));
    expect_same(resumed, whole, what);
    EXPECT_FALSE(s.exists(CHECKPOINT)) << what;
    if (left) {
      EXPECT_NE(resumed.outcome.err.find("testall: going on from 'p.tsv.checkpoint': "), std::string::npos)
          << what << "\n" << resumed.outcome.err;
    }
  }
}

TEST_F(ThreadsResume, ResumedTwiceWritesTheUninterruptedFiles) {
  start_afresh(s);
  ASSERT_TRUE(kill_when_checkpoint_holds(s, final_size / 4));
  ASSERT_TRUE(kill_when_checkpoint_holds(s, final_size * 2 / 3));
  expect_same(collect(s, s.run({"c.ctl"}, TYPED)), whole, "killed twice");
}

TEST_F(ThreadsResume, CheckpointCutShortInItsLastRecordIsResumed) {
  const std::string kept = interrupted_checkpoint(0.4);
  ASSERT_GT(kept.size(), 100u);
  // A record cut in the middle, as a kill in the middle of a write or a
  // full disk leaves it.
  s.write(CHECKPOINT, kept.substr(0, kept.size() - 37));
  const Files resumed = collect(s, s.run({"c.ctl"}, TYPED));
  EXPECT_EQ(resumed.probabilities, whole.probabilities);
  EXPECT_EQ(resumed.outcome.out, whole.outcome.out);
  EXPECT_NE(resumed.outcome.err.find("its last record was cut short and is done again"), std::string::npos)
      << resumed.outcome.err;
  EXPECT_FALSE(s.exists(CHECKPOINT));
}

// The checkpoint as another build of the program would have written it:
// the build's identity in its first record changed, and the record's
// checksum (FNV-1a of the payload, after the payload's size) made again.
std::string of_another_build(std::string checkpoint) {
  const std::size_t header = std::string("varnic testall checkpoint 2\n").size();
  const std::size_t payload = header + 16;  // size and checksum, 8 bytes each
  const std::size_t build = payload + 1 + 8;  // the record's kind, the text's length
  EXPECT_EQ(checkpoint.compare(0, header, "varnic testall checkpoint 2\n"), 0);
  std::uint64_t size = 0;
  for (int k = 7; k >= 0; k--) size = size << 8 | static_cast<unsigned char>(checkpoint[header + k]);
  checkpoint[build] = checkpoint[build] == '0' ? '1' : '0';
  std::uint64_t sum = 14695981039346656037ULL;
  for (std::size_t k = payload; k < payload + size; k++) {
    sum ^= static_cast<unsigned char>(checkpoint[k]);
    sum *= 1099511628211ULL;
  }
  for (int k = 0; k < 8; k++) checkpoint[header + 8 + k] = static_cast<char>(sum >> (8 * k) & 0xff);
  return checkpoint;
}

TEST_F(ThreadsResume, CheckpointOfOtherWorkIsRefusedAndKept) {
  const std::string kept = interrupted_checkpoint(0.3);
  std::string other_data = s.read("d.txt");
  const std::size_t first_length = other_data.find("0.");
  ASSERT_NE(first_length, std::string::npos);
  other_data[first_length + 2] = other_data[first_length + 2] == '9' ? '8' : '9';
  // Checkpoints of the first layout, which kept no build identity, are
  // another build's.
  std::string first_layout = kept;
  first_layout.replace(0, std::string("varnic testall checkpoint 2").size(), "varnic testall checkpoint 1");
  const std::string another_build = "was made by another build of varnic, whose searches may end elsewhere";
  struct Case {
    std::string settings, data, checkpoint, why;
  };
  const std::string same = SETTINGS + "seed 5\n";
  const Case cases[] = {
      {SETTINGS + "seed 6\n", s.read("d.txt"), kept,
       "drew other random numbers (another seed, or other analyses before 'testall')"},
      {SETTINGS + "seed 5\nrestrict q01 = 0.5\n", s.read("d.txt"), kept, "was made with other restrictions"},
      {SETTINGS + "seed 5\nstarts 2\n", s.read("d.txt"), kept,
       "was made with other settings (the control file's keywords differ)"},
      {same, other_data, kept, "was made from other data (the tree or the trait values differ)"},
      {same, s.read("d.txt"), of_another_build(kept), another_build},
      {same, s.read("d.txt"), first_layout, another_build},
      {same, s.read("d.txt"), "varnic testall checkpoint 2\nnot a record",
       "is damaged, or not a checkpoint of 'testall'"},
  };
  const std::string original_data = s.read("d.txt");
  for (const Case& c : cases) {
    s.write(CHECKPOINT, c.checkpoint);
    const std::string checkpoint = s.read(CHECKPOINT);
    s.write("c2.ctl", c.settings);
    s.write("d.txt", c.data);
    std::remove(s.path("p.tsv").c_str());
    const Outcome refused = s.run({"c2.ctl"}, TYPED);
    EXPECT_EQ(refused.status, 0) << c.why;
    EXPECT_NE(refused.out.find("\n*** Error : the checkpoint 'p.tsv.checkpoint' of an interrupted 'testall' " +
                               c.why + "; nothing was computed.\n"
                                       "    Run it as before to go on from it, or remove it to start afresh\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("Testing for trait"), std::string::npos) << c.why;
    EXPECT_FALSE(s.exists("p.tsv")) << c.why;
    EXPECT_EQ(s.read(CHECKPOINT), checkpoint) << c.why;
  }
  // The inputs it was made from take it up again.
  s.write("d.txt", original_data);
  s.write(CHECKPOINT, kept);
  std::remove(s.path("r.txt").c_str());
  const Files resumed = collect(s, s.run({"c.ctl"}, TYPED));
  EXPECT_EQ(resumed.probabilities, whole.probabilities);
  EXPECT_EQ(resumed.outcome.out, whole.outcome.out);
}

TEST_F(ThreadsResume, WithoutSeedTheInterruptedRunsDrawsAreTakenUp) {
  const std::string kept = interrupted_checkpoint(0.3);
  // The interrupted run had "seed 5"; this one draws from the clock, and
  // goes on with the checkpoint's generator instead.
  s.write("c2.ctl", SETTINGS);
  const Outcome resumed = s.run({"c2.ctl"}, TYPED);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(s.read("p.tsv"), whole.probabilities);
  EXPECT_NE(resumed.err.find("no seed was set, so the interrupted run's random numbers are taken up"),
            std::string::npos)
      << resumed.err;
  // What testall showed is the uninterrupted run's, from its first line on.
  const std::string from = "\n\nTesting for trait 0";
  ASSERT_NE(whole.outcome.out.find(from), std::string::npos);
  ASSERT_NE(resumed.out.find(from), std::string::npos);
  EXPECT_EQ(resumed.out.substr(resumed.out.find(from)), whole.outcome.out.substr(whole.outcome.out.find(from)));
  EXPECT_FALSE(s.exists(CHECKPOINT));
}

TEST_F(ThreadsResume, ResultsFileWithOtherOutputAfterTheInterruptedRunKeepsIt) {
  interrupted_checkpoint(0.3);
  // Another run's report between the two: the file is not cut back, and
  // the note says why.
  const std::string between = s.read("r.txt") + "another program's line\n";
  s.write("r.txt", between);
  const Files resumed = collect(s, s.run({"c.ctl"}, TYPED));
  EXPECT_EQ(resumed.probabilities, whole.probabilities);
  EXPECT_EQ(resumed.results.substr(0, between.size()), between);
  EXPECT_EQ(resumed.results.substr(between.size()), whole.results);
  EXPECT_NE(resumed.outcome.err.find("the results file holds other output after the interrupted run's reports"),
            std::string::npos)
      << resumed.outcome.err;
}

TEST_F(ThreadsResume, IntoANewOrEmptiedResultsFileSaysSoAndWritesItWhole) {
  for (const bool emptied : {false, true}) {
    interrupted_checkpoint(0.3);
    if (emptied)
      s.write("r.txt", "");
    else
      std::remove(s.path("r.txt").c_str());
    const Files resumed = collect(s, s.run({"c.ctl"}, TYPED));
    EXPECT_EQ(resumed.probabilities, whole.probabilities) << emptied;
    // The file holds this run's reports, those shown again included: an
    // uninterrupted run's.
    EXPECT_EQ(resumed.results, whole.results) << emptied;
    EXPECT_NE(resumed.outcome.err.find("testall: the results file holds none of the interrupted run's reports (it"
                                       " is new or was emptied); this run writes all of its own\n"),
              std::string::npos)
        << resumed.outcome.err;
    EXPECT_EQ(resumed.outcome.err.find("holds other output"), std::string::npos) << resumed.outcome.err;
  }
}

// Two runs of one testall at once, resumed from one checkpoint or started
// afresh: the second is refused at once while the first holds the
// checkpoint (stopped, so that it surely does), and the first ends with an
// uninterrupted run's files. Each run has its results file of its own.
TEST_F(ThreadsResume, TwoRunsAtOnceTheSecondIsRefused) {
  std::string other_results = SETTINGS + "seed 5\n";
  other_results.replace(other_results.find("r.txt"), 5, "r2.txt");
  s.write("c2.ctl", other_results);
  for (const bool resuming : {true, false}) {
    const std::string what = resuming ? "two resumes" : "two fresh runs";
    long held = 0;
    if (resuming) {
      interrupted_checkpoint(0.3);
      held = size_of(s, CHECKPOINT);
    } else {
      start_afresh(s);
    }
    std::remove(s.path("r2.txt").c_str());
    LiveRun first(s, {"c.ctl"});
    first.type(TYPED);
    // Going on: it wrote to the checkpoint, which it holds from then on.
    ASSERT_TRUE(first.read_while_not([&] { return size_of(s, CHECKPOINT) > held; })) << what;
    first.send(SIGSTOP);
    const std::string checkpoint = s.read(CHECKPOINT);
    const Outcome second = s.run({"c2.ctl"}, TYPED);
    EXPECT_EQ(second.status, 0) << what << second.err;
    EXPECT_NE(second.out.find("\n*** Error : another run of 'testall p.tsv' is under way (its checkpoint"
                              " 'p.tsv.checkpoint' is locked); nothing was computed\n"),
              std::string::npos)
        << what << "\n" << second.out;
    EXPECT_EQ(second.out.find("Testing for trait"), std::string::npos) << what;
    EXPECT_EQ(s.read(CHECKPOINT), checkpoint) << what;
    EXPECT_FALSE(s.exists("p.tsv")) << what;
    first.send(SIGCONT);
    first.read_until("Terminating interactive session");
    Files survivor = collect(s, Outcome{first.end_with(0), first.out(), ""});
    expect_same(survivor, whole, what);
    EXPECT_FALSE(s.exists(CHECKPOINT)) << what;
  }
}

// A root prior other than flat is in the checkpoint's settings: resumed
// under it, the run writes the files of a run never interrupted; under the
// flat prior, the checkpoint is refused as one of other settings.
TEST_F(ThreadsResume, ANonFlatRootPriorIsResumedUnderItAlone) {
  s.write("c.ctl", SETTINGS + "seed 5\nroot stationary\n");
  start_afresh(s);
  const Files stationary = collect(s, s.run({"c.ctl"}, TYPED));
  ASSERT_EQ(stationary.outcome.status, 0) << stationary.outcome.err;
  EXPECT_NE(stationary.probabilities, whole.probabilities);
  EXPECT_NE(stationary.results.find("Root prior : stationary\n"), std::string::npos) << stationary.results;
  start_afresh(s);
  ASSERT_TRUE(kill_when_checkpoint_holds(s, final_size / 3));
  ASSERT_TRUE(s.exists(CHECKPOINT));
  const std::string kept = s.read(CHECKPOINT);
  s.write("c2.ctl", SETTINGS + "seed 5\noutfile r2.txt\n");
  const Outcome refused = s.run({"c2.ctl"}, TYPED);
  EXPECT_NE(refused.out.find("of an interrupted 'testall' was made with other settings"), std::string::npos)
      << refused.out;
  EXPECT_EQ(s.read(CHECKPOINT), kept);
  expect_same(collect(s, s.run({"c.ctl"}, TYPED)), stationary, "resumed under root stationary");
  EXPECT_FALSE(s.exists(CHECKPOINT));
}

}  // namespace
