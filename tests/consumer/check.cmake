# Installs the current build tree of KOV into a fresh prefix, builds the program of this
# folder against it with find_package(kov) and (unless WITH_PKG_CONFIG is OFF) with make and
# pkg-config, runs each build and checks its output and its profile file.
#
#   cmake -DKOV_BUILD_DIR=<build tree> -DWORK_DIR=<scratch> [-DBUILD_TYPE=Release]
#         [-DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=...] [-DWITH_PKG_CONFIG=OFF]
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
  set(n "[-+0-9.eE]+")
  check_profile(${label} ${out_dir}/profile.0.0.0
      "\"int main\\(int, char\\*\\*\\)  \" 1 ${mainChildren} ${n} ${n} 0 GROUP=\"KOV_DEFAULT\" \n"
      "\"work int \\(int\\)\" ${workCalls} 0 ${n} ${n} 0 GROUP=\"KOV_USER\" \n")
endfunction()

# Checks that a profile file holds exactly two timers, whose lines match the arguments
# (regular expressions, joined).
function(check_profile label file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${label}: no profile file ${file}")
  endif()
  file(READ ${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(CONCAT expected "^2 templated_functions\n# Name Calls Subrs Excl Incl ProfileCalls\n"
         ${ARGN} "0 aggregates\n$")
  if(NOT text MATCHES "${expected}")
    message(FATAL_ERROR "${label}: unexpected profile file ${file}:\n${text}")
  endif()
  message(STATUS "${label}: ok")
endfunction()

# Runs one build of the program profiled through kov::auto and checks its profile file: its
# two functions named after their symbols (module offsets on Windows) and the program.
function(check_auto_program program label)
  set(out_dir ${WORK_DIR}/out-auto-${label})
  file(MAKE_DIRECTORY ${out_dir})
  run_checked(${CMAKE_COMMAND} -E env PROFILEDIR=${out_dir}
              LD_LIBRARY_PATH=${prefix}/${lib_dir} ${EMULATOR} ${program})
  if(NOT run_output MATCHES "consumer_auto: 499545\r?\n")
    message(FATAL_ERROR "auto ${label}: unexpected output:\n${run_output}")
  endif()
  file(GLOB file ${out_dir}/profile.*.0.0)
  set(n "[-+0-9.eE]+")
  if(EMULATOR)
    set(main_name "0x[0-9a-f]+ consumer_auto.exe")
    set(work_name "0x[0-9a-f]+ consumer_auto.exe")
  else()
    set(main_name "main consumer_auto")
    set(work_name "Work\\(int\\) consumer_auto")
  endif()
  check_profile("auto ${label}" "${file}"
      "\"${main_name}\" 1 2 ${n} ${n} 0 GROUP=\"KOV_DEFAULT\" \n"
      "\"${work_name}\" 2 0 ${n} ${n} 0 GROUP=\"KOV_DEFAULT\" \n")
endfunction()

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

# With find_package.
set(cmake_args -S ${consumer_dir} -B ${WORK_DIR}/cmake -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
if(TOOLCHAIN_FILE)
  list(APPEND cmake_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(CXX)
  list(APPEND cmake_args -DCMAKE_CXX_COMPILER=${CXX})
endif()
# Only flags that were given: empty ones would drop a toolchain file's own.
if(CXX_FLAGS)
  list(APPEND cmake_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(LINK_FLAGS)
  list(APPEND cmake_args "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
endif()
run_checked(${CMAKE_COMMAND} ${cmake_args})
file(STRINGS ${WORK_DIR}/cmake/CMakeCache.txt found REGEX "^kov_DIR:")
if(NOT found STREQUAL "kov_DIR:PATH=${kov_dir}")
  message(FATAL_ERROR "find_package took ${found}, not the package installed in ${kov_dir}")
endif()
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake --config ${BUILD_TYPE})
file(GLOB_RECURSE program ${WORK_DIR}/cmake/consumer ${WORK_DIR}/cmake/consumer.exe)
# A Windows program finds its DLLs beside it.
file(GLOB dlls ${prefix}/bin/*.dll)
foreach(dll ${dlls})
  get_filename_component(program_dir ${program} DIRECTORY)
  file(COPY ${dll} DESTINATION ${program_dir})
endforeach()
check_program(${program} cmake 2 2)
file(GLOB_RECURSE auto_program ${WORK_DIR}/cmake/consumer_auto ${WORK_DIR}/cmake/consumer_auto.exe)
check_auto_program(${auto_program} cmake)

# With make and pkg-config; "--profile 1" leaves "work" (group 0) unmeasured.
if(WITH_PKG_CONFIG)
  find_program(pkg_config NAMES pkg-config pkgconf)
  if(NOT pkg_config)
    message(STATUS "kov consumer: no pkg-config on this machine, pkg-config build skipped")
    return()
  endif()
  set(make_vars BUILD=${WORK_DIR}/make "CXXFLAGS=${CXX_FLAGS}" "LDFLAGS=${LINK_FLAGS}")
  if(CXX)
    list(APPEND make_vars CXX=${CXX})
  endif()
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${lib_dir}/pkgconfig
              make -C ${consumer_dir} ${make_vars})
  check_program(${WORK_DIR}/make/consumer make 0 0 --profile 1)
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${lib_dir}/pkgconfig
              make -C ${consumer_dir} ${make_vars} ${WORK_DIR}/make/consumer_auto)
  check_auto_program(${WORK_DIR}/make/consumer_auto make)
endif()
