# Fails unless the shared library LIBRARY needs the binder layer and nothing beyond it but the C
# and C++ runtimes (and the sanitizer runtimes of an instrumented build).
cmake_minimum_required(VERSION 3.25)

if(NOT READELF)
  find_program(READELF readelf REQUIRED)
endif()
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()

set(allowed
    "^libbinder_ndk\\.so$"
    "^libstdc\\+\\+\\.so\\.[0-9]+$"
    "^libc\\+\\+(abi)?\\.so\\.[0-9]+$"
    "^libgcc_s\\.so\\.[0-9]+$"
    "^libm\\.so\\.[0-9]+$"
    "^libc\\.so\\.[0-9]+$"
    "^ld-linux[-_.a-z0-9]*\\.so\\.[0-9]+$"
    "^lib(a|ub|t)san\\.so\\.[0-9]+$")

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${entry}")
  list(APPEND needed ${name})
  set(ok FALSE)
  foreach(pattern IN LISTS allowed)
    if(name MATCHES "${pattern}")
      set(ok TRUE)
    endif()
  endforeach()
  if(NOT ok)
    message(SEND_ERROR "unexpected dependency: ${name}")
  endif()
endforeach()
if(NOT "libbinder_ndk.so" IN_LIST needed)
  message(SEND_ERROR "libbinder_ndk.so is not among the needed libraries: ${needed}")
endif()
message(STATUS "needed: ${needed}")
