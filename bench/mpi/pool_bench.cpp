// What the MPI work distributor costs per job, with the processor time rank 0
// spends on it. Jobs that do nothing and hand back eight bytes give the
// distributor's own time per job (the round trip of the request, the result
// and the ordered commit); jobs that sleep a millisecond, which take no
// processor from the others however many processes share the cores, show
// what is left of that once each job takes a while, against the ideal of
// 1 ms / workers; jobs of 20 ms leave rank 0 waiting most of the time, and
// show what its waiting costs. Run under mpirun with any number of processes, e.g.
//   mpirun -np 4 --oversubscribe build-mpi/mpi_pool_bench [JOBS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "parallel/mpi_pool.h"

namespace {

// The context is the job's length in microseconds.
varnic::JobRunners prepare_job(const std::string& context) {
  const auto length = std::chrono::microseconds(std::stoi(context));
  return {[length](int, int job) {
            if (length.count() > 0) std::this_thread::sleep_for(length);
            return std::string(reinterpret_cast<const char*>(&job), sizeof job) + "abcd";
          },
          1};
}

double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1e-6 * (use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

void measure(int jobs, int batch, int job_us) {
  long committed = 0;
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const bool finished =
      varnic::mpi_run_jobs(std::to_string(job_us), jobs, batch, prepare_job, [&](int, const std::string& result) {
        committed += result.size();
      }).kind == varnic::PoolStop::none;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!finished || committed != 8L * jobs) std::exit(1);
  std::printf("%d processes, jobs of %4d us, batch %2d: %8.1f us per job, rank 0 busy %5.1f%% of the time\n",
              varnic::mpi_size(), job_us, batch, 1e6 * wall / jobs, 100 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  if (varnic::mpi_start(argc, argv) != 0) {
    varnic::mpi_serve(prepare_job);
    return 0;
  }
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 20000;
  measure(jobs / 10, 1, 0);  // warms up the connections
  for (int batch : {1, 4, 16}) measure(jobs, batch, 0);
  for (int batch : {1, 4}) measure(jobs / 10, batch, 1000);
  measure(jobs / 200, 1, 20000);  // rank 0 mostly waits: what its waiting costs
  return 0;
}
