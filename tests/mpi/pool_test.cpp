// The MPI work distributor on toy jobs whose results are a fixed function of
// the context and the job index, and whose durations differ on purpose (job 0
// the slowest, so that later results must wait their turn). Run under mpirun
// with 1, 2 and 3 processes, or alone; ends with status 0 when every check
// holds.
//
//   pool_test                    the distributions below
//   pool_test --kill FILE        a distribution whose job 7 kills its worker
//                                once rank 0 has committed job 6 into FILE
//   pool_test --term FILE        a distribution whose job 7 sends SIGTERM to
//                                rank 0 while it commits job 6 into FILE
//   pool_test --end-expected     what FILE must hold after either
//   pool_test --exit-in-commit   rank 0 ends with status 100 inside a commit
//   pool_test --throw-in-commit  a commit throws; rank 0 checks that no
//                                distribution follows and ends with 100
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/mpi_stop.h"
#include "parallel/mpi_pool.h"

namespace {

using varnic::JobRunner;
using varnic::JobRunners;

int failures = 0;
int checks = 0;

void expect(bool holds, const std::string& what) {
  ++checks;
  if (holds) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// What job j computes from context c, as every rank must compute it. Some
// results are larger than Open MPI's eager limit, so that they travel the
// other way through MPI.
std::string result_of(const std::string& context, int job) {
  std::string result = context.substr(0, 12) + "|" + std::to_string(context.size()) + "|" +
                       std::to_string(job * job + 1);
  if (job % 7 == 3) result += std::string(150000, static_cast<char>('a' + job % 26));
  return result;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int my_rank = 0;

// In a context that begins "3 threads", a worker runs the jobs on three
// threads, and jobs 0 and 1 (which the first hand-out gives to one worker)
// each wait up to 20 s for the other to start: they meet only when the
// worker runs them at once. Alone, rank 0 runs the jobs one after another.
std::atomic<int> arrived{0};

std::string meet() {
  ++arrived;
  for (int waited = 0; arrived < 2 && waited < 20000; waited += 1) pause_ms(1);
  return arrived >= 2 ? "met" : "alone";
}

// The worker's runner: the result, then "@" and the rank that ran it, and
// for the meeting jobs whether they met.
JobRunners prepare_toy(const std::string& context) {
  const bool threaded = context.rfind("3 threads", 0) == 0;
  arrived = 0;
  const JobRunner run = [context, threaded](int, int job) {
    pause_ms(job == 0 ? 40 : (job * 5) % 4 * 3);
    const std::string met = threaded && job < 2 && my_rank != 0 ? meet() : "";
    return result_of(context, job) + "@" + std::to_string(my_rank) + met;
  };
  return {run, threaded ? 3 : 1};
}

struct Case {
  std::string context;
  int job_count;
  int batch;
};

// Two contexts, one far beyond the eager limit; no jobs; one job for more
// workers than that; the first context again after the others.
std::vector<Case> cases() {
  return {{"alpha context", 23, 2},
          {"3 threads, gamma context", 23, 2},
          {std::string(300000, 'b') + "beta", 40, 3},
          {"no jobs", 0, 4},
          {"one job", 1, 5},
          {"alpha context", 9, 1}};
}

void check_distribution(const Case& c, int size) {
  const std::string name = "context '" + c.context.substr(0, 12) + "', " + std::to_string(c.job_count) + " jobs: ";
  int next = 0;
  const varnic::PoolStop stop = varnic::mpi_run_jobs(
      c.context, c.job_count, c.batch, prepare_toy, [&](int job, const std::string& result) {
        expect(job == next, name + "job " + std::to_string(job) + " committed where " + std::to_string(next) +
                                " was due");
        const std::size_t at = result.rfind('@');
        expect(at != std::string::npos && result.substr(0, at) == result_of(c.context, job),
               name + "wrong bytes for job " + std::to_string(job));
        std::string ran_on = at == std::string::npos ? "" : result.substr(at + 1);
        const bool meeting = c.context.rfind("3 threads", 0) == 0 && job < 2 && size > 1;
        if (meeting) {
          const bool met = ran_on.size() > 3 && ran_on.compare(ran_on.size() - 3, 3, "met") == 0;
          expect(met, name + "job " + std::to_string(job) + " did not run beside the other on its worker's threads");
          if (met) ran_on.resize(ran_on.size() - 3);
        }
        expect((ran_on == "0") == (size == 1), name + "job " + std::to_string(job) + " ran on " + ran_on);
        next = job + 1;
      });
  expect(stop.kind == varnic::PoolStop::none, name + "the distribution was stopped");
  expect(next == c.job_count, name + std::to_string(next) + " jobs committed");
}

// --- the ends of a run ---

std::string line_of(int job) { return "job " + std::to_string(job) + ": " + std::to_string(job * job + 1) + "\n"; }

bool file_ends_with(const std::string& name, const std::string& tail) {
  std::ifstream in(name);
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Job 7 waits (a minute at most) until the file that rank 0 commits into
// ends with the given text, then does what the case asks.
JobRunner job_7_waits_for(const std::string& file, const std::string& text, const std::function<void()>& then) {
  return [file, text, then](int, int job) {
    for (int waited = 0; job == 7 && waited < 60000; waited += 5) {
      if (file_ends_with(file, text)) {
        then();
        break;
      }
      pause_ms(5);
    }
    return line_of(job);
  };
}

// The context is "kill FILE" or "term PID FILE".
JobRunners prepare_end(const std::string& context) {
  std::istringstream words(context);
  std::string how, file;
  long pid = 0;
  words >> how;
  if (how == "term") words >> pid;
  words >> file;
  // A worker killed once rank 0 has committed job 6.
  if (how == "kill") return {job_7_waits_for(file, line_of(6), [] { std::raise(SIGKILL); }), 1};
  // SIGTERM, as the launcher sends it, to rank 0 half-way through job 6.
  return {job_7_waits_for(file, line_of(6).substr(0, 4), [pid] { kill(static_cast<pid_t>(pid), SIGTERM); }), 1};
}

// Writes each line in two pieces. When asked, it waits between them at job 6
// until a signal comes; a commit that no signal interrupted leaves a mark.
void commit_line(std::FILE* out, int job, const std::string& line, bool wait_for_signal) {
  std::fputs(line.substr(0, 4).c_str(), out);
  std::fflush(out);
  if (job == 6 && wait_for_signal) {
    timespec wait{20, 0};
    if (nanosleep(&wait, nullptr) == 0) std::fputs("(no signal came) ", out);
  }
  std::fputs(line.substr(4).c_str(), out);
  std::fflush(out);
}

int run_end(const std::string& how, const std::string& file) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return 2;
  const std::string context = how == "--term" ? "term " + std::to_string(getpid()) + " " + file : "kill " + file;
  const varnic::PoolStop stop = varnic::mpi_run_jobs(context, 20, 2, prepare_end, [&](int job, const std::string& line) {
    commit_line(out, job, line, how == "--term");
  });
  // Worded as varnic-mpi words it.
  varnic::say_pool_stop(stop);
  return stop.kind == varnic::PoolStop::none ? 0 : 100;
}

// Rank 0 ends in the middle of a distribution with status 100, as a fatal
// error would end it: its commit of job 3 ends the process, or throws, after
// which the pool runs no further distribution and the process ends.
int end_in_commit(bool by_exception) {
  try {
    varnic::mpi_run_jobs("end", 20, 2, prepare_toy, [by_exception](int job, const std::string&) {
      if (job != 3) return;
      if (by_exception) throw std::runtime_error("commit failed");
      std::exit(100);
    });
    return 3;
  } catch (const std::runtime_error&) {
  }
  int commits = 0;
  const varnic::PoolStop after =
      varnic::mpi_run_jobs("after", 5, 1, prepare_toy, [&](int, const std::string&) { ++commits; });
  return after.kind != varnic::PoolStop::earlier || commits != 0 ? 4 : 100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--end-expected") == 0) {
    for (int job = 0; job < 7; ++job) std::fputs(line_of(job).c_str(), stdout);
    return 0;
  }
  my_rank = varnic::mpi_start(argc, argv);
  const bool end = argc == 3 && (std::strcmp(argv[1], "--kill") == 0 || std::strcmp(argv[1], "--term") == 0);
  if (my_rank != 0) {
    varnic::mpi_serve(end ? prepare_end : prepare_toy);
    return 0;
  }
  if (end) return run_end(argv[1], argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "--exit-in-commit") == 0) return end_in_commit(false);
  if (argc == 2 && std::strcmp(argv[1], "--throw-in-commit") == 0) return end_in_commit(true);
  const int size = varnic::mpi_size();
  for (const Case& c : cases()) check_distribution(c, size);
  std::printf("mpi pool on %d process%s: %d passed, %d failed\n", size, size == 1 ? "" : "es", checks - failures,
              failures);
  return failures == 0 ? 0 : 1;
}
