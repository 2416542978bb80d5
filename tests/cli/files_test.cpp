// The files the session writes and the files it must not touch: every
// output appears whole or not at all (a write that fails leaves an older
// file of that name as it was, says so and ends the command, not the
// session), the run's inputs and an interrupted testall's checkpoint are no
// output's victims, odd checkpoint paths are refused, and a checkpoint that
// another run holds is refused at once. Write failures are brought about as
// root can meet them too: a name that links to /dev/full, and a limit on
// the size of the files the program may write.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// ((A:0.5, C:0.3)x:0.2, B:1.0)root with C's value a set (sets.txt), every
// rate fixed: each analysis is one evaluation.
const char* const DATA = "3 1\nA x 0.5 0\nC x 0.3 -1\nx root 0.2\nB root 1.0 1\n";
const char* const SETS = "C 0 0&1\n";
const char* const CONTROL =
    "datafile d.txt\noutfile r.txt\ninteractive 2\nambiguous 1\nsets sets.txt\nseed 3\n"
    "restrict q01 = 1\nrestrict q10 = 2\n";
// What an interrupted testall leaves (its first line is what marks it).
const std::string CHECKPOINT_TEXT = std::string("varnic testall checkpoint 2\n") + std::string(40, '\x01');

void prepare(const Scratch& s) {
  s.write("d.txt", DATA);
  s.write("sets.txt", SETS);
  s.write("c.ctl", CONTROL);
}

Outcome session(const Scratch& s, const std::string& commands) { return s.run({"c.ctl"}, "2\n" + commands); }

// The session with a limit of 8 blocks (4 KB with dash's ulimit, 8 KB with
// bash's) on the size of any file it writes; past it a write fails with
// EFBIG, as one on a full disk fails with ENOSPC.
Outcome limited_session(const Scratch& s, const std::string& commands) {
  return s.run_program("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" c.ctl", VARNIC_BINARY},
                       "2\n" + commands);
}

std::set<std::string> folder_names(const Scratch& s) {
  std::set<std::string> names;
  DIR* dir = opendir(s.dir().c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(".std", 0) != 0 && name != "." && name != "..") names.insert(name);  // not the harness's own
  }
  closedir(dir);
  return names;
}

std::string link_target(const Scratch& s, const std::string& name) {
  char buffer[256];
  const ssize_t n = readlink(s.path(name).c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

TEST(Outputs, NamesThatLookLikeNumbersAreFileNames) {
  Scratch s;
  prepare(s);
  const Outcome r = session(s, "test\njoint ./j.tsv\njoint 1j.tsv\nchanges 2e.tsv\nchanges .\njoint\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("j.tsv").rfind("# joint log-likelihood ", 0), 0u);
  EXPECT_EQ(s.read("1j.tsv"), s.read("j.tsv"));
  EXPECT_EQ(s.read("2e.tsv").rfind("# expected changes", 0), 0u);
  EXPECT_NE(r.out.find("states written to './j.tsv'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n*** Error : '.' is a directory; name a file\n"), std::string::npos) << r.out;
  // Without any name the old message stays.
  EXPECT_EQ(cli::count_of(r.out, "requires a filename parameter"), 1) << r.out;
}

// Each command that writes a file, named after one of the run's files or an
// interrupted testall's checkpoint, by its own name, a symbolic link or a
// hard link: refused, and the file is as it was.
TEST(Outputs, TheRunsFilesAndCheckpointsAreNoOutputsVictims) {
  struct Victim {
    std::string name, setup, of_session, of_testall;
  };
  const std::vector<Victim> victims = {
      {"sets.txt", "", "is one of the run's files", "is the sets file"},
      {"s-link", "symlink sets.txt", "is one of the run's files", "is the sets file"},
      {"s-hard", "link sets.txt", "is one of the run's files", "is the sets file"},
      {"q.tsv.checkpoint", "checkpoint", "is the checkpoint of an interrupted 'testall'",
       "is the checkpoint of an interrupted 'testall'"},
      {"q-hard", "link q.tsv.checkpoint", "is the checkpoint of an interrupted 'testall'",
       "is the checkpoint of an interrupted 'testall'"},
  };
  for (const Victim& v : victims) {
    for (const std::string command : {"joint ", "changes ", "simmap 1 ", "testall ", "testall-global "}) {
      Scratch s;
      prepare(s);
      s.write("q.tsv.checkpoint", CHECKPOINT_TEXT);
      if (v.setup.rfind("symlink ", 0) == 0) {
        ASSERT_EQ(symlink(v.setup.substr(8).c_str(), s.path(v.name).c_str()), 0);
      }
      if (v.setup.rfind("link ", 0) == 0) {
        ASSERT_EQ(link(s.path(v.setup.substr(5)).c_str(), s.path(v.name).c_str()), 0);
      }
      const bool testall = command.rfind("testall", 0) == 0;
      const std::string typed = testall ? "testall " + v.name + (command == "testall " ? "" : " global")
                                        : command + v.name;
      const Outcome r = session(s, "test\n" + typed + "\nquit\ny\n");
      const std::string what = typed + " (" + v.setup + ")";
      EXPECT_EQ(r.status, 0) << what << r.err;
      const std::string said = "\n*** Error : '" + v.name + "' " + (testall ? v.of_testall : v.of_session) +
                               "; choose another name" + (testall ? " for the probabilities\n" : "\n");
      EXPECT_NE(r.out.find(said), std::string::npos) << what << "\n" << r.out;
      EXPECT_EQ(s.read("sets.txt"), SETS) << what;
      EXPECT_EQ(s.read("q.tsv.checkpoint"), CHECKPOINT_TEXT) << what;
      if (v.setup.rfind("symlink ", 0) == 0) {
        EXPECT_EQ(link_target(s, v.name), v.setup.substr(8)) << what;
      }
    }
  }
}

TEST(Outputs, TestallWhoseCheckpointWouldBeTheDataFileIsRefused) {
  Scratch s;
  s.write("p.tsv.checkpoint", DATA);
  s.write("sets.txt", SETS);
  std::string control = CONTROL;
  control.replace(control.find("d.txt"), 5, "p.tsv.checkpoint");
  s.write("c.ctl", control);
  const Outcome r = session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n*** Error : 'p.tsv.checkpoint', where 'testall p.tsv' keeps its checkpoint, is the data"
                       " file; choose another name for the probabilities\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(s.read("p.tsv.checkpoint"), DATA);
  EXPECT_FALSE(s.exists("p.tsv"));
}

// A checkpoint path that is a directory (or a link to one), a FIFO or a
// device: refused before any work, the session goes on, nothing is made.
TEST(Checkpoint, PathsThatCanBeNoCheckpointAreRefused) {
  struct Case {
    std::string setup, why;
  };
  for (const Case& c : std::vector<Case>{{"directory", "is a directory"},
                                         {"link to directory", "is a directory"},
                                         {"fifo", "is not a regular file"},
                                         {"link to /dev/null", "is not a regular file"}}) {
    Scratch s;
    prepare(s);
    const std::string path = s.path("p.tsv.checkpoint");
    if (c.setup == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.setup == "link to directory") {
      ASSERT_EQ(mkdir(s.path("folder").c_str(), 0755), 0);
      ASSERT_EQ(symlink("folder", path.c_str()), 0);
    }
    if (c.setup == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    if (c.setup == "link to /dev/null") {
      ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    }
    const std::set<std::string> before = folder_names(s);
    const Outcome r = session(s, "testall p.tsv\ntest\nquit\ny\n");
    EXPECT_EQ(r.status, 0) << c.setup << "\n" << r.err;
    EXPECT_NE(r.out.find("\n*** Error : 'p.tsv.checkpoint', where 'testall p.tsv' keeps its checkpoint, " + c.why +
                         "; choose another name for the probabilities\n"),
              std::string::npos)
        << c.setup << "\n" << r.out;
    EXPECT_NE(r.out.find("\nLikelihood = "), std::string::npos) << c.setup;  // the session went on
    EXPECT_EQ(r.out.find("Testing for trait"), std::string::npos) << c.setup;
    std::set<std::string> after = folder_names(s);
    after.erase("r.txt");
    EXPECT_EQ(after, before) << c.setup;
  }
}

// Another process holds the checkpoint's lock: refused at once, nothing
// touched; once it lets go, the same command runs.
TEST(Checkpoint, ALockedCheckpointIsRefusedAtOnce) {
  Scratch s;
  prepare(s);
  const int held = open(s.path("p.tsv.checkpoint").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const Outcome refused = session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.out.find("\n*** Error : another run of 'testall p.tsv' is under way (its checkpoint"
                             " 'p.tsv.checkpoint' is locked); nothing was computed\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("Testing for trait"), std::string::npos);
  EXPECT_FALSE(s.exists("p.tsv"));
  EXPECT_EQ(s.read("p.tsv.checkpoint"), "");
  close(held);
  const Outcome ran = session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(s.exists("p.tsv"));
  EXPECT_FALSE(s.exists("p.tsv.checkpoint"));
}

// A file written through a link to /dev/full: the error said with its
// reason, the link left as it was, the session going on.
TEST(Outputs, AWriteErrorIsSaidAndEndsTheCommandOnly) {
  for (const std::string command : {"joint full.tsv", "changes full.tsv", "simmap 5 full.tsv"}) {
    Scratch s;
    prepare(s);
    ASSERT_EQ(symlink("/dev/full", s.path("full.tsv").c_str()), 0);
    const Outcome r = session(s, "test\n" + command + "\njoint j.tsv\nquit\ny\n");
    EXPECT_EQ(r.status, 0) << command << r.err;
    EXPECT_NE(r.out.find("\n*** Error : cannot write 'full.tsv' (No space left on device)\n"), std::string::npos)
        << command << "\n" << r.out;
    EXPECT_EQ(r.out.find("written to 'full.tsv'"), std::string::npos) << command << "\n" << r.out;
    EXPECT_EQ(link_target(s, "full.tsv"), "/dev/full") << command;
    EXPECT_TRUE(s.exists("j.tsv")) << command;
  }
}

// A file larger than the limit: the older file of that name stays whole,
// and nothing else is left in the folder.
TEST(Outputs, AFailedWriteLeavesTheOlderFileAndNoPart) {
  Scratch s;
  prepare(s);
  s.write("m.txt", "older maps\n");
  const std::set<std::string> before = folder_names(s);
  const Outcome r = limited_session(s, "test\nsimmap 500 m.txt\njoint j.tsv\nquit\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n*** Error : cannot write 'm.txt' (File too large)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("stochastic maps of trait"), std::string::npos) << r.out;
  EXPECT_EQ(s.read("m.txt"), "older maps\n");
  std::set<std::string> after = folder_names(s);
  EXPECT_EQ(after.erase("j.tsv"), 1u);  // the session went on
  after.erase("r.txt");
  EXPECT_EQ(after, before);
}

// testall's probability file cannot be written at the end: said, the older
// file's name left as it was, and the work kept in the checkpoint, from
// which the same commands write the file of an uninterrupted run.
TEST(Outputs, TestallWhoseFileCannotBeWrittenKeepsTheWork) {
  Scratch whole;
  prepare(whole);
  ASSERT_EQ(session(whole, "testall p.tsv\nquit\ny\n").status, 0);
  Scratch s;
  prepare(s);
  ASSERT_EQ(symlink("/dev/full", s.path("p.tsv").c_str()), 0);
  const Outcome failed = session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_NE(failed.out.find("\n*** Error : cannot write 'p.tsv' (No space left on device); the work is kept in"
                            " 'p.tsv.checkpoint', from which the same commands write it without computing it"
                            " again\n"),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(link_target(s, "p.tsv"), "/dev/full");
  ASSERT_TRUE(s.exists("p.tsv.checkpoint"));
  ASSERT_EQ(unlink(s.path("p.tsv").c_str()), 0);
  std::remove(s.path("r.txt").c_str());
  const Outcome again = session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(s.read("p.tsv"), whole.read("p.tsv"));
  EXPECT_FALSE(s.exists("p.tsv.checkpoint"));
  // The global form has no checkpoint: said, and the session goes on.
  ASSERT_EQ(symlink("/dev/full", s.path("g.tsv").c_str()), 0);
  const Outcome global = session(s, "testall g.tsv global\ntest\njoint j.tsv\nquit\ny\n");
  EXPECT_EQ(global.status, 0) << global.err;
  EXPECT_NE(global.out.find("\n*** Error : cannot write 'g.tsv' (No space left on device)\n"), std::string::npos)
      << global.out;
  EXPECT_TRUE(s.exists("j.tsv"));
}

// The results file on a full disk: said when an analysis cannot be written
// to it, testall refused before its work, and the run's end status says it.
TEST(ResultsFile, OnAFullDiskIsSaidAndTestallDoesNotStart) {
  Scratch s;
  prepare(s);
  ASSERT_EQ(symlink("/dev/full", s.path("r.txt").c_str()), 0);
  const Outcome r = session(s, "test\ntestall p.tsv\nquit\ny\n");
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.out.find("\n*** Error : cannot write the results file 'r.txt' (No space left on device)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Testing for trait"), std::string::npos) << r.out;
  EXPECT_FALSE(s.exists("p.tsv"));
  EXPECT_FALSE(s.exists("p.tsv.checkpoint"));
  EXPECT_EQ(r.err, "error writing results file 'r.txt': some of the run's output is not in it\n");
}

// The checkpoint grows past the limit while the results and probability
// files stay under it: said once, the run goes on without it and ends with
// the files of a run that had one, and no part of a checkpoint is left for
// a later run to trust.
TEST(Checkpoint, OnAFullDiskIsSaidAndNothingOfItIsLeft) {
  Scratch whole;
  prepare(whole);
  ASSERT_EQ(session(whole, "testall p.tsv\nquit\ny\n").status, 0);
  Scratch s;
  prepare(s);
  const Outcome r = limited_session(s, "testall p.tsv\nquit\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "testall: cannot write the checkpoint 'p.tsv.checkpoint'; the run goes on without one\n");
  EXPECT_EQ(s.read("p.tsv"), whole.read("p.tsv"));
  EXPECT_EQ(s.read("r.txt"), whole.read("r.txt"));
  EXPECT_EQ(folder_names(s), folder_names(whole));
}

}  // namespace
