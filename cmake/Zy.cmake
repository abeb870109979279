# Helpers shared by every component.
#
# Build speed: test code is most of the compile time, so every test binary made
# by zy_test/zy_component_tests is built
#  - with precompiled headers: GoogleTest and the standard headers that nearly
#    every test includes, compiled once per build (target zy_test_pch) and
#    reused by every test binary; PCH <header...> gives a binary its own
#    precompiled header with its heaviest common headers added;
#  - as a unity build: its sources are compiled ZY_UNITY_BATCH at a time in
#    one translation unit, so headers are read and inline code is compiled
#    once per batch instead of once per file. Sources of one binary must then
#    not define the same name at namespace scope (static or anonymous
#    namespace). Where two do, give the helpers distinct names or a shared
#    header, or take the file out: NO_UNITY <src...> compiles those files on
#    their own, NO_UNITY alone the whole binary. A test that checks
#    __BASE_FILE__ (the name of the compiled file) opts out too.
#    -DZY_UNITY=OFF turns unity off everywhere (to see one file's errors alone).

# Objects that do not name the checkout's folder: the source root (and a
# build folder outside it) are mapped out of debug information and __FILE__,
# so a clone in another folder gets the same objects from the compiler cache
# (scripts/buildenv.sh) and stack traces name files from the source root.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.")
string(FIND "${CMAKE_BINARY_DIR}/" "${CMAKE_SOURCE_DIR}/" zy_binary_in_source)
if(NOT zy_binary_in_source EQUAL 0)
  add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
endif()

# g++ collects its garbage first at a heap of 4 MiB here and again after
# 30 % growth; a unit of the tree holds 200-900 MiB, so it collected dozens
# of times, 6 % of a test unit's time. Once at 256 MiB and then after each
# doubling: 6-14 % less CPU per unit, up to 15 % more peak memory; the
# generated code is the same (only the debug information's producer line,
# which lists the options, differs).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=262144)
endif()

option(ZY_UNITY "Unity builds of the test binaries and of the libraries" ON)
# A test unit is mostly the code generated for inline and template code of the
# headers, and each unit generates it again: one unit of 16 sources costs
# 0.7-0.9x the CPU of two of 8. Nearly every test binary is one unit then.
set(ZY_UNITY_BATCH 16 CACHE STRING "Test sources per unity translation unit")
set(ZY_UNITY_BENCH_BATCH 8 CACHE STRING "Benchmark sources per unity translation unit (sanitizer builds)")
set(ZY_UNITY_LIB_BATCH 8 CACHE STRING "Library sources per unity translation unit")
option(ZY_PCH "Precompiled headers for the test binaries" ON)
# Optimisation of the test binaries' own sources (the code under test keeps the
# build's flags): scripts/test sets -O0, which compiles a test unit in about
# 0.6x the time of -O1; the sanitizers check the same accesses. Empty: the
# build's flags.
set(ZY_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for test sources, e.g. -O0 (empty: the build's)")

# What nearly every test includes; heavy to parse and the same everywhere.
set(ZY_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <string> <thread> <vector>
  <cerrno> <fcntl.h> <unistd.h>)

# ccache caches a compile that uses a precompiled header only when told that
# the header's macros and time stamps may be trusted.
function(zy_pch_ccache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    endif()
  endif()
endfunction()

# zy_cxx_only(<out> <header...>): the headers as C++-only entries of
# target_precompile_headers (a '>' inside a generator expression is escaped).
function(zy_cxx_only out)
  set(r)
  foreach(h ${ARGN})
    string(REPLACE ">" "$<ANGLE-R>" h "${h}")
    list(APPEND r "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# zy_test_optimize(<target>): ZY_TEST_OPTIMIZE on the target's own sources (after
# the build's flags, so it wins); the precompiled header is built with it too.
# Their address checks are calls into the sanitizer runtime, not inline code:
# the same accesses are checked and reported alike, and a test unit, mostly
# checked accesses at -O0, compiles in about 0.92x the CPU. The code under
# test keeps its inline checks, which the suite's time depends on.
function(zy_test_optimize target)
  set_property(TARGET ${target} PROPERTY ZY_CODE_PCH_KIND helper)
  if(ZY_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${ZY_TEST_OPTIMIZE})
  endif()
  if(ZY_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE --param=asan-instrumentation-with-call-threshold=0)
  endif()
endfunction()

# The target holding the shared precompiled header: an executable like the
# test binaries, so that its compile options are theirs.
function(zy_test_pch_host)
  if(TARGET zy_test_pch)
    return()
  endif()
  # A C source too: a test binary with C sources asks for a C header here.
  set(src ${CMAKE_BINARY_DIR}/zy_test_pch.cpp)
  set(csrc ${CMAKE_BINARY_DIR}/zy_test_pch_c.c)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "int main() { return 0; }\n")
  endif()
  if(NOT EXISTS ${csrc})
    file(WRITE ${csrc} "int zy_test_pch_c;\n")
  endif()
  add_executable(zy_test_pch ${src} ${csrc})
  target_link_libraries(zy_test_pch PRIVATE GTest::gtest Threads::Threads)
  zy_test_optimize(zy_test_pch)
  zy_cxx_only(pch ${ZY_TEST_PCH_HEADERS})
  target_precompile_headers(zy_test_pch PRIVATE ${pch}
    "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
  zy_pch_ccache(zy_test_pch)
endfunction()

# zy_test_speedups(<target> [NO_UNITY] [NO_UNITY_SOURCES <src...>] [PCH <header...>])
# Precompiled headers and the unity build of one test binary (see above).
function(zy_test_speedups name)
  cmake_parse_arguments(S "NO_UNITY" "" "NO_UNITY_SOURCES;PCH" ${ARGN})
  zy_test_optimize(${name})
  if(ZY_PCH)
    if(S_PCH)
      zy_cxx_only(pch ${ZY_TEST_PCH_HEADERS} ${S_PCH})
      target_precompile_headers(${name} PRIVATE ${pch})
    else()
      zy_test_pch_host()
      target_precompile_headers(${name} REUSE_FROM zy_test_pch)
    endif()
    zy_pch_ccache(${name})
    # The shared header is C++; C sources (their own C standard) go without,
    # and outside the unity files, which would take it.
    get_target_property(srcs ${name} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.c$")
    if(srcs)
      set_source_files_properties(${srcs} TARGET_DIRECTORY ${name}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(ZY_UNITY AND NOT S_NO_UNITY)
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZY_UNITY_BATCH})
    # A source included into a unity file counts as a header for this check;
    # a fixture in an anonymous namespace is fine in its own source.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(S_NO_UNITY_SOURCES)
      set_source_files_properties(${S_NO_UNITY_SOURCES}
        TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# zy_test(<name> LABEL <label> SOURCES <src...> [LIBS <lib...>] [TIMEOUT <s>]
#         [NO_UNITY [<src...>]] [PCH <header...>])
# One GoogleTest binary; its cases are discovered at test time and carry the
# component's label so that `ctest -L <label>` runs one layer. NO_UNITY and
# PCH as described at the top.
function(zy_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;NO_UNITY;PCH" ${ARGN})
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(ZY_SANITIZE)
    # The sanitizers' data of every check and global gives a test binary up
    # to 330 K relative relocations, which a position-independent program
    # applies at each start (copying megabytes of data pages), and every test
    # case is a start. So a sanitizer build links its test binaries at a fixed
    # address; the libraries under test, and the programs and helpers the
    # tests start, stay position independent as they ship. A test of what
    # depends on its own program's load address sets ZY_KEEP_PIE.
    target_link_options(${name} PRIVATE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:ZY_KEEP_PIE>>>:-no-pie>)
  endif()
  set(speed PCH ${T_PCH})
  if("NO_UNITY" IN_LIST T_KEYWORDS_MISSING_VALUES)
    list(APPEND speed NO_UNITY)
  elseif(T_NO_UNITY)
    list(APPEND speed NO_UNITY_SOURCES ${T_NO_UNITY})
  endif()
  zy_test_speedups(${name} ${speed})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES
      LABELS ${T_LABEL}
      TIMEOUT ${T_TIMEOUT})
  # The environment is a list: passed through PROPERTIES above its entries would
  # be split into separate arguments on the way to the discovered tests, and all
  # but the first lost. A CTest include file read after the discovery's sets it
  # on the discovered names instead.
  set(env "ZY_BIN_DIR=${CMAKE_BINARY_DIR}/bin;ZY_LIB_DIR=${CMAKE_BINARY_DIR}/lib;ZY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # The same file gives them their slots (cmake/ZyTestSlots.cmake).
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake")
  file(WRITE "${env_file}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "  include([==[${PROJECT_SOURCE_DIR}/cmake/ZyTestSlots.cmake]==])\n"
    "  zy_test_cpu_slots(\${${name}_TESTS})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
  zy_defer_test_cpu_slots()
endfunction()

# zy_test_case_timeouts(<binary> <case> <seconds> [<case> <seconds>...]): the
# few cases of a zy_test binary whose own timers outlast its bound get a bound
# of their own; every other case keeps the binary's. Read after the discovery.
function(zy_test_case_timeouts name)
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  set(text "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs case seconds)
    # CTest reads this file without the project's policies: no IN_LIST.
    string(APPEND text "list(FIND ${name}_TESTS [==[${case}]==] at)\n"
      "if(NOT at EQUAL -1)\n"
      "  set_tests_properties([==[${case}]==] PROPERTIES TIMEOUT ${seconds})\n"
      "endif()\n")
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_timeouts.cmake")
  file(WRITE "${file}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# Tests the calling folder adds itself (add_test) get their slots once it is read.
function(zy_defer_test_cpu_slots)
  get_property(slots_deferred DIRECTORY PROPERTY ZY_TEST_CPU_SLOTS_DEFERRED)
  if(NOT slots_deferred)
    set_property(DIRECTORY PROPERTY ZY_TEST_CPU_SLOTS_DEFERRED ON)
    cmake_language(DEFER CALL zy_directory_test_cpu_slots)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ZyTestSlots.cmake)
function(zy_directory_test_cpu_slots)
  get_property(tests DIRECTORY PROPERTY TESTS)
  zy_test_cpu_slots(${tests})
endfunction()

# build.test_slots: every test takes its slot, and every "waits" mark names a test.
function(zy_test_slots_check)
  if(ZY_BUILD_TESTS AND Python3_EXECUTABLE)
    add_test(NAME build.test_slots
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/slots_check.py ${CMAKE_CTEST_COMMAND}
              ${CMAKE_BINARY_DIR} ${ZY_TEST_COSTS_FILE})
    set_tests_properties(build.test_slots PROPERTIES LABELS build)
    zy_test_cpu_slots(build.test_slots)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zy_test_slots_check)

# zy_bench(<name> SOURCES <src...> [LIBS <lib...>]): built by default, never run as a test.
function(zy_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZY_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/bench/include)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  zy_bench_build_only(${name})
endfunction()

# zy_bench_build_only(<target>): figures come from a Release build; a sanitizer
# build only checks that a benchmark compiles and links, it never runs one. So
# there its own sources skip the instrumentation and take the test sources'
# optimisation (about a third of the compile time); the libraries it links
# keep theirs, and the link keeps the sanitizer run time they need.
function(zy_bench_build_only target)
  if(ZY_SANITIZE)
    set_property(TARGET ${target} PROPERTY ZY_CODE_PCH_KIND benchmark)
    target_compile_options(${target} PRIVATE -fno-sanitize=all ${ZY_TEST_OPTIMIZE})
    # Never run here, so a unity build (headers read once per batch) cannot
    # change a figure; a Release build compiles each source on its own.
    get_property(alone GLOBAL PROPERTY ZY_UNITY_ALONE_ALL_${target})
    if(ZY_UNITY AND NOT alone)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZY_UNITY_BENCH_BATCH})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
      endif()
    endif()
  endif()
endfunction()

# zy_component_tests(<prefix> LABEL <label> DIR <dir> LIBS <libs...>
#                    [HELPER_LIBS <libs...>] [TIMEOUT <s>]
#                    [NO_UNITY [<file name...>]] [PCH <header...>])
# All <dir>/*.cpp|*.c become one test binary <prefix>_tests; each
# <dir>/helpers/<name>.cpp|.c becomes a helper program <prefix>_<name> that
# multi-process tests start (found through ZY_BIN_DIR). NO_UNITY names files
# of <dir> (or, alone, the whole binary) compiled on their own; PCH as for zy_test.
function(zy_component_tests prefix)
  cmake_parse_arguments(C "" "LABEL;DIR;TIMEOUT" "LIBS;HELPER_LIBS;NO_UNITY;PCH" ${ARGN})
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${C_DIR}/*.cpp ${C_DIR}/*.c)
  if(srcs)
    set(extra PCH ${C_PCH})
    if("NO_UNITY" IN_LIST C_KEYWORDS_MISSING_VALUES)
      list(APPEND extra NO_UNITY)
    elseif(C_NO_UNITY)
      list(TRANSFORM C_NO_UNITY PREPEND ${C_DIR}/)
      list(APPEND extra NO_UNITY ${C_NO_UNITY})
    endif()
    zy_test(${prefix}_tests LABEL ${C_LABEL} SOURCES ${srcs} LIBS ${C_LIBS} TIMEOUT ${C_TIMEOUT} ${extra})
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${C_DIR}/helpers/*.cpp ${C_DIR}/helpers/*.c)
  foreach(h ${helpers})
    get_filename_component(hn ${h} NAME_WE)
    add_executable(${prefix}_${hn} ${h})
    zy_test_optimize(${prefix}_${hn})
    if(C_HELPER_LIBS)
      target_link_libraries(${prefix}_${hn} PRIVATE ${C_HELPER_LIBS} Threads::Threads)
    else()
      target_link_libraries(${prefix}_${hn} PRIVATE ${C_LIBS} Threads::Threads)
    endif()
    if(srcs)
      add_dependencies(${prefix}_tests ${prefix}_${hn})
    endif()
  endforeach()
endfunction()

# zy_generated_objects(<name> OUTPUT <file...> COMMAND <cmd...> [DEPENDS <file...>]
#                      [INCLUDE_DIR <dir>] [LIBS <lib...>])
# Generated sources (interfaces, process configurations, tables): COMMAND runs
# at build time and writes OUTPUT into the build tree; the sources among them
# are compiled once, as the OBJECT library <name>. Every program or library
# that links <name> gets those objects, so nothing is compiled again per user.
# Link it into the one place the code lives along a chain (a program, or a
# shared library its users link), never both. INCLUDE_DIR is the users'
# include folder of the generated headers; LIBS what the generated code needs.
function(zy_generated_objects name)
  cmake_parse_arguments(G "" "INCLUDE_DIR" "OUTPUT;COMMAND;DEPENDS;LIBS" ${ARGN})
  if(NOT G_OUTPUT OR NOT G_COMMAND)
    message(FATAL_ERROR "zy_generated_objects(${name}): OUTPUT and COMMAND are needed")
  endif()
  add_custom_command(OUTPUT ${G_OUTPUT}
    COMMAND ${G_COMMAND}
    DEPENDS ${G_DEPENDS}
    COMMENT "Generating the sources of ${name}"
    VERBATIM)
  add_library(${name} OBJECT ${G_OUTPUT})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON ZY_GENERATED ON)
  if(G_INCLUDE_DIR)
    target_include_directories(${name} PUBLIC ${G_INCLUDE_DIR})
  endif()
  if(G_LIBS)
    target_link_libraries(${name} PUBLIC ${G_LIBS})
  endif()
endfunction()

# zy_needs_programs(<target> <program>...): <target> (tests or a benchmark that
# start these programs) builds after them. Programs may be defined later in the
# tree or not at all in a partial build, so the dependencies are added at the
# end of configuration, for the programs that exist then.
function(zy_needs_programs target)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL zy_add_existing_dependencies [[${target}]] ${ARGN})")
endfunction()

function(zy_add_existing_dependencies target)
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      add_dependencies(${target} ${program})
    endif()
  endforeach()
endfunction()

# Library unity builds. Every shared, module or object library (not one a
# static library is made of) with two or more C++ sources compiles them
# ZY_UNITY_LIB_BATCH at a time in one translation unit; generated sources and
# C sources stay on their own.
# __BASE_FILE__ (used by checks that name the compiled file) fails to compile
# in a library unity file. In one unit a source sees what the sources before
# it left behind, so cmake/unity_check.py (the test build.unity_sources) fails the build's tests
# when a batch can change meaning:
#  - a macro a source defines and leaves defined is used by a later source of
#    its batch, or a source not first in its batch defines a macro before an
#    #include (a header may already have been read without it).
# Names with internal linkage defined by two sources of a batch fail to
# compile, unless they overload each other: keep such helpers distinct.
# zy_unity_alone(<target> REASON <text> [SOURCES <src...>]) compiles those
# sources (paths relative to the project; without SOURCES all of the target's)
# on their own, with the reason.
function(zy_unity_alone target)
  cmake_parse_arguments(A "" "REASON" "SOURCES" ${ARGN})
  if(NOT A_REASON)
    message(FATAL_ERROR "zy_unity_alone(${target}): a REASON is needed")
  endif()
  if(NOT A_SOURCES)
    set_property(GLOBAL PROPERTY ZY_UNITY_ALONE_ALL_${target} ON)
    return()
  endif()
  list(TRANSFORM A_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY ZY_UNITY_ALONE_${target} ${A_SOURCES})
endfunction()

function(zy_targets_below dir out)
  get_property(ts DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subs})
    zy_targets_below(${sub} sub_ts)
    list(APPEND ts ${sub_ts})
  endforeach()
  set(${out} ${ts} PARENT_SCOPE)
endfunction()

# zy_own_sources(<target> <out>): the target's sources as absolute paths,
# without the objects of other targets ($<TARGET_OBJECTS:...>).
function(zy_own_sources t out)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(dir ${t} SOURCE_DIR)
  set(r)
  foreach(s ${srcs})
    if(s MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      set(s ${dir}/${s})
    endif()
    list(APPEND r ${s})
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

function(zy_library_unity_all)
  if(NOT ZY_UNITY)
    return()
  endif()
  if(ZY_BUILD_TESTS AND Python3_EXECUTABLE)
    add_test(NAME build.unity_sources
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_check.py ${CMAKE_BINARY_DIR})
    add_test(NAME build.unity_check_cases
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_check_test.py)
    set_tests_properties(build.unity_sources build.unity_check_cases PROPERTIES LABELS build)
    zy_test_cpu_slots(build.unity_sources build.unity_check_cases)
  endif()
  zy_targets_below(${PROJECT_SOURCE_DIR} targets)
  # A program takes from a static library only the members it needs; a unity
  # member would bring its neighbours' code and static constructors along,
  # or clash with a program's own copy of one of them. So static libraries,
  # and object libraries one is made of, keep one object per source.
  set(archived)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      get_target_property(srcs ${t} SOURCES)
      string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" objs "${srcs}")
      string(REGEX REPLACE "\\$<TARGET_OBJECTS:([^>]+)>" "\\1" objs "${objs}")
      list(APPEND archived ${objs})
    endif()
  endforeach()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(generated ${t} ZY_GENERATED)
    get_target_property(unity ${t} UNITY_BUILD)
    get_property(all_alone GLOBAL PROPERTY ZY_UNITY_ALONE_ALL_${t})
    if(NOT type MATCHES "^(SHARED|OBJECT|MODULE)_LIBRARY$" OR generated OR unity OR all_alone
       OR t IN_LIST archived)
      continue()
    endif()
    zy_own_sources(${t} srcs)
    set(cxx)
    set(others)
    foreach(s ${srcs})
      get_source_file_property(gen ${s} TARGET_DIRECTORY ${t} GENERATED)
      if(s MATCHES "\\.(cpp|cc|cxx)$" AND NOT gen)
        list(APPEND cxx ${s})
      else()
        list(APPEND others ${s})
      endif()
    endforeach()
    get_property(alone GLOBAL PROPERTY ZY_UNITY_ALONE_${t})
    set(batched ${cxx})
    if(alone)
      list(REMOVE_ITEM batched ${alone})
    endif()
    list(LENGTH batched n)
    if(n LESS 2)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZY_UNITY_LIB_BATCH})
    set(skip ${others})
    foreach(s ${cxx})
      if(NOT s IN_LIST batched)
        list(APPEND skip ${s})
      endif()
    endforeach()
    if(skip)
      set_source_files_properties(${skip} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # __BASE_FILE__ in a unity file names the unity file, not the source: any
    # use fails to compile instead (the error names this identifier).
    set_target_properties(${t} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE
      "#undef __BASE_FILE__\n#define __BASE_FILE__ zy_unity_file_has_no_base_file_compile_this_source_alone")
    # A source included into a unity file counts as a header for this check.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${t} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage -Wno-builtin-macro-redefined>)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zy_library_unity_all)

# Library and program sources of a sanitizer build get a precompiled header
# too: the standard headers most of them include, compiled once per kind of
# target, since a precompiled header serves only compiles of the same code
# model and optimisation: libraries (-fPIC), programs (-fPIE), helpers
# (ZY_TEST_OPTIMIZE) and benchmarks (no sanitizers; GoogleBenchmark added). A
# unit costs about 0.87x the CPU with it. A target whose flags still differ
# compiles the header's text instead (a warning, never a failure). Test
# binaries keep theirs; a Release build compiles every source as written.
if(ZY_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(zy_code_pch_default ON)
else()
  set(zy_code_pch_default OFF)
endif()
option(ZY_CODE_PCH "Precompiled standard headers for library and program sources" ${zy_code_pch_default})
set(ZY_CODE_PCH_HEADERS
  <algorithm> <array> <atomic> <cerrno> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <functional> <limits> <map> <memory> <mutex> <stdexcept> <string>
  <string_view> <system_error> <tuple> <unordered_map> <utility> <vector>)

function(zy_code_pch_host name kind)
  set(src ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "int main() { return 0; }\n")
  endif()
  set(headers ${ZY_CODE_PCH_HEADERS})
  if(kind STREQUAL "library")
    add_library(${name} OBJECT ${src})
  else()
    add_executable(${name} ${src})
  endif()
  if(kind STREQUAL "helper")
    zy_test_optimize(${name})
  elseif(kind STREQUAL "benchmark")
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
    target_compile_options(${name} PRIVATE -fno-sanitize=all ${ZY_TEST_OPTIMIZE})
    list(APPEND headers <benchmark/benchmark.h>)
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  zy_cxx_only(pch ${headers})
  target_precompile_headers(${name} PRIVATE ${pch})
  zy_pch_ccache(${name})
endfunction()

function(zy_code_pch_all)
  if(NOT ZY_PCH OR NOT ZY_CODE_PCH)
    return()
  endif()
  zy_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(hosts)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(kind ${t} ZY_CODE_PCH_KIND)
    get_target_property(pch ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
    if(NOT type MATCHES "^(SHARED|STATIC|OBJECT|MODULE)_LIBRARY$|^EXECUTABLE$" OR pch OR reuse
       OR NOT pic OR (kind AND NOT type STREQUAL "EXECUTABLE"))
      continue()
    endif()
    zy_own_sources(${t} srcs)
    set(has_cxx OFF)
    set(csrcs)
    foreach(s ${srcs})
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        set(has_cxx ON)
      elseif(s MATCHES "\\.c$")
        list(APPEND csrcs ${s})
      endif()
    endforeach()
    if(NOT has_cxx)
      continue()
    endif()
    if(NOT kind)
      if(type STREQUAL "EXECUTABLE")
        set(kind program)
      else()
        set(kind library)
      endif()
    endif()
    set(host zy_code_pch_${kind})
    if(NOT host IN_LIST hosts)
      zy_code_pch_host(${host} ${kind})
      list(APPEND hosts ${host})
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
    zy_pch_ccache(${t})
    if(csrcs)
      set_source_files_properties(${csrcs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zy_code_pch_all)
include(${CMAKE_CURRENT_LIST_DIR}/ZyUnityAlone.cmake)
