#include "parallel/ordered.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace varnic {

namespace {

// What the workers and the committing thread share.
struct Board {
  std::mutex mutex;
  std::condition_variable done_changed;
  std::vector<char> done;                  // by job
  std::vector<std::exception_ptr> failed;  // by job
  std::atomic<int> next{0};                // the next job to start
  std::atomic<bool> stop{false};           // a job failed: start no more
};

void work(Board& board, int count, int worker, const std::function<void(int, int)>& run) {
  for (;;) {
    if (board.stop) return;
    const int job = board.next++;
    if (job >= count) return;
    std::exception_ptr failure;
    try {
      run(worker, job);
    } catch (...) {
      failure = std::current_exception();
      board.stop = true;
    }
    std::lock_guard<std::mutex> lock(board.mutex);
    board.done[static_cast<std::size_t>(job)] = 1;
    board.failed[static_cast<std::size_t>(job)] = failure;
    board.done_changed.notify_all();
  }
}

// Waits for job to be done or abandoned; false when it will never run.
bool wait_for(Board& board, int job) {
  std::unique_lock<std::mutex> lock(board.mutex);
  const auto k = static_cast<std::size_t>(job);
  board.done_changed.wait(lock, [&] { return board.done[k] || (board.stop && job >= board.next); });
  if (board.failed[k]) std::rethrow_exception(board.failed[k]);
  return board.done[k] != 0;
}

}  // namespace

void run_ordered(int count, int threads, const std::function<void(int, int)>& run,
                 const std::function<void(int)>& commit) {
  if (threads <= 1 || count <= 1) {
    for (int job = 0; job < count; job++) {
      run(0, job);
      commit(job);
    }
    return;
  }
  Board board;
  board.done.assign(static_cast<std::size_t>(count), 0);
  board.failed.assign(static_cast<std::size_t>(count), nullptr);
  std::vector<std::thread> pool;
  const int n = std::min(threads, count);
  for (int w = 0; w < n; w++) pool.emplace_back(work, std::ref(board), count, w, std::cref(run));
  // The workers are joined on every way out, a failed job or commit included.
  struct Joiner {
    Board& board;
    std::vector<std::thread>& pool;
    ~Joiner() {
      board.stop = true;
      for (std::thread& t : pool) t.join();
    }
  } joiner{board, pool};
  for (int job = 0; job < count; job++) {
    if (!wait_for(board, job)) return;
    commit(job);
  }
}

int threads_for(int requested, long jobs) {
  const int cores = machine_threads();
  long threads = requested > 0 ? std::min(requested, cores) : cores;
  threads = std::min(threads, jobs);
  return static_cast<int>(std::max(threads, 1L));
}

int machine_threads() {
  // The cores this process may run on: a scheduler's allocation (Slurm's
  // --cpus-per-task) or taskset narrows them below the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace varnic
