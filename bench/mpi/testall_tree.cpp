// Writes the tree and character of testall's in-process benchmark
// (BM_Testall in bench/scale_bench.cpp: the same random tree and the same
// simulated character) as a data file, for the benchmark of testall under
// mpirun (bench/mpi/testall.sh).
//   mpi_testall_tree TIPS STATES FILE
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_trees.h"

int main(int argc, char** argv) {
  using namespace varnic::bench;
  const int tips = argc == 4 ? std::atoi(argv[1]) : 0;
  const int n = argc == 4 ? std::atoi(argv[2]) : 0;
  if (tips < 2 || n < 2 || n > 6) {
    std::fprintf(stderr, "usage: mpi_testall_tree TIPS STATES FILE (TIPS >= 2, STATES 2..6)\n");
    return 2;
  }
  use_states(n);
  std::mt19937_64 rng(32452843u + static_cast<unsigned>(n));
  build_random_tree(tips, n, rng);
  const bool simulated =
      simulate_character(n == 2 ? std::vector<double>{0.5, 1.0, 1.0} : reversible_rates(n, rng, 0.05, 0.3), rng);
  if (!simulated || !write_data_file(argv[3], rng)) {
    std::fprintf(stderr, "mpi_testall_tree: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
