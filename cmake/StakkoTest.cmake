# stakko_test(NAME SOURCES... LIBS libs... [LABELS labels...] [RESOURCE_LOCK name]
#             [TIMEOUT s])
# One GoogleTest program; each of its cases becomes a CTest test. Tests that
# share a RESOURCE_LOCK (such as the keyboard focus of the one display) run
# one at a time. TIMEOUT (120 s by default, the limit the tests' own waits
# stay under) is raised only for programs of pure computation, which wait
# for nothing and so cannot hang, but which a loaded machine can slow many
# times over.
function(stakko_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(lock)
  if(T_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  include(GoogleTest)
  # PROPERTIES is a flat key-value list: a list value needs its ';' escaped.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()

# stakko_bench(NAME SOURCES... LIBS libs...): a Google Benchmark program, built
# with the tests and run by scripts/bench; it prints figures and asserts nothing.
function(stakko_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

find_package(Threads REQUIRED)

# stakko_fuzz(NAME TEST test SOURCES... LIBS libs... LABELS labels... RUNS n
#             MAX_LEN n [SEEDS dir]): a libFuzzer target (clang and
# STAKKO_FUZZ only), and a short run of it in the suite as `test`, started
# from the seed files of dir (in the tree, never written to: new inputs stay
# in memory). A short run is a fixed number of runs of pure computation: its
# limit is generous, for a loaded machine.
function(stakko_fuzz name)
  cmake_parse_arguments(F "" "TEST;RUNS;MAX_LEN;SEEDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT STAKKO_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(seeds)
  if(F_SEEDS)
    file(GLOB files CONFIGURE_DEPENDS ${F_SEEDS}/*)
    list(JOIN files "," joined)
    set(seeds -seed_inputs=${joined})
  endif()
  add_test(NAME ${F_TEST} COMMAND ${name} -runs=${F_RUNS} -max_len=${F_MAX_LEN} ${seeds})
  set_tests_properties(${F_TEST} PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT 600)
endfunction()
