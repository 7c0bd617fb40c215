# corvane_gtest(<name> SOURCES ... LIBS ... [LABELS ...])
# One executable per suite; every test case becomes its own ctest entry so ctest -j runs them in
# parallel, and a unit suite has one more, <name>.whole (label "whole"). Tests must not share roots
# or sockets (each makes its own temporary CORVANE_ROOT).
function(corvane_gtest name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvane_test_names GTest::gmock GTest::gtest
                                        GTest::gmock_main Threads::Threads)
  # An empty value would vanish from the list, leaving "TIMEOUT" as the label and no time-out.
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # Named cases only: CMake's pretty names append the printed parameter (addresses, raw bytes)
  # even to a case its generator named.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${properties})
  # A unit binary also runs whole, in an order of its own each time: state that one case leaves
  # in the process for the next shows only there. gtest prints the seed; the order replays with
  # --gtest_random_seed=<seed>. Started first (COST), as it is the longest entry. End-to-end
  # suites start a daemon per case and share nothing in the process, so they run per case only.
  if(NOT "e2e" IN_LIST ARG_LABELS)
    add_test(NAME ${name}.whole COMMAND ${name} --gtest_shuffle)
    set_tests_properties(${name}.whole PROPERTIES LABELS whole TIMEOUT 600 COST 1000)
  endif()
endfunction()

# corvane_benchmark(<name> SOURCES ... LIBS ...): Google Benchmark programs; not run by ctest.
function(corvane_benchmark name)
  if(NOT CORVANE_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# corvane_fuzzer(<name> SOURCES ... LIBS ... [SECONDS n]): libFuzzer target, run for a bounded time
# as a ctest entry when fuzzers are enabled.
function(corvane_fuzzer name)
  if(NOT CORVANE_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048
                   -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  file(MAKE_DIRECTORY ${corpus})
endfunction()

# corvane_proto_library(<name> PROTOS ... [INCLUDE_PREFIX prefix] [IMPORT_DIRS ...]): a static
# library of the protobuf classes of some .proto files of this folder. Without INCLUDE_PREFIX the
# headers are included by the schema's path below the source root
# ("vipc/services/modem_stats/proto/modem_stats.pb.h"); with it, by the prefix and the schema's path
# below this folder ("corvane_platform/vipc/services/property" + "proto/property.pb.h").
function(corvane_proto_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_PREFIX" "PROTOS;IMPORT_DIRS" ${ARGN})
  find_package(Protobuf REQUIRED)
  # protoc names each output by the schema's path below the first import folder.
  if(ARG_INCLUDE_PREFIX)
    set(root ${CMAKE_CURRENT_BINARY_DIR}/gen)
    set(out ${root}/${ARG_INCLUDE_PREFIX})
    set(source_root ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(root ${PROJECT_BINARY_DIR})
    set(out ${PROJECT_BINARY_DIR})
    set(source_root ${PROJECT_SOURCE_DIR})
  endif()
  set(import_flags -I ${source_root})
  foreach(dir IN LISTS ARG_IMPORT_DIRS)
    list(APPEND import_flags -I ${dir})
  endforeach()
  file(MAKE_DIRECTORY ${out})
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(proto_path ${proto} ABSOLUTE)
    file(RELATIVE_PATH stem ${source_root} ${proto_path})
    string(REGEX REPLACE "\\.proto$" "" stem ${stem})
    add_custom_command(
      OUTPUT ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
      COMMAND protobuf::protoc --cpp_out=${out} ${import_flags} ${proto_path}
      DEPENDS ${proto_path} protobuf::protoc
      COMMENT "Generating the classes of ${proto}"
      VERBATIM)
    list(APPEND sources ${out}/${stem}.pb.cc)
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root} PRIVATE ${out})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf)
  # Generated code is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -Wno-unused-parameter)
endfunction()
