# Writes OUT, a C++ source that gives this build's identity: a hash of every
# source file of the program's libraries (their paths and contents). Two
# builds of the same code share it; any change of the code gives another.
# An interrupted testall's checkpoint records it, so that a run of another
# build (whose search may end elsewhere) never mixes its results with it.
#
#   cmake -DSOURCE_DIR=... -DOUT=... -P cmake/build_identity.cmake
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/records/*.cpp" "${SOURCE_DIR}/records/*.h"
  "${SOURCE_DIR}/driver/*.cpp" "${SOURCE_DIR}/driver/*.h"
  "${SOURCE_DIR}/model/*.cpp" "${SOURCE_DIR}/model/*.h"
  "${SOURCE_DIR}/optimise/*.cpp" "${SOURCE_DIR}/optimise/*.h"
  "${SOURCE_DIR}/analysis/*.cpp" "${SOURCE_DIR}/analysis/*.h"
  "${SOURCE_DIR}/parallel/*.cpp" "${SOURCE_DIR}/parallel/*.h"
  "${SOURCE_DIR}/session/*.cpp" "${SOURCE_DIR}/session/*.h")
list(SORT sources)
set(listing "")
foreach(source IN LISTS sources)
  file(SHA256 "${SOURCE_DIR}/${source}" digest)
  string(APPEND listing "${source} ${digest}\n")
endforeach()
string(SHA256 identity "${listing}")
string(SUBSTRING "${identity}" 0 16 identity)
set(text "// Written by cmake/build_identity.cmake at build time.\n#include \"analysis/build_identity.h\"\n\nnamespace varnic {\n\nconst char* build_identity() { return \"${identity}\"; }\n\n}  // namespace varnic\n")
file(WRITE "${OUT}" "${text}")
