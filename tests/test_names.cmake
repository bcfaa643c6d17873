# Lists every test of a build (ctest -N, which runs each gtest binary's
# --gtest_list_tests) and fails on a name that would not be the same in the
# next build of the same sources, or could not be given back to ctest -R:
# - gtest's printed parameter ("GetParam() = ...", "TypeParam = ..."), which
#   for a parameter gtest cannot print is a dump of its bytes ("40-byte object
#   <4B-FC ...>", addresses included);
# - a parameterised case known only by gtest's index ("Suite/Fixture.Test/3"):
#   the suite has no name generator, and the index says nothing of the case.
#   cmake -DCTEST=ctest -DBUILD_DIR=build -P tests/test_names.cmake
if(NOT CTEST OR NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DCTEST=ctest -DBUILD_DIR=DIR -P test_names.cmake")
endif()
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} failed (${rc}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(count 0)
set(bad "")
foreach(line IN LISTS listing)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "GetParam\\(\\) =|TypeParam =|-byte object")
    string(APPEND bad "\n  printed parameter (list the binary through mivar_discover_tests, name its cases): ${name}")
  elseif(name MATCHES "^[^/ ]+/[^/ ]+\\.[^/ ]+/[0-9]+$")
    string(APPEND bad "\n  case known only by its index (the suite needs a name generator): ${name}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} listed no tests:\n${errors}")
endif()
if(bad)
  message(FATAL_ERROR "test names that change between builds or say nothing of their case:${bad}")
endif()
message(STATUS "${count} test names, none holds a printed parameter or a bare case index")
