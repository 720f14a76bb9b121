# Fails when a source file includes a header of a folder above its own, or when the units of one
# folder include each other in a circle.
#
# The layers, top first; folders on one line are peers and may include each other. A file may
# include headers of its own folder and of every folder on a lower line. A unit test
# (*_test.cc) belongs to the top line wherever it stands, so it may use the test support.
#
# A unit is a header and the .cc of the same name. No unit may include, directly or through other
# units of its folder, a unit that includes it back.
#
# Usage: cmake -DSOURCE_DIR=DIR -P tools/check_layers.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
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

# The units of each folder and the units of the same folder that each one includes.
set(circles 0)
foreach(line ${layers})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cc")
    set(units "")
    foreach(file ${files})
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(REGEX REPLACE "\\.(h|cc)$" "" unit "${shown}")
      if(NOT DEFINED includes_of_${unit})
        set(includes_of_${unit} "")
        list(APPEND units ${unit})
      endif()
      file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"${folder}/")
      foreach(include ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\\.(h|cc)\".*" "\\1"
                             target "${include}")
        if(NOT target STREQUAL unit)
          list(APPEND includes_of_${unit} ${target})
        endif()
      endforeach()
    endforeach()
    # Every unit that each unit reaches, one step at a time; a unit among its own is in a circle,
    # with every unit that it reaches and that reaches it back.
    foreach(unit ${units})
      set(reached_of_${unit} "")
      set(frontier ${includes_of_${unit}})
      while(frontier)
        list(POP_FRONT frontier next)
        if(next IN_LIST reached_of_${unit})
          continue()
        endif()
        list(APPEND reached_of_${unit} ${next})
        if(DEFINED includes_of_${next})
          list(APPEND frontier ${includes_of_${next}})
        endif()
      endwhile()
    endforeach()
    foreach(unit ${units})
      if(NOT unit IN_LIST reached_of_${unit})
        continue()
      endif()
      set(others "")
      foreach(other ${reached_of_${unit}})
        if(NOT other STREQUAL unit AND unit IN_LIST reached_of_${other})
          list(APPEND others ${other})
        endif()
      endforeach()
      string(REPLACE ";" ", " others "${others}")
      message(SEND_ERROR "${unit} is in a circle of includes with ${others}")
      math(EXPR circles "${circles} + 1")
    endforeach()
  endforeach()
endforeach()
if(circles GREATER 0)
  message(FATAL_ERROR "${circles} unit(s) in a circle of includes")
endif()
message(STATUS "layers: every include points down, and no folder holds a circle")
