# Helpers shared by every component.

# zy_test(<name> LABEL <label> SOURCES <src...> [LIBS <lib...>] [TIMEOUT <s>])
# One GoogleTest binary; its cases are discovered at test time and carry the
# component's label so that `ctest -L <label>` runs one layer.
function(zy_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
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
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake")
  file(WRITE "${env_file}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()

# zy_bench(<name> SOURCES <src...> [LIBS <lib...>]): built by default, never run as a test.
function(zy_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ZY_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# zy_component_tests(<prefix> LABEL <label> DIR <dir> LIBS <libs...>)
# All <dir>/*.cpp|*.c become one test binary <prefix>_tests; each
# <dir>/helpers/<name>.cpp|.c becomes a helper program <prefix>_<name> that
# multi-process tests start (found through ZY_BIN_DIR).
function(zy_component_tests prefix)
  cmake_parse_arguments(C "" "LABEL;DIR;TIMEOUT" "LIBS;HELPER_LIBS" ${ARGN})
  if(NOT ZY_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${C_DIR}/*.cpp ${C_DIR}/*.c)
  if(srcs)
    zy_test(${prefix}_tests LABEL ${C_LABEL} SOURCES ${srcs} LIBS ${C_LIBS} TIMEOUT ${C_TIMEOUT})
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${C_DIR}/helpers/*.cpp ${C_DIR}/helpers/*.c)
  foreach(h ${helpers})
    get_filename_component(hn ${h} NAME_WE)
    add_executable(${prefix}_${hn} ${h})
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
