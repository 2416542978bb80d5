// The MPI work distributor on toy jobs whose results are a fixed function of
// the context and the job index, and whose durations differ on purpose (job 0
// the slowest, so that later results must wait their turn). Run under mpirun
// with 1, 2 and 3 processes, or alone; ends with status 0 when every check
// holds.
//
//   pool_test                    the distributions below
//   pool_test --kill FILE        a distribution whose job 7 kills its worker
//                                while rank 0 commits job 6 into FILE
//   pool_test --kill-expected    what FILE must then hold
#include <time.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parallel/mpi_pool.h"

namespace {

using varnic::JobRunner;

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

// The worker's runner: the result, then "@" and the rank that ran it.
JobRunner prepare_toy(const std::string& context) {
  return [context](int job) {
    pause_ms(job == 0 ? 40 : (job * 5) % 4 * 3);
    return result_of(context, job) + "@" + std::to_string(my_rank);
  };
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
          {std::string(300000, 'b') + "beta", 40, 3},
          {"no jobs", 0, 4},
          {"one job", 1, 5},
          {"alpha context", 9, 1}};
}

void check_distribution(const Case& c, int size) {
  const std::string name = "context '" + c.context.substr(0, 12) + "', " + std::to_string(c.job_count) + " jobs: ";
  int next = 0;
  const bool finished = varnic::mpi_run_jobs(
      c.context, c.job_count, c.batch, prepare_toy, [&](int job, const std::string& result) {
        expect(job == next, name + "job " + std::to_string(job) + " committed where " + std::to_string(next) +
                                " was due");
        const std::size_t at = result.rfind('@');
        expect(at != std::string::npos && result.substr(0, at) == result_of(c.context, job),
               name + "wrong bytes for job " + std::to_string(job));
        const bool on_rank_0 = at != std::string::npos && result.substr(at + 1) == "0";
        expect(on_rank_0 == (size == 1), name + "job " + std::to_string(job) + " ran on " + result.substr(at + 1));
        next = job + 1;
      });
  expect(finished, name + "the distribution was stopped");
  expect(next == c.job_count, name + std::to_string(next) + " jobs committed");
}

// --- a worker killed mid-run ---

std::string kill_line(int job) { return "job " + std::to_string(job) + ": " + std::to_string(job * job + 1) + "\n"; }

std::string file_text(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Job 7 waits until rank 0 is half-way through writing job 6, then kills
// its process: the launcher's SIGTERM reaches rank 0 inside that commit.
JobRunner prepare_kill(const std::string& file) {
  return [file](int job) {
    if (job == 7) {
      const std::string half = kill_line(6).substr(0, 4);
      for (int waited = 0; waited < 60000; waited += 5) {
        const std::string text = file_text(file);
        if (text.size() >= half.size() && text.compare(text.size() - half.size(), half.size(), half) == 0)
          std::raise(SIGKILL);
        pause_ms(5);
      }
    }
    return kill_line(job);
  };
}

// Writes each line in two pieces. At job 6 it waits between them for the
// launcher's SIGTERM (which the killed worker brings about), so that the
// signal lands inside the commit; a commit the signal did not interrupt
// leaves a mark that fails the test.
void commit_slowly(std::FILE* out, int job, const std::string& line) {
  std::fputs(line.substr(0, 4).c_str(), out);
  std::fflush(out);
  if (job == 6) {
    timespec wait{20, 0};
    if (nanosleep(&wait, nullptr) == 0) std::fputs("(no signal came) ", out);
  }
  std::fputs(line.substr(4).c_str(), out);
  std::fflush(out);
}

int run_kill(const std::string& file) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return 2;
  const bool finished = varnic::mpi_run_jobs(file, 20, 2, prepare_kill, [out](int job, const std::string& line) {
    commit_slowly(out, job, line);
  });
  return finished ? 0 : 100;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--kill-expected") == 0) {
    for (int job = 0; job < 7; ++job) std::fputs(kill_line(job).c_str(), stdout);
    return 0;
  }
  my_rank = varnic::mpi_start(argc, argv);
  const bool kill = argc == 3 && std::strcmp(argv[1], "--kill") == 0;
  if (my_rank != 0) {
    varnic::mpi_serve(kill ? prepare_kill : prepare_toy);
    return 0;
  }
  if (kill) return run_kill(argv[2]);
  const int size = varnic::mpi_size();
  for (const Case& c : cases()) check_distribution(c, size);
  std::printf("mpi pool on %d process%s: %d passed, %d failed\n", size, size == 1 ? "" : "es", checks - failures,
              failures);
  return failures == 0 ? 0 : 1;
}
