# Sanitizer selection: "address" (AddressSanitizer + UndefinedBehaviorSanitizer), "thread", or "".
set(CORVANE_SANITIZER "" CACHE STRING "address | thread | empty")
option(CORVANE_BUILD_TESTS "Build the GoogleTest suites" ON)
option(CORVANE_BUILD_BENCH "Build the benchmarks" ON)
option(CORVANE_BUILD_FUZZERS "Build libFuzzer targets (needs clang)" OFF)

# Warnings are errors in the project's own builds (the Makefile's and CI's); a plain CMake build,
# whose compiler may warn where ours do not, still builds.
option(CORVANE_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(CORVANE_WERROR)
  add_compile_options(-Werror)
endif()
# Lock annotations are checked wherever clang compiles (the debug and TSan builds); GCC ignores them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(CORVANE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT CORVANE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown CORVANE_SANITIZER: ${CORVANE_SANITIZER}")
endif()

if(CORVANE_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_BUILD_FUZZERS needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Source paths in log lines and debug information are relative to the source root, whether the
# compiler is handed a path below the root or (through ccache, below) one relative to the build.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
file(RELATIVE_PATH corvane_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" corvane_source_from_build "${corvane_source_from_build}")
if(corvane_source_from_build)
  add_compile_options(-ffile-prefix-map=${corvane_source_from_build}/=)
endif()

# lld links the many test executables several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CORVANE_HAVE_LLD)
if(CORVANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(Threads REQUIRED)
# protobuf is linked into each program rather than loaded as a shared library: the daemon then
# maps only the parts it uses, which keeps some 0.8 MB of library pages out of its resident memory
# (the shared library's relocations and start-up touch pages that are never used again). No shared
# library of ours uses protobuf, so a process holds one copy.
option(CORVANE_STATIC_PROTOBUF "Link protobuf statically into each program" ON)
set(Protobuf_USE_STATIC_LIBS ${CORVANE_STATIC_PROTOBUF})
if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Every build goes through ccache when it is there (CI runs on a machine with a warm cache). Its
# keys carry no path of the clone: paths below the source root become relative and the working
# directory is left out, so a fresh clone in another folder hits what an earlier one stored.
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
  set(corvane_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                       CCACHE_NOHASHDIR=1 ${CORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${corvane_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${corvane_launcher})
endif()
