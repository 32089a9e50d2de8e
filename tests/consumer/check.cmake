# Installs the current build tree of KOV into a fresh prefix, builds the programs of this
# folder against it (the C++ one, and the C one of c/ as a C-only project) with
# find_package(kov) and (unless WITH_PKG_CONFIG is OFF) with make and pkg-config, runs each
# build and checks its output and its profile file, and reads one run's files with the
# installed kov-report.
#
#   cmake -DKOV_BUILD_DIR=<build tree> -DWORK_DIR=<scratch> [-DBUILD_TYPE=Release]
#         [-DCXX=... -DCXX_FLAGS=... -DC=... -DC_FLAGS=... -DLINK_FLAGS=...]
#         [-DWITH_PKG_CONFIG=OFF]
#         [-DTOOLCHAIN_FILE=<cross toolchain> -DEMULATOR=wine] -P check.cmake
cmake_minimum_required(VERSION 3.20)

set(consumer_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()
if(NOT DEFINED WITH_PKG_CONFIG)
  set(WITH_PKG_CONFIG ON)
endif()
set(prefix ${WORK_DIR}/prefix)

# Runs a command; stops the whole check with its output when it fails.
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs one build of the program in a fresh profile directory and checks what it leaves.
# workCalls and mainChildren: the counts expected for "work" and for the main routine.
function(check_program program label workCalls mainChildren)
  set(out_dir ${WORK_DIR}/out-${label})
  file(MAKE_DIRECTORY ${out_dir})
  run_checked(${CMAKE_COMMAND} -E env PROFILEDIR=${out_dir}
              LD_LIBRARY_PATH=${prefix}/${lib_dir} ${EMULATOR} ${program} ${ARGN})
  if(NOT run_output MATCHES "consumer: 499545\r?\n")
    message(FATAL_ERROR "${label}: unexpected output:\n${run_output}")
  endif()
  set(file ${out_dir}/profile.0.0.0)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${label}: no profile file ${file}")
  endif()
  # The file as kov-report reads it: one CSV row per timer, every field.
  execute_process(COMMAND ${EMULATOR} ${report} --csv profile.0.0.0 WORKING_DIRECTORY ${out_dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE rows ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" rows "${rows}")
  set(n "[-+0-9.eE]+")
  set(row "timer,profile.0.0.0,0,0,0,,")
  set(mainRow "${row}\"int main\\(int, char\\*\\*\\)\",\" \",KOV_DEFAULT,1,${mainChildren},${n},${n},,,,,\n")
  set(workRow "${row}work,int \\(int\\),KOV_USER,${workCalls},0,${n},${n},,,,,\n")
  # The rows come largest exclusive time first, and either routine may be the larger.
  set(expected "^record,[^\n]*\n(${mainRow}${workRow}|${workRow}${mainRow})$")
  if(NOT rc EQUAL 0 OR NOT rows MATCHES "${expected}")
    file(READ ${file} text)
    message(FATAL_ERROR "${label}: unexpected profile file ${file}:\n${text}\n"
            "kov-report (${rc}):\n${rows}${err}")
  endif()
  message(STATUS "${label}: ok")
endfunction()

# Runs one build of the program profiled through kov::auto and checks, through kov-report,
# its two functions: named after their symbols (module offsets on Windows), the type
# carrying the program's name.
function(check_auto_program program label)
  set(out_dir ${WORK_DIR}/out-auto-${label})
  file(MAKE_DIRECTORY ${out_dir})
  run_checked(${CMAKE_COMMAND} -E env PROFILEDIR=${out_dir}
              LD_LIBRARY_PATH=${prefix}/${lib_dir} ${EMULATOR} ${program})
  if(NOT run_output MATCHES "consumer_auto: 499545\r?\n")
    message(FATAL_ERROR "auto ${label}: unexpected output:\n${run_output}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${report} --csv ${out_dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE rows ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" rows "${rows}")
  if(EMULATOR)
    set(main_name "0x[0-9a-f]+,consumer_auto.exe")
    set(work_name "0x[0-9a-f]+,consumer_auto.exe")
  else()
    set(main_name "main,consumer_auto")
    set(work_name "\"?Work\\(int\\)\"?,consumer_auto")
  endif()
  set(row "\ntimer,[^,]*profile\\.[-0-9]+\\.0\\.0,[-0-9]+,0,0,,")
  if(NOT rc EQUAL 0 OR NOT rows MATCHES "${row}${main_name},KOV_DEFAULT,1,2,"
     OR NOT rows MATCHES "${row}${work_name},KOV_DEFAULT,2,0,")
    message(FATAL_ERROR "auto ${label}: unexpected profile (${rc}):\n${rows}${err}")
  endif()
  message(STATUS "auto ${label}: ok")
endfunction()

# kov-report of the same build tree reads the profile files.
file(GLOB report ${KOV_BUILD_DIR}/tools/report/kov-report ${KOV_BUILD_DIR}/tools/report/kov-report.exe)
if(NOT report)
  message(FATAL_ERROR "no kov-report in ${KOV_BUILD_DIR}/tools/report")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_checked(${CMAKE_COMMAND} --install ${KOV_BUILD_DIR} --prefix ${prefix} --config ${BUILD_TYPE})
file(GLOB config ${prefix}/lib*/cmake/kov/kovConfig.cmake ${prefix}/lib/*/cmake/kov/kovConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no kovConfig.cmake installed under ${prefix}")
endif()
get_filename_component(kov_dir ${config} DIRECTORY)
file(RELATIVE_PATH lib_dir ${prefix} ${kov_dir}/../..)
string(REGEX REPLACE "/$" "" lib_dir "${lib_dir}")

# Builds the CMake project in source_dir into WORK_DIR/build_name with find_package and
# sets program to the program it made.
function(build_with_cmake source_dir build_name program_name)
  set(cmake_args -S ${source_dir} -B ${WORK_DIR}/${build_name} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
  if(TOOLCHAIN_FILE)
    list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  foreach(language CXX C)
    if(${language})
      list(APPEND cmake_args -DCMAKE_${language}_COMPILER=${${language}})
    endif()
    # Only flags that were given: empty ones would drop a toolchain file's own.
    if(${language}_FLAGS)
      list(APPEND cmake_args "-DCMAKE_${language}_FLAGS=${${language}_FLAGS}")
    endif()
  endforeach()
  if(LINK_FLAGS)
    list(APPEND cmake_args "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  endif()
  run_checked(${CMAKE_COMMAND} ${cmake_args})
  file(STRINGS ${WORK_DIR}/${build_name}/CMakeCache.txt found REGEX "^kov_DIR:")
  if(NOT found STREQUAL "kov_DIR:PATH=${kov_dir}")
    message(FATAL_ERROR "find_package took ${found}, not the package installed in ${kov_dir}")
  endif()
  run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/${build_name} --config ${BUILD_TYPE})
  file(GLOB_RECURSE found_program ${WORK_DIR}/${build_name}/${program_name}
       ${WORK_DIR}/${build_name}/${program_name}.exe)
  if(NOT found_program)
    message(FATAL_ERROR "${build_name}: no program ${program_name} was built")
  endif()
  # A Windows program finds its DLLs beside it.
  file(GLOB dlls ${prefix}/bin/*.dll)
  get_filename_component(program_dir ${found_program} DIRECTORY)
  foreach(dll ${dlls})
    file(COPY ${dll} DESTINATION ${program_dir})
  endforeach()
  set(program ${found_program} PARENT_SCOPE)
endfunction()

# The installed kov-report reads the files of a run: it finds the profile of thread 0 and
# the consumer's timers in it.
function(check_report label)
  file(GLOB report ${prefix}/bin/kov-report ${prefix}/bin/kov-report.exe)
  if(NOT report)
    message(FATAL_ERROR "no kov-report installed in ${prefix}/bin")
  endif()
  execute_process(COMMAND ${EMULATOR} ${report} WORKING_DIRECTORY ${WORK_DIR}/out-${label}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "profile.0.0.0 +\\(node 0, context 0, thread 0\\)"
     OR NOT out MATCHES "work int \\(int\\)")
    message(FATAL_ERROR "${label}: kov-report ended with ${rc}:\n${out}\n${err}")
  endif()
  message(STATUS "${label}: kov-report ok")
endfunction()

# With find_package: the C++ program, and a C-only project.
build_with_cmake(${consumer_dir} cmake consumer)
check_program(${program} cmake 2 2)
check_report(cmake)
build_with_cmake(${consumer_dir}/c cmake-c c_consumer)
check_program(${program} cmake-c 2 2)
# The program profiled by the compiler flag alone, from the same CMake project.
file(GLOB_RECURSE auto_program ${WORK_DIR}/cmake/consumer_auto ${WORK_DIR}/cmake/consumer_auto.exe)
check_auto_program(${auto_program} cmake)

# With make and pkg-config (without --static), both programs; "--profile 1" leaves "work"
# (group 0) unmeasured.
if(WITH_PKG_CONFIG)
  find_program(pkg_config NAMES pkg-config pkgconf)
  if(NOT pkg_config)
    message(STATUS "kov consumer: no pkg-config on this machine, pkg-config build skipped")
    return()
  endif()
  set(make_vars BUILD=${WORK_DIR}/make "CXXFLAGS=${CXX_FLAGS}" "CFLAGS=${C_FLAGS}"
      "LDFLAGS=${LINK_FLAGS}")
  if(CXX)
    list(APPEND make_vars CXX=${CXX})
  endif()
  if(C)
    list(APPEND make_vars CC=${C})
  endif()
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${lib_dir}/pkgconfig
              make -C ${consumer_dir} ${make_vars} cxx c)
  check_program(${WORK_DIR}/make/consumer make 0 0 --profile 1)
  check_program(${WORK_DIR}/make/c_consumer make-c 0 0 --profile 1)
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${lib_dir}/pkgconfig
              make -C ${consumer_dir} ${make_vars} ${WORK_DIR}/make/consumer_auto)
  check_auto_program(${WORK_DIR}/make/consumer_auto make)
endif()
