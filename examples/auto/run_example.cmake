# Runs the auto example once in a fresh directory, then the test of the files it left:
#   cmake -DEMULATOR=<runner or empty> -DEXAMPLE=<auto_example> -DCHECKER=<auto_example_test>
#         -DNAMES=<symbols|addresses> -DWORK=<scratch> -P run_example.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_in_fresh_directory.cmake)
kov_run_in_fresh_directory(auto_example out)
if(NOT out MATCHES "^The value of the multiplier is: [^\n]+\nauto example: 14 18 37.5419 75.0838\n$")
  message(FATAL_ERROR "auto_example printed more or less than the clock line and its result")
endif()

file(GLOB written RELATIVE "${WORK}" "${WORK}/*")
list(SORT written)
string(REPLACE ";" "\n" listing "${written}")
file(WRITE "${WORK}/files.txt" "${listing}\n")
set(ENV{KOV_AUTO_DIR} ".")
set(ENV{KOV_AUTO_NAMES} "${NAMES}")
execute_process(COMMAND ${EMULATOR} "${CHECKER}" WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE result TIMEOUT 120)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the profile files of auto_example are not as expected")
endif()
