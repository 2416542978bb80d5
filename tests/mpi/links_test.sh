#!/usr/bin/env bash
# varnic links no MPI library, in a build configured with -DVARNIC_MPI=ON
# too, so that it runs where no MPI is installed; varnic-mpi does, which
# shows that the look at the dynamic section finds one where there is one.
#   links_test.sh VARNIC VARNIC_MPI
set -u
links_mpi() { readelf -d "$1" | grep 'NEEDED' | grep -q 'libmpi'; }

failed=0
links_mpi "$2" || { echo "FAILED: varnic-mpi ($2) names no MPI library"; failed=1; }
links_mpi "$1" && { echo "FAILED: varnic ($1) links MPI: $(readelf -d "$1" | grep NEEDED | grep libmpi)"; failed=1; }
[ "$failed" -eq 0 ] && echo "varnic links no MPI; varnic-mpi does"
exit "$failed"
