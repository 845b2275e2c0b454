# The layers test: each #include runs down the project's layers, never up.
#
# scatter-probe's folders are ranked system < bins < geometry < tableset < sources < trace < figures <
# report < commands (sources/measured ranks with sources; main.cpp stands above them all).
# A file may include one of its own rank or lower. The plug-in (plugin/, sampling/, tables/)
# never includes the tools. Run as: cmake -DSOURCE_DIR=<project> -P CheckLayers.cmake
set(ranks system bins geometry tableset sources trace figures report commands)

# The rank of a path under tools/probe/, or -1 for anything else there
function(probe_rank path out)
  if(path MATCHES "^tools/probe/([^/]+)/")
    list(FIND ranks "${CMAKE_MATCH_1}" rank)
  elseif(path MATCHES "^tools/probe/[^/]+$")
    list(LENGTH ranks rank)  # main.cpp: above every folder
  else()
    set(rank -1)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

set(faults "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
  ${SOURCE_DIR}/plugin/*.h ${SOURCE_DIR}/plugin/*.cpp
  ${SOURCE_DIR}/sampling/*.h ${SOURCE_DIR}/sampling/*.cpp
  ${SOURCE_DIR}/tables/*.h ${SOURCE_DIR}/tables/*.cpp)
foreach(file ${files})
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#include \"")
  probe_rank(${file} from)
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(file MATCHES "^(plugin|sampling|tables)/" AND included MATCHES "^tools/")
      string(APPEND faults "  ${file} includes ${included}: the plug-in never depends on the tools\n")
    endif()
    if(from GREATER_EQUAL 0)
      # Within the tool every include of its own names the file from the project's root
      if(NOT EXISTS ${SOURCE_DIR}/${included} AND NOT included STREQUAL "probe/Version.h")
        string(APPEND faults "  ${file} includes ${included}: name it from the project's root (tools/probe/...)\n")
      endif()
      probe_rank(${included} to)
      if(to GREATER from)
        string(APPEND faults "  ${file} includes ${included}: a lower folder includes a higher one\n")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Includes that run against the layers (system < bins < geometry < tableset < sources < trace < "
                      "figures < report < commands):\n${faults}")
endif()
list(LENGTH files count)
message(STATUS "layers: ${count} files, every include runs down")
