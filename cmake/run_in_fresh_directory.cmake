# For the examples' check scripts: runs ${EXAMPLE} (under ${EMULATOR}, if any) in a fresh
# ${WORK} with PROFILEDIR unset, prints what it wrote, and fails unless it ended with 0 and
# wrote nothing to standard error. Leaves its standard output, without carriage returns, in
# the variable named by out_var.
function(kov_run_in_fresh_directory label out_var)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  unset(ENV{PROFILEDIR})
  execute_process(COMMAND ${EMULATOR} "${EXAMPLE}"
                  WORKING_DIRECTORY "${WORK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(REPLACE "\r" "" out "${out}")
  message("${label}: exit ${result}\n--- stdout\n${out}--- stderr\n${err}---")
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${label} ended with '${result}', not 0")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "${label} wrote to standard error")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
