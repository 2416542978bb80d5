#include "parallel/mpi_pool.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace varnic {

namespace {

// Rank 0 -> worker: a distribution's context, the jobs handed out, the end.
// Worker -> rank 0: a request for jobs, a job's result.
enum Tag { kContext = 1, kJobs, kStop, kAsk, kResult };

// A communicator of the pool's own, so that its messages never meet others.
MPI_Comm pool = MPI_COMM_NULL;
int rank = 0;
bool started = false;
bool ended = false;
bool in_distribution = false;
bool stopped = false;

// Set by SIGTERM while rank 0 distributes jobs: the launcher's way of saying
// that some process ended.
volatile std::sig_atomic_t term_received = 0;

struct PoolFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  throw PoolFailure(std::string(what) + ": " + std::string(text, length));
}

// Looks once for a message from source, without waiting. Each look probes
// twice: Open MPI's probe matches the messages already taken in before it
// moves the transport along, so a message that came during a pause is seen
// by the second probe only (measured: a ping-pong took 1.3 ms a round trip
// with one probe per look, 90 us with two).
bool look_for(int source, MPI_Status& status) {
  int found = 0;
  for (int probe = 0; probe < 2 && !found; ++probe)
    check(MPI_Iprobe(source, MPI_ANY_TAG, pool, &found, &status), "probe");
  return found != 0;
}

// Waits for the next message from source. Open MPI's blocking receive spins
// a core at full load for as long as it waits (measured: 2 s of CPU over a
// 2 s wait), which would take the cores from the workers on a machine they
// share and burn every worker's core while the user sits at the prompt; a
// look with a growing pause costs almost nothing and answers within the cap.
MPI_Status wait_for(int source, std::chrono::microseconds cap) {
  auto pause = std::chrono::microseconds(10);
  for (;;) {
    if (term_received) throw PoolFailure("stopped by the launcher");
    MPI_Status status;
    if (look_for(source, status)) return status;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, cap);
  }
}

std::string receive_bytes(const MPI_Status& probed) {
  int size = 0;
  check(MPI_Get_count(&probed, MPI_BYTE, &size), "message size");
  std::string bytes(size, '\0');
  check(MPI_Recv(bytes.data(), size, MPI_BYTE, probed.MPI_SOURCE, probed.MPI_TAG, pool,
                 MPI_STATUS_IGNORE),
        "receive");
  return bytes;
}

// MPI counts bytes in an int.
int byte_count(const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw PoolFailure("a message of 2 GiB or more");
  return static_cast<int>(bytes.size());
}

void send_bytes(const std::string& bytes, int to, int tag) {
  check(MPI_Send(bytes.data(), byte_count(bytes), MPI_BYTE, to, tag, pool), "send");
}

// A result travels as its job index (4 bytes, least significant first)
// followed by its bytes.
std::string pack_result(int job, const std::string& result) {
  std::string packed(4, '\0');
  for (int i = 0; i < 4; ++i) packed[i] = static_cast<char>((static_cast<std::uint32_t>(job) >> (8 * i)) & 0xff);
  return packed + result;
}

int unpack_job(const std::string& packed) {
  if (packed.size() < 4) throw PoolFailure("a result without its job index");
  std::uint32_t job = 0;
  for (int i = 0; i < 4; ++i) job |= static_cast<std::uint32_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
  return static_cast<int>(job);
}

// A distribution as rank 0 sees it.
struct Distribution {
  int job_count = 0;
  int batch = 1;
  int handed = 0;     // jobs 0 .. handed-1 are out
  int committed = 0;  // jobs 0 .. committed-1 are committed
  int released = 0;   // workers told that the distribution is over
  std::map<int, std::string> waiting;  // results done ahead of their turn
};

// Hands the asking worker its next jobs, up to a batch for each of its
// threads, fewer towards the end, so that no worker still holds a full batch
// while the others have run out.
void answer_request(Distribution& d, int worker, int worker_threads, int workers) {
  int jobs[2] = {d.handed, 0};
  if (d.handed < d.job_count) {
    const int share = std::max(1, (d.job_count - d.handed) / workers);
    jobs[1] = std::min({d.batch * std::max(1, worker_threads), share, d.job_count - d.handed});
    d.handed += jobs[1];
  } else {
    ++d.released;
  }
  check(MPI_Send(jobs, 2, MPI_INT, worker, kJobs, pool), "send jobs");
}

void take_result(Distribution& d, const MPI_Status& probed, const JobCommit& commit) {
  std::string packed = receive_bytes(probed);
  const int job = unpack_job(packed);
  if (job < d.committed || job >= d.handed || d.waiting.count(job))
    throw PoolFailure("a result for job " + std::to_string(job) + ", which was not outstanding");
  d.waiting.emplace(job, packed.substr(4));
  for (auto next = d.waiting.begin(); next != d.waiting.end() && next->first == d.committed;
       next = d.waiting.erase(next)) {
    commit(d.committed, next->second);
    ++d.committed;
  }
}

// Every worker gets the context at once; the sends complete as they match.
void send_context(const std::string& context, int workers) {
  std::vector<MPI_Request> requests(workers);
  for (int w = 1; w <= workers; ++w)
    check(MPI_Isend(context.data(), byte_count(context), MPI_BYTE, w, kContext, pool,
                    &requests[w - 1]),
          "send context");
  for (auto pause = std::chrono::microseconds(10);; pause = std::min(pause * 2, std::chrono::microseconds(1000))) {
    if (term_received) throw PoolFailure("stopped by the launcher");
    int done = 0;
    check(MPI_Testall(workers, requests.data(), &done, MPI_STATUSES_IGNORE), "send context");
    if (done) return;
    std::this_thread::sleep_for(pause);
  }
}

void distribute(const std::string& context, Distribution& d, const JobCommit& commit) {
  const int workers = mpi_size() - 1;
  send_context(context, workers);
  while (d.committed < d.job_count || d.released < workers) {
    const MPI_Status probed = wait_for(MPI_ANY_SOURCE, std::chrono::microseconds(1000));
    if (probed.MPI_TAG == kAsk) {
      const std::string ask = receive_bytes(probed);
      int worker_threads = 1;
      if (ask.size() == sizeof worker_threads) std::memcpy(&worker_threads, ask.data(), sizeof worker_threads);
      answer_request(d, probed.MPI_SOURCE, worker_threads, workers);
    } else if (probed.MPI_TAG == kResult) {
      take_result(d, probed, commit);
    } else {
      throw PoolFailure("an unexpected message from process " + std::to_string(probed.MPI_SOURCE));
    }
  }
}

void run_here(const std::string& context, int job_count, const JobPreparer& prepare,
              const JobCommit& commit) {
  const JobRunner run = prepare(context).run;
  for (int job = 0; job < job_count; ++job) commit(job, run(0, job));
}

// SIGTERM is caught only while rank 0 distributes, so that it can finish the
// commit under way and say why the run ends; anywhere else it ends rank 0 as
// it ends the single process.
struct TermCatcher {
  struct sigaction previous {};
  TermCatcher() {
    struct sigaction catcher {};
    catcher.sa_handler = [](int) { term_received = 1; };
    sigemptyset(&catcher.sa_mask);
    // A write to a terminal or a pipe that the signal interrupts goes on
    // rather than fail half-way.
    catcher.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &catcher, &previous);
    in_distribution = true;
  }
  ~TermCatcher() {
    sigaction(SIGTERM, &previous, nullptr);
    in_distribution = false;
  }
};

PoolStop stop_of(const PoolFailure& failure) {
  stopped = true;
  PoolStop stop;
  stop.kind = term_received ? PoolStop::terminated : PoolStop::mpi_failed;
  if (!term_received) stop.detail = failure.what();
  return stop;
}

// A request for jobs carries the number of threads that will run them.
void ask_for_jobs(int threads) { check(MPI_Send(&threads, 1, MPI_INT, 0, kAsk, pool), "ask for jobs"); }

// The jobs of one distribution in a worker, between the thread that talks
// to rank 0 (the only one that calls MPI) and the threads that run them.
struct WorkerJobs {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<int> waiting;                         // handed out, not started
  std::vector<std::pair<int, std::string>> done;  // run, not yet sent
  int running = 0;
  bool closing = false;
};

void run_jobs(WorkerJobs& jobs, const JobRunner& run, int thread) {
  std::unique_lock<std::mutex> hold(jobs.lock);
  for (;;) {
    jobs.changed.wait(hold, [&] { return jobs.closing || !jobs.waiting.empty(); });
    if (jobs.closing) return;
    const int job = jobs.waiting.front();
    jobs.waiting.pop_front();
    ++jobs.running;
    hold.unlock();
    std::string result = run(thread, job);
    hold.lock();
    --jobs.running;
    jobs.done.emplace_back(job, std::move(result));
    jobs.changed.notify_all();
  }
}

// The job threads of a distribution; they end, once their jobs under way
// are done, however the distribution ends.
struct JobThreads {
  WorkerJobs& jobs;
  std::vector<std::thread> threads;
  JobThreads(WorkerJobs& jobs, const JobRunners& runners) : jobs(jobs) {
    for (int t = 0; t < std::max(1, runners.threads); ++t)
      threads.emplace_back(run_jobs, std::ref(jobs), std::cref(runners.run), t);
  }
  ~JobThreads() {
    {
      std::lock_guard<std::mutex> hold(jobs.lock);
      jobs.closing = true;
    }
    jobs.changed.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

// Runs the jobs of one distribution on a worker; false when rank 0 ended the
// run instead of handing out more jobs. The worker asks for more as soon as
// fewer jobs wait than it has threads, so that the answer is there before a
// thread runs out and the worker never waits for rank 0 to wake; it sends
// each result as soon as it is done, in whatever order they come.
bool serve_distribution(const JobRunners& runners) {
  const int threads = std::max(1, runners.threads);
  WorkerJobs jobs;
  JobThreads running(jobs, runners);
  bool asked = false, over = false;
  auto pause = std::chrono::microseconds(10);
  for (;;) {
    std::vector<std::pair<int, std::string>> ready;
    std::size_t waiting = 0;
    int busy = 0;
    {
      std::lock_guard<std::mutex> hold(jobs.lock);
      ready.swap(jobs.done);
      waiting = jobs.waiting.size();
      busy = jobs.running;
    }
    for (const auto& result : ready) send_bytes(pack_result(result.first, result.second), 0, kResult);
    if (over && waiting == 0 && busy == 0) return true;
    if (!asked && !over && waiting < static_cast<std::size_t>(threads)) {
      ask_for_jobs(threads);
      asked = true;
    }
    MPI_Status probed;
    const bool found = look_for(0, probed);
    if (found && probed.MPI_TAG == kStop) {
      receive_bytes(probed);
      return false;
    }
    if (found) {
      int handed[2] = {0, 0};
      check(MPI_Recv(handed, 2, MPI_INT, 0, kJobs, pool, MPI_STATUS_IGNORE), "receive jobs");
      asked = false;
      over = handed[1] == 0;
      {
        std::lock_guard<std::mutex> hold(jobs.lock);
        for (int job = handed[0]; job < handed[0] + handed[1]; ++job) jobs.waiting.push_back(job);
      }
      jobs.changed.notify_all();
    }
    if (found || !ready.empty()) {
      pause = std::chrono::microseconds(10);
      continue;
    }
    // Nothing came: wait for a result, or a while for rank 0.
    std::unique_lock<std::mutex> hold(jobs.lock);
    jobs.changed.wait_for(hold, pause, [&] { return !jobs.done.empty(); });
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

}  // namespace

int mpi_start(int& argc, char**& argv) {
  // Open MPI starts threads of its own, which inherit the signal mask: with
  // SIGTERM blocked in them, the launcher's SIGTERM always reaches the
  // program's own thread, where it also cuts short any pause under way.
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &previous);
  // A worker may run its jobs on several threads; only this one calls MPI.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  MPI_Comm_dup(MPI_COMM_WORLD, &pool);
  // Errors come back as codes, so that rank 0 can say what happened itself
  // rather than through MPI's own abort.
  MPI_Comm_set_errhandler(pool, MPI_ERRORS_RETURN);
  MPI_Comm_rank(pool, &rank);
  started = true;
  std::atexit(mpi_end);
  return rank;
}

int mpi_size() {
  int size = 1;
  if (started) MPI_Comm_size(pool, &size);
  return size;
}

PoolStop mpi_run_jobs(const std::string& context, int job_count, int batch, const JobPreparer& prepare,
                      const JobCommit& commit) {
  if (stopped) return PoolStop{PoolStop::earlier, ""};
  if (job_count == 0) return PoolStop{};
  if (mpi_size() == 1) {
    run_here(context, job_count, prepare, commit);
    return PoolStop{};
  }
  Distribution d;
  d.job_count = job_count;
  d.batch = std::max(1, batch);
  TermCatcher catcher;
  try {
    distribute(context, d, commit);
    return PoolStop{};
  } catch (const PoolFailure& failure) {
    return stop_of(failure);
  } catch (...) {
    // A commit that throws leaves the workers in the middle of the
    // distribution: no later one can start, nor can MPI close in order.
    stopped = true;
    throw;
  }
}

void mpi_serve(const JobPreparer& prepare) {
  try {
    for (;;) {
      // Between distributions the user may be typing at rank 0's prompt for
      // hours: a longer pause keeps the idle workers at next to no load.
      const MPI_Status probed = wait_for(0, std::chrono::microseconds(20000));
      const std::string context = receive_bytes(probed);
      if (probed.MPI_TAG == kStop) return;
      if (!serve_distribution(prepare(context))) return;
    }
  } catch (const PoolFailure& failure) {
    std::fprintf(stderr, "varnic: worker process %d: %s\n", rank, failure.what());
    stopped = true;
    std::exit(1);
  }
}

void mpi_end() {
  if (!started || ended) return;
  ended = true;
  if (stopped || in_distribution) return;
  if (rank == 0)
    for (int w = 1; w < mpi_size(); ++w) MPI_Send(nullptr, 0, MPI_BYTE, w, kStop, pool);
  MPI_Comm_free(&pool);
  MPI_Finalize();
}

}  // namespace varnic
