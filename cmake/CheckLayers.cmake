# Fails when a source below app/ includes a header of app/: the front-end
# uses the lower layers, never the other way round.
# Run as: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
set(offenders)
foreach(layer setup probe payload integrate)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")
    if(includes)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
      list(APPEND offenders "${name}: ${includes}")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " lines)
  message(FATAL_ERROR "Below app/, these include app/:\n  ${lines}")
endif()
