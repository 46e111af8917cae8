# SPDX-License-Identifier: MIT
# Runs the device example and compares what it prints with the expected text.
#   cmake -DPROGRAM=... -DOPTIONS=... -DINPUT=... -DEXPECTED=... -P check.cmake
execute_process(COMMAND ${PROGRAM} ${OPTIONS} ${INPUT} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status ${status}, ${err}printed:\n${out}\nexpected:\n${expected}")
endif()
