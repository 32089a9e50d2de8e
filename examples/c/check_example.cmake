# Runs the C example once in a fresh directory and checks the files it writes:
#   cmake -DEMULATOR=<runner or empty> -DEXAMPLE=<c_example> -DWORK=<scratch> -P check_example.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
unset(ENV{PROFILEDIR})
execute_process(COMMAND ${EMULATOR} "${EXAMPLE}"
                WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                TIMEOUT 120)
string(REPLACE "\r" "" out "${out}")
message("c_example: exit ${result}\n--- stdout\n${out}--- stderr\n${err}---")
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "c_example ended with '${result}', not 0")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "c_example wrote to standard error")
endif()

set(faults 0)
macro(fault text)
  message(SEND_ERROR "${text}")
  math(EXPR faults "${faults} + 1")
endmacro()

file(GLOB written RELATIVE "${WORK}" "${WORK}/*")
list(SORT written)
if(NOT written STREQUAL "dump.0.0.0;profile.0.0.0;profile.0.0.1;profile.0.0.2")
  fault("c_example left the files '${written}'")
endif()

set(number "-?[0-9][0-9.E+-]*")
set(head "# Name Calls Subrs Excl Incl ProfileCalls\n")
set(mainName "\"int main\\(int, char\\*\\*\\)  \"")
set(workName "\"void Work\\(int\\)  \"")
set(sumName "\"double SumOfSquares\\(long\\)  \"")
set(dumpName "\"KOV_DUMP_DB\\(\\)  \"")
set(main "${mainName} 1 2 ${number} ${number} 0 GROUP=\"KOV_DEFAULT\" \n")
set(mainIdle "${mainName} 0 0 0 0 0 GROUP=\"KOV_DEFAULT\" \n")
set(workIdle "${workName} 0 0 0 0 0 GROUP=\"EXAMPLE_WORK\" \n")
set(work "${workName} 1 1 ${number} ${number} 0 GROUP=\"EXAMPLE_WORK\" \n")
set(sum "${sumName} 1 0 ${number} ${number} 0 GROUP=\"EXAMPLE_WORK\" \n")
set(dump "${dumpName} 1 0 ${number} ${number} 0 GROUP=\"KOV_IO\" \n")
set(events "1 userevents\n# eventname numevents max min mean sumsqr\n")

# The main thread: its own timer, one call of the sum, the dump's own timer; no event values.
set(mainFile "^4 templated_functions\n${head}${main}${workIdle}${sum}${dump}0 aggregates\n$")
foreach(name dump.0.0.0 profile.0.0.0)
  file(READ "${WORK}/${name}" text)
  string(REPLACE "\r" "" text "${text}")
  if(NOT text MATCHES "${mainFile}")
    fault("${name} does not hold the main thread's timers:\n${text}")
  endif()
endforeach()

# Each worker: its timers, written before the dump registered its own, and its event value.
set(items "")
foreach(name profile.0.0.1 profile.0.0.2)
  file(READ "${WORK}/${name}" text)
  string(REPLACE "\r" "" text "${text}")
  set(expected "^3 templated_functions\n${head}${mainIdle}${work}${sum}0 aggregates\n${events}")
  string(APPEND expected "\"items per worker\" 1 ([12]00000) ([12]00000) ([12]00000) ([14]0000000000)\n$")
  if(NOT text MATCHES "${expected}")
    fault("${name} does not hold one worker's timers and event:\n${text}")
  elseif(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2 OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_3)
    fault("${name}: the one value of the event is not its maximum, minimum and mean")
  else()
    list(APPEND items ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT items)
if(NOT items STREQUAL "100000;200000")
  fault("the workers recorded '${items}', not 100000 and 200000 once each")
endif()

# The statistics of the event over both workers.
set(report "KOV Runtime Statistics\n\\*+\n\\*+\nCumulative Statistics over all threads for Node: 0 Context: 0\n\\*+\n")
string(APPEND report "Event Name     = items per worker\nTotal Number   = 2\nTotal Value    = 300000\n")
string(APPEND report "Minimum Value  = 100000\nMaximum Value  = 200000\n-+\n\n$")
if(NOT out MATCHES "^The value of the multiplier is: [^\n]+\n${report}")
  fault("the standard output is not the clock line and the statistics report")
endif()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} fault(s) in the run of c_example")
endif()
