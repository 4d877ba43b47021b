# Compiler settings shared by every target of ours: warnings as errors, sanitizers for the test
# build, ccache when it is installed.

find_program(PIERWICK_CCACHE ccache)
if(PIERWICK_CCACHE)
  # Precompiled headers and one cache shared by every checkout need these relaxations.
  set(launcher
      ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${PIERWICK_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

add_library(pierwick-warnings INTERFACE)
# Two false alarms of g++ 12 at -O2 stay off: Asio's coroutine frame allocator taken for a
# mismatched new/delete pair, and std::optional members in coroutine frames taken for maybe
# uninitialised (a flag clang, which builds the fuzzers, does not know).
target_compile_options(pierwick-warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror
  -Wno-mismatched-new-delete $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)

add_library(pierwick-sanitizers INTERFACE)
if(PIERWICK_SANITIZE)
  target_compile_options(pierwick-sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(pierwick-sanitizers INTERFACE -fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a build with AddressSanitizer; it serves the lock-based queues'
# tests in a build folder of its own and is not run in CI.
if(PIERWICK_TSAN)
  if(PIERWICK_SANITIZE)
    message(FATAL_ERROR "PIERWICK_TSAN and PIERWICK_SANITIZE exclude each other")
  endif()
  # g++ warns that TSan does not model the fences in Asio's reference counts; those are not ours.
  target_compile_options(pierwick-sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    -Wno-tsan)
  target_link_options(pierwick-sanitizers INTERFACE -fsanitize=thread)
endif()

# Every library and program of ours links this, so that warnings and sanitizers reach it.
add_library(pierwick-defaults INTERFACE)
target_link_libraries(pierwick-defaults INTERFACE pierwick-warnings pierwick-sanitizers)
target_compile_definitions(pierwick-defaults INTERFACE
  ASIO_NO_DEPRECATED ASIO_NO_TS_EXECUTORS QT_NO_KEYWORDS)
