// What varnic-mpi says on standard error when the distribution of testall's
// analyses stops before every job was committed.
#pragma once

#include "parallel/mpi_pool.h"

namespace varnic {

// Says why the stop came; nothing for a run that was not stopped, or one
// whose reason was said at the first stop.
void say_pool_stop(const PoolStop& stop);

}  // namespace varnic
