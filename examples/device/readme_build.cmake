# SPDX-License-Identifier: MIT
# Runs the standalone build line of examples/device/README.md exactly as
# written, from the top of a fresh folder that holds only what the example may
# use (src/zqi.h and examples/device), and checks that it ends by printing the
# picture.
#   cmake -DSOURCE=<checkout> -DWORK=<temporary folder> -P readme_build.cmake
file(STRINGS ${SOURCE}/examples/device/README.md lines)
set(marked OFF)
set(line "")
foreach(text IN LISTS lines)
  if(text STREQUAL "<!-- standalone build -->")
    set(marked ON)
  elseif(marked AND text MATCHES "^    (.+)$")
    set(line "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
if(line STREQUAL "")
  message(FATAL_ERROR "no indented command after <!-- standalone build --> in README.md")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src ${WORK}/examples)
file(COPY ${SOURCE}/src/zqi.h DESTINATION ${WORK}/src)
file(COPY ${SOURCE}/examples/device DESTINATION ${WORK}/examples PATTERN build EXCLUDE)
execute_process(COMMAND sh -c "${line}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${SOURCE}/examples/device/picture.txt expected)
string(LENGTH "${out}" got)
string(LENGTH "${expected}" want)
set(tail "")
if(got GREATER_EQUAL want)
  math(EXPR from "${got} - ${want}")
  string(SUBSTRING "${out}" ${from} -1 tail)
endif()
if(NOT status EQUAL 0 OR NOT tail STREQUAL expected)
  message(FATAL_ERROR "${line}\nstatus ${status}\n${err}printed:\n${out}\nexpected at the end:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "${line}: built and printed the picture")
