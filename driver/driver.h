// The program's start-up and run: the prompts, the input files, the results
// file header, then the analysis and the session as the control file asks.
#pragma once

namespace varnic {

// Runs the whole program. Returns 0 after answering --help or --version;
// every run proper ends the process itself.
int run(int argc, char** argv);

}  // namespace varnic
