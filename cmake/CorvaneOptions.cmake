# Sanitizer selection: "address" (AddressSanitizer + UndefinedBehaviorSanitizer), "thread", or "".
set(CORVANE_SANITIZER "" CACHE STRING "address | thread | empty")
option(CORVANE_BUILD_TESTS "Build the GoogleTest suites" ON)
option(CORVANE_BUILD_BENCH "Build the benchmarks" ON)
option(CORVANE_BUILD_FUZZERS "Build libFuzzer targets (needs clang)" OFF)

add_compile_options(-Wall -Wextra -Werror)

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

# Source paths in log lines are relative to the source root. ccache with a base directory hands
# the compiler paths relative to the build directory instead, so both forms are mapped.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
file(RELATIVE_PATH corvane_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" corvane_source_from_build "${corvane_source_from_build}")
if(corvane_source_from_build)
  add_compile_options(-ffile-prefix-map=${corvane_source_from_build}/=)
endif()

find_package(Threads REQUIRED)
if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Every build goes through ccache when it is there (CI runs on a machine with a warm cache).
find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVANE_CCACHE})
endif()
