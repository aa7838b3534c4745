# What the Windows builds need beyond the Linux one, included by the top
# CMakeLists.txt when the target is Windows. The builds are made with
# mingw-w64 (cmake/toolchain-i686-w64-mingw32.cmake ships,
# cmake/toolchain-x86_64-w64-mingw32.cmake runs the tests under Wine);
# scripts/build-windows configures both.
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made with mingw-w64: configure with "
                      "--toolchain cmake/toolchain-i686-w64-mingw32.cmake (or x86_64)")
endif()

# A DLL's code is position-independent as it is; -fPIC only draws warnings.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# The wide API by default, and no min and max macros from <windows.h>.
add_compile_definitions(UNICODE _UNICODE NOMINMAX)

# ---- SQLite, for the host library stand-in
# Debian packages no SQLite for mingw-w64. The amalgamation of a pinned
# version is fetched and checked by scripts/fetch-sqlite into this folder
# (ignored by git) and built here as a static library.
set(KORVEL_SQLITE_DIR ${CMAKE_SOURCE_DIR}/build-windows/deps/sqlite
    CACHE PATH "The folder that holds the SQLite amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS ${KORVEL_SQLITE_DIR}/sqlite3.c OR NOT EXISTS ${KORVEL_SQLITE_DIR}/sqlite3.h)
  message(FATAL_ERROR "No SQLite amalgamation in ${KORVEL_SQLITE_DIR}: "
                      "run scripts/fetch-sqlite (scripts/install-deps runs it)")
endif()
add_library(korvel_sqlite3 STATIC ${KORVEL_SQLITE_DIR}/sqlite3.c)
target_include_directories(korvel_sqlite3 SYSTEM PUBLIC ${KORVEL_SQLITE_DIR})
# Close to Debian's own build where it matters to the host files (secure
# delete, the number of bound values), and without what the host library
# never uses: no run-time extensions, no URI file names (a path is a path),
# no memory statistics.
target_compile_definitions(korvel_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  SQLITE_USE_URI=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_SECURE_DELETE
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_TEMP_STORE=1)
# Third-party code, built optimised whatever the build type, without our
# warnings.
target_compile_options(korvel_sqlite3 PRIVATE -O2 -w)
add_library(SQLite::SQLite3 ALIAS korvel_sqlite3)

# ---- xxHash, for the import ledger's and the history's digests
# Header-only on Windows: the header of Debian's libxxhash-dev (the same
# version the Linux build links) is copied into the build and compiled
# inline, so that the digests are the same as on Linux.
find_file(KORVEL_XXHASH_HEADER xxhash.h PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT KORVEL_XXHASH_HEADER)
  message(FATAL_ERROR "No /usr/include/xxhash.h (Debian: libxxhash-dev; "
                      "scripts/install-deps installs it)")
endif()
configure_file(${KORVEL_XXHASH_HEADER} ${CMAKE_BINARY_DIR}/deps/xxhash/xxhash.h COPYONLY)
add_library(korvel_xxhash INTERFACE)
target_include_directories(korvel_xxhash SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/deps/xxhash)
target_compile_definitions(korvel_xxhash INTERFACE XXH_INLINE_ALL)

# ---- the installed layout
# One folder holds everything, as the zip does: korvel.exe finds
# HOSTDB32.DLL, korvel.conf and demodata.json beside itself, and the host
# library finds hostdb.conf beside itself. scripts/build-windows makes the
# zip from this.
function(korvel_windows_install)
  install(TARGETS korvel korvel-hostdb RUNTIME DESTINATION .)
  install(TARGETS hostdb32 RUNTIME DESTINATION . LIBRARY DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/app/korvel.conf ${CMAKE_SOURCE_DIR}/app/demodata.json
                ${CMAKE_SOURCE_DIR}/hostlib/hostdb.conf ${CMAKE_SOURCE_DIR}/LICENSE
                ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt
          DESTINATION .)
endfunction()
