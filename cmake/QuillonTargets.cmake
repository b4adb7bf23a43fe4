# quillon_unity_program(target sources...)
#   A test or benchmark program of several files compiles as unity batches, as the libraries do: one compiler run
#   parses GoogleTest, Boost and the shared fixtures once for a batch of its files, which more than halves its build.
#   Helpers in a file's anonymous namespace therefore need names unique within their program. A program of one file
#   compiles as it is. QUILLON_PROGRAMS_FILE_BY_FILE (set for a folder) keeps that folder's programs file by file.
function(quillon_unity_program target)
  list(LENGTH ARGN files)
  if(files GREATER 1 AND NOT QUILLON_PROGRAMS_FILE_BY_FILE)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()

# quillon_add_test(NAME SOURCES f.cpp ... LIBS lib ... [THREADED] [SHARDS n] [COST seconds])
#   A GoogleTest program registered with CTest. THREADED tests also run under ThreadSanitizer: the TSan build
#   defines only those, and scripts/build.sh tsan builds only what they need (the target quillon_threaded_tests).
#   With clang it uses the test programs' precompiled header (tests/CMakeLists.txt). SHARDS: the program's cases
#   split into n CTest tests NAME_1of<n>... (GoogleTest's sharding), which run side by side: for a program whose
#   cases mostly wait, so that it does not hold one runner for the whole of it. COST: about the seconds it (each
#   shard) takes in its slowest flavour, for a program that takes far longer than most (see quillon_cost).
function(quillon_add_test name)
  cmake_parse_arguments(T "THREADED" "SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  if(QUILLON_SANITIZE STREQUAL "thread" AND NOT T_THREADED)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  quillon_unity_program(${name} ${T_SOURCES})
  quillon_include_folders(${name} PRIVATE tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TARGET quillon_test_precompiled)
    target_precompile_headers(${name} REUSE_FROM quillon_test_precompiled)
  endif()
  if(T_THREADED)
    if(NOT TARGET quillon_threaded_tests)
      add_custom_target(quillon_threaded_tests)
    endif()
    add_dependencies(quillon_threaded_tests ${name})
    set(labels "unit;threaded")
  else()
    set(labels "unit")
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
    if(DEFINED T_COST)
      quillon_cost(${T_COST} ${name})
    endif()
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(shard ${name}_${number}of${T_SHARDS})
    add_test(NAME ${shard} COMMAND ${name})
    set_tests_properties(${shard} PROPERTIES LABELS "${labels}" TIMEOUT 300
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(DEFINED T_COST)
      quillon_cost(${T_COST} ${shard})
    endif()
  endforeach()
endfunction()

# quillon_cost(seconds test...): CTest starts the tests of highest cost first. Without the figures of an earlier
# run (a fresh clone), it would start tests in the order they were added, and one that takes minutes, started
# among the last, would keep a runner busy long after the others: the tests that take far longer than most say
# about how long (their slowest flavour, on two loaded cores). A cost that is not a number, or no test, stops the
# configuration: an unquoted empty cost would otherwise shift a test's name into its place.
function(quillon_cost seconds)
  if(NOT seconds MATCHES "^[0-9]+$" OR ARGC LESS 2)
    message(FATAL_ERROR "quillon_cost(${seconds} ${ARGN}): a cost in whole seconds and at least one test expected")
  endif()
  set_tests_properties(${ARGN} PROPERTIES COST ${seconds})
endfunction()

# quillon_add_bench(NAME SOURCES f.cpp ... LIBS lib ... [OWN_MAIN] [OWN_ALLOCATOR])
#   A Google Benchmark program; built by the normal build only, run on request (bench/CMakeLists.txt adds a
#   moment's smoke run of it to the tests). It allocates as the program does (src/app's quillon_allocator) unless
#   it stands in for the C library's allocation functions itself (to count what it holds), and starts as the
#   program does (bench/support/BenchMain.cpp) unless it has a main of its own.
function(quillon_add_bench name)
  cmake_parse_arguments(B "OWN_MAIN;OWN_ALLOCATOR" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUILLON_BENCH OR NOT QUILLON_SANITIZE STREQUAL "")
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  quillon_unity_program(${name} ${B_SOURCES})
  quillon_include_folders(${name} PRIVATE bench tests)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(TARGET quillon_allocator AND NOT B_OWN_ALLOCATOR)
    target_link_libraries(${name} PRIVATE quillon_allocator)
  endif()
  if(NOT B_OWN_MAIN)
    target_link_libraries(${name} PRIVATE quillon_bench_main)
  endif()
endfunction()

# quillon_include_folders(target PUBLIC|PRIVATE|INTERFACE path ...)
#   Puts each path (a folder or a header, relative to the project root) on the target's include path under the
#   name it is included by: src/pipeline as "pipeline/...", orvoaut/api as "orvoaut/api/...". Nothing else
#   of the tree comes with it, so a library sees only its own folders and those of the libraries it links: a
#   folder of a higher layer is simply not on a lower library's path. Each target gets a view folder in the
#   build tree holding a link to each path.
function(quillon_include_folders target scope)
  set(view ${PROJECT_BINARY_DIR}/include/${target})
  foreach(path IN LISTS ARGN)
    string(REGEX REPLACE "^src/" "" name ${path})
    set(link ${view}/${name})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()
