/*
 * Turns the reason the MPI job pool stopped into one message on standard error, or into none.
 */
#include "driver/mpi_stop.h"

#include <cstdio>

namespace varnic {

void say_pool_stop(const PoolStop& stop) {
  switch (stop.kind) {
    case PoolStop::none:
    // An earlier stop had its reason said already, so nothing is repeated.
    case PoolStop::earlier:
      return;
    case PoolStop::terminated:
      std::fprintf(stderr,
                   "varnic: the run was stopped before its analyses were done (a worker process ended, or the "
                   "job was cancelled); every completed report is in the results file\n");
      break;
    case PoolStop::mpi_failed:
      std::fprintf(stderr,
                   "varnic: MPI failed before the analyses were done (%s); every completed report is in the "
                   "results file\n",
                   stop.detail.c_str());
      break;
  }
  // Flushed so the message is out before the caller ends the run.
  std::fflush(stderr);
}

}  // namespace varnic
