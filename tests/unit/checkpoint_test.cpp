// testall's checkpoint as a file: what is appended reads back the same,
// a file cut at any byte reads as its whole records, a damaged record ends
// what is read, and a checkpoint of other inputs is told apart by the input
// that differs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/checkpoint.h"
#include "analysis/node_jobs.h"
#include "optimise/random.h"
#include "records/bytes.h"
#include "records/params.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A scratch file name, removed with what was made beside it.
struct ScratchPath {
  std::string path;
  ScratchPath() {
    char dir[] = "/tmp/varnic-checkpoint-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    folder = dir;
    path = folder + "/p.tsv.checkpoint";
  }
  ~ScratchPath() {
    std::remove(path.c_str());
    std::remove((path + ".new").c_str());
    rmdir(folder.c_str());
  }
  std::string folder;
};

// The inputs of a testall: a random tree of two states with two trait
// columns, settings, a restriction, a seeded generator.
struct Inputs {
  Settings settings;
  TraitTable traits;
  ParamTable table;
  RandomState random;
  Inputs() {
    std::mt19937_64 rng(77);
    fixture::build_tree(fixture::random_tree(7, 2, rng));
    settings.shape = model_shape(2);
    settings.seed = 5;
    settings.seedflag = true;
    traits.assign(static_cast<std::size_t>(fixture::test_tree.size()), {-1, -1});
    for (int k = 0; k < fixture::test_tree.size(); k++)
      if (!fixture::test_tree.nodes[k].child1) traits[k] = {k % 2, (k / 2) % 2};
    init_param_table(table, settings.shape);
    EXPECT_EQ(Restrict(table, 1, -1, 0.9), 0);
    init_ran_with_seed(random, 5);
  }
  CheckpointIdentity identity() const {
    return checkpoint_identity(settings, fixture::test_tree, traits, table, random);
  }
};

TraitRecord trait_record(int t, const RandomState& random) {
  TraitRecord r;
  r.trait = t;
  r.estimates = {0.25 + t, 0.9, 1.0};
  r.random = random;
  r.out = "\n\nTesting for trait " + std::to_string(t) + "\n";
  r.results = "\nLikelihood = 1.5\n";
  return r;
}

JobRecord job_record(int t, int k, const NodeJob& job) {
  JobRecord r;
  r.trait = t;
  r.job = k;
  r.node = job.node;
  r.state = job.state;
  r.global = 10.0 + k + 1.0 / 3.0;
  r.local = 9.0 + k + 1e-17 * k;
  r.out = "job " + std::to_string(k) + " of trait " + std::to_string(t) + "\n";
  r.results = std::string(static_cast<std::size_t>(k), 'x');
  return r;
}

// Trait 0 whole, then trait 1 and its first three jobs, as a run killed in
// trait 1 leaves them.
struct Written {
  CheckpointIdentity identity;
  std::vector<TraitRecord> traits;
  std::vector<JobRecord> jobs;
  std::vector<std::int64_t> ends;  // the file's size after each record
};

Written write_example(const std::string& path, const Inputs& in) {
  Written w;
  w.identity = in.identity();
  w.identity.results_start = 120;
  w.identity.testall_start = 480;
  CheckpointFile file;
  EXPECT_TRUE(start_checkpoint(path, w.identity, file));
  w.ends.push_back(static_cast<std::int64_t>(read_file(path).size()));
  const std::vector<NodeJob> jobs = node_jobs(fixture::test_tree, 2);
  RandomState after = in.random;
  ignlgi(after);
  for (int t = 0; t < 2; t++) {
    w.traits.push_back(trait_record(t, after));
    EXPECT_TRUE(append_trait(file, w.traits.back()));
    w.ends.push_back(static_cast<std::int64_t>(read_file(path).size()));
    const int done = t == 0 ? static_cast<int>(jobs.size()) : 3;
    for (int k = 0; k < done; k++) {
      w.jobs.push_back(job_record(t, k, jobs[static_cast<std::size_t>(k)]));
      EXPECT_TRUE(append_job(file, w.jobs.back()));
      w.ends.push_back(static_cast<std::int64_t>(read_file(path).size()));
    }
  }
  close_checkpoint(file);
  return w;
}

std::string random_bytes(const RandomState& r) {
  ByteWriter w;
  w.put(r);
  return w.bytes;
}

void expect_same_identity(const CheckpointIdentity& a, const CheckpointIdentity& b) {
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.restrictions, b.restrictions);
  EXPECT_EQ(random_bytes(a.random), random_bytes(b.random));
  EXPECT_EQ(a.results_start, b.results_start);
  EXPECT_EQ(a.testall_start, b.testall_start);
}

TEST(Checkpoint, WhatIsAppendedReadsBackTheSame) {
  ScratchPath scratch;
  Inputs in;
  const Written w = write_example(scratch.path, in);
  Checkpoint read;
  ASSERT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::loaded);
  expect_same_identity(read.identity, w.identity);
  ASSERT_EQ(read.traits.size(), w.traits.size());
  for (std::size_t t = 0; t < w.traits.size(); t++) {
    EXPECT_EQ(read.traits[t].trait, w.traits[t].trait);
    EXPECT_EQ(read.traits[t].estimates, w.traits[t].estimates);
    EXPECT_EQ(random_bytes(read.traits[t].random), random_bytes(w.traits[t].random));
    EXPECT_EQ(read.traits[t].out, w.traits[t].out);
    EXPECT_EQ(read.traits[t].results, w.traits[t].results);
  }
  ASSERT_EQ(read.jobs.size(), w.jobs.size());
  for (std::size_t k = 0; k < w.jobs.size(); k++) {
    const JobRecord &a = read.jobs[k], &b = w.jobs[k];
    EXPECT_EQ(a.trait, b.trait);
    EXPECT_EQ(a.job, b.job);
    EXPECT_EQ(a.node, b.node);
    EXPECT_EQ(a.state, b.state);
    // Every bit: a resumed run writes these values as the first run would.
    EXPECT_EQ(std::memcmp(&a.global, &b.global, sizeof a.global), 0);
    EXPECT_EQ(std::memcmp(&a.local, &b.local, sizeof a.local), 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.results, b.results);
  }
  EXPECT_FALSE(read.cut);
  EXPECT_EQ(read.whole_size, w.ends.back());
  EXPECT_EQ(checkpoint_mismatch(read, in.identity(), fixture::test_tree, in.traits, in.settings.shape),
            CheckpointMismatch::none);
}

TEST(Checkpoint, CutAtAnyByteReadsAsItsWholeRecords) {
  ScratchPath scratch;
  Inputs in;
  const Written w = write_example(scratch.path, in);
  const std::string whole = read_file(scratch.path);
  // Every size around each record's end, and one inside each record.
  std::vector<std::size_t> sizes = {0, 1, 27, 28, 29, static_cast<std::size_t>(w.ends.front()) / 2};
  for (std::size_t r = 0; r < w.ends.size(); r++) {
    const auto end = static_cast<std::size_t>(w.ends[r]);
    for (std::size_t size = end - 3; size <= end + 3 && size < whole.size(); size++) sizes.push_back(size);
    if (r + 1 < w.ends.size()) sizes.push_back((end + static_cast<std::size_t>(w.ends[r + 1])) / 2);
  }
  for (const std::size_t size : sizes) {
    write_file(scratch.path, whole.substr(0, size));
    Checkpoint read;
    const CheckpointLoad load = read_checkpoint(scratch.path, read);
    if (static_cast<std::int64_t>(size) < w.ends.front()) {
      // The identity is written whole in one write to the empty file: an
      // empty file holds no work (a run ended before that write), and a
      // shorter one is never left by a run: it is refused.
      EXPECT_EQ(load, size == 0 ? CheckpointLoad::absent : CheckpointLoad::damaged) << size;
      continue;
    }
    ASSERT_EQ(load, CheckpointLoad::loaded) << size;
    std::size_t records = 0;
    while (records + 1 < w.ends.size() && w.ends[records + 1] <= static_cast<std::int64_t>(size)) records++;
    EXPECT_EQ(read.whole_size, w.ends[records]) << size;
    EXPECT_EQ(read.cut, w.ends[records] != static_cast<std::int64_t>(size)) << size;
    EXPECT_EQ(read.traits.size() + read.jobs.size(), records) << size;
    // What remains is what a run commits, in order, and is resumed.
    EXPECT_EQ(checkpoint_mismatch(read, in.identity(), fixture::test_tree, in.traits, in.settings.shape),
              CheckpointMismatch::none)
        << size;
  }
}

TEST(Checkpoint, ADamagedRecordEndsWhatIsRead) {
  ScratchPath scratch;
  Inputs in;
  const Written w = write_example(scratch.path, in);
  std::string bytes = read_file(scratch.path);
  // A byte inside the fourth job record's text.
  const std::size_t record = 1 + 4;  // the identity, trait 0, jobs 0..3
  bytes[static_cast<std::size_t>(w.ends[record]) - 2] ^= 0x20;
  write_file(scratch.path, bytes);
  Checkpoint read;
  ASSERT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::loaded);
  EXPECT_EQ(read.jobs.size(), 3u);
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(read.whole_size, w.ends[record - 1]);
}

TEST(Checkpoint, AbsentOrNotACheckpoint) {
  ScratchPath scratch;
  Checkpoint read;
  EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::absent);
  // Empty: what a run leaves that ended before its first write.
  write_file(scratch.path, "");
  EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::absent);
  for (const std::string& text : {std::string("trait\tn1_glob\n0\t0.5\n"),
                                  std::string("varnic testall checkpoint 2\n"),
                                  std::string("varnic testall checkpoint 3\n"),
                                  std::string("varnic testall checkpoint 2\n") + std::string(16, '\xff')}) {
    write_file(scratch.path, text);
    EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::damaged) << text;
  }
  // The first layout kept no build identity: it is another build's,
  // whatever follows its first line.
  Inputs in;
  write_file(scratch.path, std::string("varnic testall checkpoint 1\n") + std::string(16, '\xff'));
  ASSERT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::loaded);
  EXPECT_EQ(checkpoint_mismatch(read, in.identity(), fixture::test_tree, in.traits, in.settings.shape),
            CheckpointMismatch::build);
}

TEST(Checkpoint, AnotherInputIsNamed) {
  ScratchPath scratch;
  Inputs in;
  write_example(scratch.path, in);
  Checkpoint saved;
  ASSERT_EQ(read_checkpoint(scratch.path, saved), CheckpointLoad::loaded);

  struct Case {
    const char* what;
    void (*change)(Inputs&);
    CheckpointMismatch expected;
  };
  const Case cases[] = {
      {"starts", [](Inputs& i) { i.settings.search.starts = 3; }, CheckpointMismatch::settings},
      {"scaling", [](Inputs& i) { i.settings.shape.scaling = 1; }, CheckpointMismatch::settings},
      {"a tip's value", [](Inputs& i) { i.traits[0][1] = 1 - i.traits[0][1]; }, CheckpointMismatch::data},
      {"a branch length", [](Inputs&) { fixture::test_tree.nodes[2].length *= 1.0 + 1e-15; },
       CheckpointMismatch::data},
      {"a restriction", [](Inputs& i) { EXPECT_EQ(Restrict(i.table, 1, -1, 0.8), 0); },
       CheckpointMismatch::restrictions},
      {"a tie", [](Inputs& i) { EXPECT_EQ(Restrict(i.table, 0, 1, -1.0), 0); }, CheckpointMismatch::restrictions},
      {"the seed", [](Inputs& i) { init_ran_with_seed(i.random, 6); }, CheckpointMismatch::random_numbers},
      {"a draw before testall", [](Inputs& i) { ignlgi(i.random); }, CheckpointMismatch::random_numbers},
  };
  for (const Case& c : cases) {
    Inputs changed;
    c.change(changed);
    EXPECT_EQ(checkpoint_mismatch(saved, changed.identity(), fixture::test_tree, changed.traits, changed.settings.shape),
              c.expected)
        << c.what;
  }
  // Another build of the program, everything else the same, is named first.
  Inputs rebuilt;
  CheckpointIdentity other_build = rebuilt.identity();
  other_build.build += "0";
  EXPECT_EQ(checkpoint_mismatch(saved, other_build, fixture::test_tree, rebuilt.traits, rebuilt.settings.shape),
            CheckpointMismatch::build);
  // What does not change what testall computes is no mismatch: the threads,
  // the files, whether a session follows, the seed keyword once the
  // generator is where it was.
  Inputs same;
  same.settings.threads = 7;
  same.settings.files.outfile = "elsewhere.txt";
  same.settings.interactive = Interactive::session_only;
  same.settings.seed = 99;
  EXPECT_EQ(checkpoint_mismatch(saved, same.identity(), fixture::test_tree, same.traits, same.settings.shape),
            CheckpointMismatch::none);
}

TEST(Checkpoint, RecordsOutOfTheRunsOrderAreDamage) {
  ScratchPath scratch;
  Inputs in;
  write_example(scratch.path, in);
  Checkpoint saved;
  ASSERT_EQ(read_checkpoint(scratch.path, saved), CheckpointLoad::loaded);
  const CheckpointIdentity now = in.identity();
  const auto mismatch = [&](const Checkpoint& c) {
    return checkpoint_mismatch(c, now, fixture::test_tree, in.traits, in.settings.shape);
  };
  Checkpoint c = saved;
  std::swap(c.jobs[1], c.jobs[2]);
  EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "two jobs swapped";
  c = saved;
  c.jobs[0].state = 1 - c.jobs[0].state;
  EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "a job of another state";
  c = saved;
  c.jobs.erase(c.jobs.begin() + 2);
  EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "trait 1 begun before trait 0 was done";
  c = saved;
  c.traits[1].estimates.pop_back();
  EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "estimates of another model";
  c = saved;
  c.traits.push_back(c.traits[1]);
  c.traits.back().trait = 2;
  EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "a trait the data do not have";
  // On a tree of three states the same records are not its jobs.
  Settings three = in.settings;
  three.shape = model_shape(3);
  EXPECT_NE(checkpoint_mismatch(saved, now, fixture::test_tree, in.traits, three.shape), CheckpointMismatch::none);
}

TEST(Checkpoint, ADamagedCountIsReadAsTheEndNotAnAllocation) {
  ByteWriter w;
  w.put(static_cast<std::uint64_t>(1) << 62);  // times 8 bytes wraps to 0
  ByteReader r{w.bytes};
  std::vector<double> values;
  r.get_all(values);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(values.empty());
}

// The lock: a second open of a locked checkpoint is told busy, the lock goes
// with the descriptor, a file made for the lock and never written is
// removed when let go, and paths that can be no checkpoint are told apart.
TEST(Checkpoint, LockIsHeldUntilLetGo) {
  ScratchPath scratch;
  CheckpointFile first, second;
  ASSERT_EQ(lock_checkpoint(scratch.path, first), CheckpointOpen::locked);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(lock_checkpoint(scratch.path, second), CheckpointOpen::busy);
  EXPECT_EQ(second.fd, -1);
  release_checkpoint(scratch.path, first);
  EXPECT_NE(access(scratch.path.c_str(), F_OK), 0);  // made and never written: gone

  Inputs in;
  write_example(scratch.path, in);
  ASSERT_EQ(lock_checkpoint(scratch.path, first), CheckpointOpen::locked);
  EXPECT_FALSE(first.created);
  EXPECT_EQ(lock_checkpoint(scratch.path, second), CheckpointOpen::busy);
  release_checkpoint(scratch.path, first);
  Checkpoint read;
  EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::loaded);  // kept: it holds work
  ASSERT_EQ(lock_checkpoint(scratch.path, second), CheckpointOpen::locked);
  remove_checkpoint(scratch.path, second);
  EXPECT_NE(access(scratch.path.c_str(), F_OK), 0);
  EXPECT_EQ(second.fd, -1);
}

TEST(Checkpoint, PathsThatCanBeNoCheckpoint) {
  ScratchPath scratch;
  CheckpointFile file;
  Checkpoint read;
  ASSERT_EQ(mkdir(scratch.path.c_str(), 0755), 0);
  EXPECT_EQ(lock_checkpoint(scratch.path, file), CheckpointOpen::directory);
  EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::damaged);  // no exception, no hang
  EXPECT_FALSE(holds_checkpoint(scratch.path));
  ASSERT_EQ(rmdir(scratch.path.c_str()), 0);
  ASSERT_EQ(mkfifo(scratch.path.c_str(), 0644), 0);
  EXPECT_EQ(lock_checkpoint(scratch.path, file), CheckpointOpen::not_regular);
  EXPECT_EQ(read_checkpoint(scratch.path, read), CheckpointLoad::damaged);
  EXPECT_FALSE(holds_checkpoint(scratch.path));
}

// A checkpoint that cannot be started (here: the lock's file taken away and
// a folder in its place, so that opening fails) tells so and marks itself
// failed; appends then do nothing.
TEST(Checkpoint, AStartThatFailsLeavesNothingToTrust) {
  ScratchPath scratch;
  Inputs in;
  ASSERT_EQ(mkdir(scratch.path.c_str(), 0755), 0);
  CheckpointFile file;
  EXPECT_FALSE(start_checkpoint(scratch.path, in.identity(), file));
  EXPECT_TRUE(file.failed);
  EXPECT_FALSE(append_trait(file, trait_record(0, in.random)));
  close_checkpoint(file);
  ASSERT_EQ(rmdir(scratch.path.c_str()), 0);
}

TEST(Checkpoint, HoldsCheckpointKnowsEveryLayout) {
  ScratchPath scratch;
  for (const char* first_line : {"varnic testall checkpoint 1\n", "varnic testall checkpoint 2\n"}) {
    write_file(scratch.path, first_line);
    EXPECT_TRUE(holds_checkpoint(scratch.path)) << first_line;
  }
  write_file(scratch.path, "trait\tn1_glob\n");
  EXPECT_FALSE(holds_checkpoint(scratch.path));
  std::remove(scratch.path.c_str());
  EXPECT_FALSE(holds_checkpoint(scratch.path));
}

}  // namespace
}  // namespace varnic

namespace varnic {
namespace {

// A trait whose model has no point (its search ended at negative rates, or
// at rates where the likelihood is the penalty) has no jobs: a checkpoint
// with none for it and trait 1's after it is the run's, one with jobs for
// it is not.
TEST(Checkpoint, ATraitWithNoPointHasNoJobs) {
  ScratchPath scratch;
  Inputs in;
  write_example(scratch.path, in);
  Checkpoint saved;
  ASSERT_EQ(read_checkpoint(scratch.path, saved), CheckpointLoad::loaded);
  const CheckpointIdentity now = in.identity();
  const auto mismatch = [&](const Checkpoint& c) {
    return checkpoint_mismatch(c, now, fixture::test_tree, in.traits, in.settings.shape);
  };
  ASSERT_EQ(mismatch(saved), CheckpointMismatch::none);
  // Both rates 0 with tips in both states: no likelihood.
  for (const std::vector<double>& no_point : {std::vector<double>{-1.0, 0.9, 1.0}, std::vector<double>{0.0, 0.0, 1.0}}) {
    Checkpoint c = saved;
    c.traits[0].estimates = no_point;
    EXPECT_EQ(mismatch(c), CheckpointMismatch::damaged) << "jobs of a trait without a point";
    std::vector<JobRecord> of_trait_1;
    for (const JobRecord& j : c.jobs)
      if (j.trait == 1) of_trait_1.push_back(j);
    c.jobs = of_trait_1;
    EXPECT_EQ(mismatch(c), CheckpointMismatch::none) << no_point[0];
  }
}

}  // namespace
}  // namespace varnic
