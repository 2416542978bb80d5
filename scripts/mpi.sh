#!/usr/bin/env bash
# Builds the MPI work distributor with its tests (build-mpi/, with
# -DVARNIC_MPI=ON) and runs them under mpirun, with up to three processes on
# however many cores there are.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNIC_MPI=ON
cmake --build build-mpi -j "$jobs" --target mpi_pool_test mpi_pool_bench
# Open MPI refuses to run as root unless told it may (CI runs as root).
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
(cd build-mpi && ctest --output-on-failure -L mpi)
