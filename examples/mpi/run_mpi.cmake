# Runs the MPI example on RANKS ranks (default 4) in WORKDIR, checks that every rank and
# thread left its profile file with its share of the work, and prints `kov-report --merge`.
#   cmake -DMPIEXEC=mpirun -DPROGRAM=.../mpi_threads -DREPORT=.../kov-report
#         -DWORKDIR=out/demo-mpi [-DRANKS=4] [-DCHECK=ON] -P run_mpi.cmake
foreach(required MPIEXEC PROGRAM REPORT WORKDIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_mpi.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT DEFINED RANKS)
  set(RANKS 4)
endif()

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
set(ENV{PROFILEDIR} "${WORKDIR}")
# Every rank keeps its call paths, so the tree can be merged over ranks too.
set(ENV{KOV_CALLPATH} 1)
set(launch "${MPIEXEC}" -n ${RANKS} --oversubscribe)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  # OpenMPI refuses root unless told; CI runs as root.
  list(APPEND launch --allow-run-as-root)
endif()
execute_process(COMMAND ${launch} -x PROFILEDIR -x KOV_CALLPATH "${PROGRAM}"
                WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mpirun failed: ${status}")
endif()

math(EXPR last "${RANKS} - 1")
if(CHECK)
  # Worker w of rank r ran (r + 1) * w work units.
  execute_process(COMMAND "${REPORT}" --csv "${WORKDIR}" OUTPUT_VARIABLE csv
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "kov-report --csv failed: ${status}")
  endif()
  foreach(rank RANGE ${last})
    foreach(thread 0 1 2)
      if(NOT EXISTS "${WORKDIR}/profile.${rank}.0.${thread}")
        message(FATAL_ERROR "no profile.${rank}.0.${thread} in ${WORKDIR}")
      endif()
    endforeach()
    foreach(thread 1 2)
      math(EXPR units "(${rank} + 1) * ${thread}")
      # The column after the thread is its name, empty here.
      set(row ",${rank},0,${thread},,double WorkUnit(long),\" \",KOV_USER,${units},0,")
      string(FIND "${csv}" "${row}" found)
      if(found EQUAL -1)
        message(FATAL_ERROR "rank ${rank}, thread ${thread}: no row with ${units} work units\n${csv}")
      endif()
    endforeach()
  endforeach()
endif()

execute_process(COMMAND "${REPORT}" --merge "${WORKDIR}" OUTPUT_VARIABLE merged
                RESULT_VARIABLE status)
message("${merged}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kov-report --merge failed: ${status}")
endif()
math(EXPR threads "${RANKS} * 3")
if(CHECK AND NOT merged MATCHES "${threads} threads on ${RANKS} nodes")
  message(FATAL_ERROR "the merged table does not span ${threads} threads on ${RANKS} nodes")
endif()

execute_process(COMMAND "${REPORT}" --tree --merge "${WORKDIR}" OUTPUT_VARIABLE tree
                RESULT_VARIABLE status)
message("${tree}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kov-report --tree --merge failed: ${status}")
endif()
if(CHECK AND NOT tree MATCHES "main")
  message(FATAL_ERROR "the merged call tree does not show the ranks' main routine")
endif()
