# Runs one scenario of the demo test:
#   cmake -DEMULATOR=<runner or empty> -DDEMO=<threads> -DCHECKER=<demo_test>
#         -DWORK=<scratch directory> -DMODE=<all|group1> -P demo_test.cmake
# tests/groups.cmake registers the scenarios. tests/CMakeLists.txt also includes every
# tests/*.cmake while it configures; this file does nothing then.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# The program runs in WORK/run, a fresh directory; its standard output and error are kept
# beside it. Paths given to the programs are relative, so that they read the same to a
# Windows program under wine.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
if(MODE STREQUAL "group1")
  set(arguments --profile 1)
  set(ENV{PROFILEDIR} out)
  set(profiles run/out)
  file(MAKE_DIRECTORY "${WORK}/run/out")
elseif(MODE STREQUAL "all")
  set(arguments)
  unset(ENV{PROFILEDIR})
  set(profiles run)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

execute_process(COMMAND ${EMULATOR} "${DEMO}" ${arguments}
                WORKING_DIRECTORY "${WORK}/run"
                RESULT_VARIABLE demoResult
                OUTPUT_FILE "${WORK}/stdout.txt"
                ERROR_FILE "${WORK}/stderr.txt"
                TIMEOUT 500)
file(READ "${WORK}/stdout.txt" demoOut)
file(READ "${WORK}/stderr.txt" demoErr)
message("threads ${arguments}: exit ${demoResult}\n--- stdout\n${demoOut}--- stderr\n${demoErr}---")
if(NOT demoResult STREQUAL "0")
  message(FATAL_ERROR "threads ended with '${demoResult}', not 0")
endif()

execute_process(COMMAND ${EMULATOR} "${CHECKER}" ${profiles} stdout.txt ${MODE}
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE checkResult)
if(NOT checkResult STREQUAL "0")
  message(FATAL_ERROR "demo_test found faults in the run (${checkResult})")
endif()
