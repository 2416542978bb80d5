// varnic under MPI (mpirun -np K varnic-mpi CONTROL): rank 0 is the program
// the user talks to, with its prompts, session and files; the other ranks
// run the analyses of testall's nodes that rank 0 hands them, and rank 0
// writes their reports in the order a single process writes them.
#include <string>

#include "analysis/node_jobs.h"
#include "analysis/testall.h"
#include "driver/driver.h"
#include "driver/mpi_stop.h"
#include "parallel/mpi_pool.h"
#include "records/fatal.h"

namespace {

// Jobs handed to a worker at once, per thread: enough to keep it busy
// between requests, few enough that no worker is left with a long queue at
// the end (the distributor shrinks batches towards the end as well).
constexpr int BATCH = 4;

// A worker runs its jobs on the threads that the control file's `threads`
// gives each process, one without it: an MPI run is laid out as one process
// per core, and a process cannot see how many others share its machine.
varnic::JobRunners prepare_jobs(const std::string& model) { return varnic::node_job_runner(model, 1); }

void distribute(const std::string& model, int jobs,
                const std::function<void(int job, const std::string& result)>& commit) {
  // A worker that ended, or a cancelled job: the distributor has said so
  // on standard error, and every completed report is in the results file.
  const varnic::PoolStop stop = varnic::mpi_run_jobs(model, jobs, BATCH, prepare_jobs, commit);
  if (stop.kind == varnic::PoolStop::none) return;
  varnic::say_pool_stop(stop);
  varnic::end_run(100);
}

}  // namespace

int main(int argc, char** argv) {
  if (varnic::mpi_start(argc, argv) != 0) {
    varnic::install_out_of_memory_handler();
    varnic::mpi_serve(prepare_jobs);
    return 0;
  }
  // Alone, the program runs testall's analyses on its own threads.
  if (varnic::mpi_size() == 1) return varnic::run(argc, argv);
  return varnic::run(argc, argv, distribute);
}
