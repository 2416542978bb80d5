// The identity of this build of the program's code: a hash of its sources,
// written at build time (cmake/build_identity.cmake). Builds of the same
// code share it.
#pragma once

namespace varnic {

const char* build_identity();

}  // namespace varnic
