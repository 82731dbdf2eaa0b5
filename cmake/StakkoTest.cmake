# stakko_test(NAME SOURCES... LIBS libs... [LABELS labels...])
# One GoogleTest program; each of its cases becomes a CTest test.
function(stakko_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS};unit" TIMEOUT 120)
endfunction()

# stakko_bench(NAME SOURCES... LIBS libs...): a Google Benchmark program, built
# with the tests and run by scripts/bench; it prints figures and asserts nothing.
function(stakko_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

find_package(Threads REQUIRED)
