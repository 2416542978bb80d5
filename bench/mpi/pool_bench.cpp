// What the MPI work distributor costs per job: jobs that do nothing and hand
// back eight bytes, so that the time per job is the distributor's alone (the
// round trip of the request, the result and the ordered commit), with the
// processor time rank 0 spends on it. Run under mpirun with any number of
// processes, e.g.
//   mpirun -np 4 --oversubscribe build-mpi/mpi_pool_bench [JOBS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parallel/mpi_pool.h"

namespace {

varnic::JobRunner prepare_nothing(const std::string&) {
  return [](int job) { return std::string(reinterpret_cast<const char*>(&job), sizeof job) + "abcd"; };
}

double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1e-6 * (use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

void measure(int jobs, int batch) {
  long committed = 0;
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const bool finished = varnic::mpi_run_jobs("context", jobs, batch, prepare_nothing,
                                             [&](int, const std::string& result) { committed += result.size(); });
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!finished || committed != 8L * jobs) std::exit(1);
  std::printf("%d processes, batch %2d: %8.1f us per job, rank 0 busy %5.1f%% of the time\n", varnic::mpi_size(),
              batch, 1e6 * wall / jobs, 100 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
  if (varnic::mpi_start(argc, argv) != 0) {
    varnic::mpi_serve(prepare_nothing);
    return 0;
  }
  const int jobs = argc > 1 ? std::atoi(argv[1]) : 20000;
  measure(jobs / 10, 1);  // warms up the connections
  for (int batch : {1, 4, 16}) measure(jobs, batch);
  return 0;
}
