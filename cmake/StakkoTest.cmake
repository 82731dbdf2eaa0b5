# stakko_test(NAME SOURCES... LIBS libs... [LABELS labels...] [RESOURCE_LOCK name])
# One GoogleTest program; each of its cases becomes a CTest test. Tests that
# share a RESOURCE_LOCK (such as the keyboard focus of the one display) run
# one at a time.
function(stakko_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  include(GoogleTest)
  # PROPERTIES is a flat key-value list: a list value needs its ';' escaped.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 120 ${lock})
endfunction()

# stakko_bench(NAME SOURCES... LIBS libs...): a Google Benchmark program, built
# with the tests and run by scripts/bench; it prints figures and asserts nothing.
function(stakko_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

find_package(Threads REQUIRED)
