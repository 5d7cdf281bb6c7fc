# Writes a C++ source that holds files as byte arrays:
#   cmake -DOUT=file.cpp -DNAMES="a;b" -DFILES="/path/a;/path/b" -P embed_files.cmake
# Each becomes `std::span<const unsigned char> embedded_<name>()`.
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
set(body "// Generated at build time from the files it names; do not edit.\n#include <span>\n\nnamespace stashwell {\n")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "\nnamespace { const unsigned char k_${name}[] = {${bytes}}; }\n")
  string(APPEND body "std::span<const unsigned char> embedded_${name}() { return k_${name}; }\n")
endforeach()
string(APPEND body "\n}  // namespace stashwell\n")
file(WRITE "${OUT}" "${body}")
