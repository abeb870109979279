# Read by CTest (from each test binary's include file) and by the configure
# step. scripts/test runs its tests with a resource file of one "cpu" slot per
# test it runs at a time, and twice as many tests at a time in all: every test
# takes a slot, except those scripts/test-costs.txt marks "waits" (they spend
# nearly all their time waiting on timers and processes they start), so these
# run beside the others instead of keeping the cores idle. Without a resource
# file (a plain ctest) the slots are ignored.
set(ZY_TEST_COSTS_FILE "${CMAKE_CURRENT_LIST_DIR}/../scripts/test-costs.txt")

# zy_test_cpu_slots(<test...>): the given tests, but the waiting ones, take a slot.
function(zy_test_cpu_slots)
  set(busy ${ARGN})
  if(EXISTS "${ZY_TEST_COSTS_FILE}")
    file(STRINGS "${ZY_TEST_COSTS_FILE}" waiting REGEX "^[^#].* waits$")
    list(TRANSFORM waiting REPLACE " .*" "")
    if(waiting AND busy)
      list(REMOVE_ITEM busy ${waiting})
    endif()
  endif()
  if(busy)
    set_tests_properties(${busy} PROPERTIES RESOURCE_GROUPS cpu:1)
  endif()
endfunction()
