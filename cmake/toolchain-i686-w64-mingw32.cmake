# The 32-bit Windows build, the one that ships: it loads the host's 32-bit
# library. Nothing runs it here (this machine starts no 32-bit programs), so
# it has no emulator.
#   cmake -S . -B build-windows/i686 --toolchain cmake/toolchain-i686-w64-mingw32.cmake
set(KORVEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
