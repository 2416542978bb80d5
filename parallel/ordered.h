// Runs numbered jobs on several threads and hands each one's completion to
// the calling thread in job order, so that what the jobs write comes out as
// a single thread would write it. Knows nothing of what the jobs are.
#pragma once

#include <functional>

namespace varnic {

// Runs run(worker, job) for job = 0..count-1 on `threads` threads (worker
// 0..threads-1 says which thread, so that the caller can keep a workspace
// per worker) and calls commit(job) on the calling thread for job 0, 1, 2,
// ... each as soon as it and every job before it are done. With one thread
// everything runs on the calling thread, run then commit, job by job. An
// exception thrown by a job is thrown again by run_ordered in its place in
// the order (after the commits of the jobs before it); jobs not started by
// then are not run.
void run_ordered(int count, int threads, const std::function<void(int worker, int job)>& run,
                 const std::function<void(int job)>& commit);

// The number of cores this process may run on (its CPU affinity, which a
// scheduler or taskset may narrow below the machine's), at least 1.
int machine_threads();

// The threads to run `jobs` jobs on when `requested` were asked for (0: as
// many as there are cores): never more than the cores the process may use,
// where more would only queue for them, nor than the jobs, and at least 1.
int threads_for(int requested, long jobs);

}  // namespace varnic
