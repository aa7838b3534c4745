# The 64-bit Windows build, the one the tests run: the same sources as the
# shipping 32-bit build, run under 64-bit Wine.
#   cmake -S . -B build-windows/x86_64 --toolchain cmake/toolchain-x86_64-w64-mingw32.cmake
set(KORVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# The /usr/bin/wine wrapper would pick the 32-bit loader, which cannot start
# here.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
