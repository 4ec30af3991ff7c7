# The layer check against a small tree: it names each file that includes a
# floor above its own, with the include, and nothing else.
# Run as: cmake -DCHECK=<CheckLayers.cmake> -DTREE=<tree> -P check_layers_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE} -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}${err}")
endif()
string(REGEX MATCHALL "[a-z]+/[A-Za-z]+\\.(cpp|h) \\([a-z]+/\\): [^\n]*" named "${err}")
set(expected
  "setup/Context.h (setup/): #include \"payload/Reader.h\""
  "probe/Check.cpp (probe/): #include \"integrate/Tools.h\""
  "integrate/Tools.h (integrate/): #  include <app/Order.h>")
list(SORT named)
list(SORT expected)
if(NOT named STREQUAL expected)
  message(FATAL_ERROR "the check named:\n${err}\nexpected exactly:\n${expected}")
endif()
