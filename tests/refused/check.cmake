# Shows that the compiler refuses what tarnel.hpp means to refuse. SOURCE is
# compiled once as it stands with GOOD_FLAGS, which must succeed, so that
# the refusals below cannot come from a mistake of its own; then once with
# BAD_FLAGS for each case N that it selects with "REFUSED == N" (or once, if
# it has none), adding -DREFUSED=N: each compile must fail with a
# diagnostic that matches EXPECT.
#
# cmake -DCXX=... -DINCLUDE=... -DSOURCE=... -DGOOD_FLAGS=... -DBAD_FLAGS=... -DEXPECT=... -P check.cmake
separate_arguments(good_flags UNIX_COMMAND "${GOOD_FLAGS}")
separate_arguments(bad_flags UNIX_COMMAND "${BAD_FLAGS}")

execute_process(COMMAND "${CXX}" ${good_flags} -fsyntax-only -I "${INCLUDE}" "${SOURCE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile as it stands:\n${output}")
endif()

file(STRINGS "${SOURCE}" selectors REGEX "REFUSED == [0-9]+")
set(cases "")
foreach(line IN LISTS selectors)
  string(REGEX MATCH "REFUSED == ([0-9]+)" ignored "${line}")
  list(APPEND cases "${CMAKE_MATCH_1}")
endforeach()
if(NOT cases)
  set(cases 0)
endif()

set(failures 0)
foreach(case IN LISTS cases)
  execute_process(COMMAND "${CXX}" ${bad_flags} -DREFUSED=${case} -fsyntax-only -I "${INCLUDE}" "${SOURCE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    message(SEND_ERROR "case ${case}: compiled, but must be refused")
    math(EXPR failures "${failures} + 1")
  elseif(NOT output MATCHES "${EXPECT}")
    message(SEND_ERROR "case ${case}: refused, but not with a diagnostic matching '${EXPECT}':\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "case ${case}: refused")
  endif()
endforeach()
list(LENGTH cases count)
if(failures EQUAL 0)
  message(STATUS "${SOURCE}: all ${count} refused")
endif()
