# Fails when a source file includes a header of a folder above its own.
#
# The layers, top first; folders on one line are peers and may include each other. A file may
# include headers of its own folder and of every folder on a lower line. A unit test
# (*_test.cc) belongs to the top line wherever it stands, so it may use the test support.
#
# Usage: cmake -DSOURCE_DIR=DIR -P tools/check_layers.cmake
set(layers
    "tests fuzz bench"
    "packer"
    "control"
    "extract"
    "core"
    "archive"
    "codec"
    "platform")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -P check_layers.cmake")
endif()

# The rank of every folder: 0 for the top line.
set(rank 0)
foreach(line ${layers})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    set(rank_of_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults 0)
foreach(line ${layers})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cc")
    foreach(file ${files})
      set(own ${rank_of_${folder}})
      if(file MATCHES "_test\\.cc$")
        set(own 0)
      endif()
      file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"/]+/")
      foreach(include ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*" "\\1" target "${include}")
        if(NOT DEFINED rank_of_${target})
          message(SEND_ERROR "${file}: includes \"${target}/...\", a folder of no layer")
          math(EXPR faults "${faults} + 1")
        elseif(rank_of_${target} LESS own)
          file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
          message(SEND_ERROR "${shown}: ${folder}/ includes ${target}/, which is above it")
          math(EXPR faults "${faults} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers")
endif()
message(STATUS "layers: every include points down")
