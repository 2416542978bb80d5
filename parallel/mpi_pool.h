// An ordered work distributor over MPI. Rank 0 hands job indices out in
// small batches to the other ranks (the workers) as they ask, and commits
// each job's result on rank 0 strictly in job order. Jobs and results are
// opaque bytes: this layer knows nothing of what the jobs compute.
//
// A run looks like this:
//   int rank = mpi_start(argc, argv);
//   if (rank != 0) { mpi_serve(prepare); return 0; }
//   ... mpi_run_jobs(context, n, batch, prepare, commit) as often as needed ...
// and ends on every rank through exit (returning from main or std::exit),
// where mpi_end, registered by mpi_start, releases the workers and closes MPI.
#pragma once

#include <functional>
#include <string>

namespace varnic {

// Runs one job of a distribution and returns its result bytes. A worker
// calls it on several threads at once, each passing its own number
// 0 .. threads-1, so that the runner can keep a workspace per thread.
using JobRunner = std::function<std::string(int thread, int job)>;
// A distribution's runner and the number of threads a worker runs it on.
struct JobRunners {
  JobRunner run;
  int threads = 1;
};
// Builds the job runner of a distribution from its context bytes.
using JobPreparer = std::function<JobRunners(const std::string& context)>;
// Takes one job's result on rank 0; called in job order, once per job.
using JobCommit = std::function<void(int job, const std::string& result)>;

// Starts MPI and returns this process's rank (0 when not run under mpirun).
// Registers mpi_end to run at exit.
int mpi_start(int& argc, char**& argv);

// The number of processes in the run, rank 0 included.
int mpi_size();

// Rank 0: runs jobs 0 .. job_count-1 of one distribution and calls commit for
// each, in job order, as soon as the next one in order is done. The workers
// build their runners with prepare(context); with no workers, rank 0 runs every
// job itself, one after another, through the same prepare(context). A worker
// is handed at most batch jobs per thread at once.
//
// Why a distribution stopped before every job was committed.
struct PoolStop {
  enum Kind {
    none,        // every job was committed
    terminated,  // SIGTERM came (Open MPI's mpirun sends it to every process when one has
                 // ended, and SIGKILL a second later; a scheduler sends it to cancel the job)
    mpi_failed,  // an MPI call failed: detail says which and how
    earlier,     // an earlier distribution stopped, and no other can start
  } kind = none;
  std::string detail;
};

// Returns the stop, kind none when every job was committed. After any other
// the commit under way was finished, no further MPI call is made (mpi_end
// does nothing), and the caller should say why and end the process at once
// with a non-zero status. A commit that throws stops the pool likewise, and
// its exception goes on.
PoolStop mpi_run_jobs(const std::string& context, int job_count, int batch,
                      const JobPreparer& prepare, const JobCommit& commit);

// Workers: runs the jobs of every distribution rank 0 starts, until rank 0
// ends the run.
void mpi_serve(const JobPreparer& prepare);

// Rank 0 releases the workers; then every rank closes MPI. Runs at exit; safe
// to call more than once. When rank 0 ends in the middle of a distribution
// or after a stop, it closes nothing and leaves the launcher to end the
// workers, since they may be waiting on messages that will never come.
void mpi_end();

}  // namespace varnic
