# 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that the
# C++ thread library works; the runtime is linked statically, see the top
# CMakeLists).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRANNOWICK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
