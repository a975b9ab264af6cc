include(GoogleTest)

# vak_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [SLOW_CASES])
# One executable per test file; every case is registered with CTest so that
# `ctest -j` spreads them over the cores. One label a test: unit, e2e or
# slow (an end-to-end test that takes long; still run by the full suite).
# With SLOW_CASES, the cases whose name begins with "Slow" get the label slow.
function(vak_add_gtest name)
  cmake_parse_arguments(T "SLOW_CASES" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT "GTest::gtest_main" IN_LIST T_LIBS AND NOT "vaktest_nsmain" IN_LIST T_LIBS)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  list(LENGTH T_LABELS n_labels)
  if(n_labels GREATER 1)
    # The discovery script cannot carry a list of labels.
    message(FATAL_ERROR "${name}: one label a test (got ${T_LABELS})")
  endif()
  set(labels ${T_LABELS})
  if(T_SLOW_CASES)
    gtest_discover_tests(${name} TEST_FILTER "-*.Slow*"
      PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name} TEST_FILTER "*.Slow*"
      PROPERTIES LABELS slow TIMEOUT ${T_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Every test_*.cpp in the calling directory becomes one test executable.
function(vak_add_gtests_in_dir)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    vak_add_gtest(${area}_${stem} SOURCES ${src} LIBS ${T_LIBS} LABELS ${T_LABELS})
  endforeach()
endfunction()

# vak_add_fuzz(<name> SOURCES ... [LIBS ...] [MAX_LEN n] [DICT file])
# One libFuzzer target (only with VAK_FUZZ; the whole build then uses clang
# with -fsanitize=fuzzer-no-link, see scripts/fuzz.sh). Seeds, when there
# are any, are files in seeds/<name>/ beside the calling CMakeLists.txt;
# DICT names a libFuzzer dictionary of the family's words (relative to that
# CMakeLists.txt), used together with tests/support/fuzz_special.dict.
# Every target is listed in fuzz_targets.txt of the build tree, which
# scripts/fuzz.sh reads; the target fuzz_all builds them all.
function(vak_add_fuzz name)
  cmake_parse_arguments(T "" "MAX_LEN;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_MAX_LEN)
    set(T_MAX_LEN 4096)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  if(NOT EXISTS ${seeds})
    set(seeds "-")
  endif()
  set(dict "-")
  if(T_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${T_DICT})
  endif()
  set_property(GLOBAL APPEND PROPERTY VAK_FUZZ_LINES "${name} ${T_MAX_LEN} ${seeds} ${dict}")
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all ${name})
endfunction()

# Writes the list of fuzz targets; called once, after every directory.
function(vak_write_fuzz_list)
  get_property(lines GLOBAL PROPERTY VAK_FUZZ_LINES)
  list(JOIN lines "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${text}\n")
endfunction()
