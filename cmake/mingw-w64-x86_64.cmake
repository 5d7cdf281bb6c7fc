# Cross-builds for 64-bit Windows with MinGW-w64 (posix thread model: the
# default win32 model has no std::mutex or std::thread).
#
# STASHWELL_WIN32_PREFIX is the folder scripts/win32-deps.sh installed the
# cross-built third-party libraries into; pkg-config and every find_* call
# look there and in the MinGW sysroot only, never in the machine's own
# /usr/include or /usr/lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STASHWELL_WIN32_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(STASHWELL_WIN32_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${STASHWELL_WIN32_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${STASHWELL_WIN32_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no MinGW runtime DLLs to ship or to find under Wine.
# GCC 12's MinGW libstdc++ defines std::type_info::operator== out of line,
# and C++23 code gets an inline copy of the same function (GCC bug 110572):
# the two are the same comparison, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
# Test programs are discovered when CTest runs them (under Wine), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
