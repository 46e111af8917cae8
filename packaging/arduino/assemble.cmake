# SPDX-License-Identifier: MIT
# Assembles the library folder that the Arduino and PlatformIO library
# managers read, from the one src/zqi.h:
#   cmake -DSOURCE=... -DOUT=... -DVERSION=... -DURL=... -P assemble.cmake
set(here ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${OUT})
configure_file(${SOURCE}/src/zqi.h ${OUT}/src/zqi.h COPYONLY)
configure_file(${here}/zqi.c ${OUT}/src/zqi.c COPYONLY)
configure_file(${here}/library.properties.in ${OUT}/library.properties @ONLY)
# PlatformIO's manifest is the repository's own, less what points into the
# repository: here the decoder is in src/, where PlatformIO looks by default.
file(READ ${SOURCE}/library.json manifest)
string(JSON manifest REMOVE "${manifest}" build)
string(JSON manifest REMOVE "${manifest}" export)
string(JSON manifest SET "${manifest}" version "\"${VERSION}\"")
string(JSON manifest SET "${manifest}" homepage "\"${URL}\"")
file(WRITE ${OUT}/library.json "${manifest}\n")
# The example's picture is the device example's, twelve bytes a line.
file(READ ${SOURCE}/examples/device/picture.zqi hex HEX)
string(REGEX MATCHALL "[0-9a-f][0-9a-f]" bytes "${hex}")
set(PICTURE "")
set(count 0)
foreach(byte IN LISTS bytes)
  if(count GREATER 0)
    math(EXPR column "${count} % 12")
    if(column EQUAL 0)
      string(APPEND PICTURE ",\n    ")
    else()
      string(APPEND PICTURE ", ")
    endif()
  endif()
  string(APPEND PICTURE "0x${byte}")
  math(EXPR count "${count} + 1")
endforeach()
configure_file(${here}/ShowPicture.ino.in ${OUT}/examples/ShowPicture/ShowPicture.ino @ONLY)
