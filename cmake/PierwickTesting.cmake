# pierwick_add_tests(<name> SOURCES <files> LIBRARIES <targets> [TIMEOUT <seconds>]): one
# GoogleTest program of a feature folder, its tests registered with CTest one by one so that they
# run in parallel, each allowed 120 seconds unless TIMEOUT says otherwise.
if(PIERWICK_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(pierwick_add_tests name)
  if(NOT PIERWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} pierwick-defaults GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
endfunction()
