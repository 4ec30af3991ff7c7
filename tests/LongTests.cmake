# Read by ctest once the discovered tests are known. The signal sweep's chunks
# take several times as long as any other test: a parallel run starts them
# first, so that they do not run alone at its end.
foreach(test IN LISTS sandbox_tests_TESTS)
  if(test MATCHES "^Chunks/SignalSweepTest\\.")
    set_tests_properties("${test}" PROPERTIES COST 1000)
  endif()
endforeach()
