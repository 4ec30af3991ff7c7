# Fails when a source includes a header of a floor above its own. The floors,
# from the ground up (the README's map of the code):
#   setup/      the context of one run, its log and the tools every step shares
#   probe/      the system check
#   integrate/  the steps that change the system and their file tools
#   payload/    data.zip: the check and the copy (which flush through integrate's tools)
#   app/        the program and the order of a run
# A directory includes headers of its own floor and of the floors below it.
# Run as: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
set(floors setup probe integrate payload app)
set(offenders)
set(below)
foreach(floor ${floors})
  set(allowed ${below} ${floor})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${floor}/*.cpp ${SOURCE_DIR}/${floor}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z]+/")
    foreach(include ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z]+)/.*" "\\1" included "${include}")
      list(FIND floors ${included} known)
      list(FIND allowed ${included} permitted)
      if(known GREATER -1 AND permitted EQUAL -1)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
        string(STRIP "${include}" include)
        list(APPEND offenders "${name} (${floor}/): ${include}")
      endif()
    endforeach()
  endforeach()
  list(APPEND below ${floor})
endforeach()
if(offenders)
  list(JOIN offenders "\n  " lines)
  list(JOIN floors " < " order)
  message(FATAL_ERROR "These include a floor above their own (${order}):\n  ${lines}")
endif()
