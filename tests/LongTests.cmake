# Read by ctest once the discovered tests are known. The signal sweep's chunks
# and the huge oeminfo.dat (read four times, slow in the sanitized build) take
# several times as long as any other test: a parallel run starts them first,
# so that they do not run alone at its end.
foreach(test IN LISTS sandbox_tests_TESTS)
  if(test MATCHES "^Chunks/SignalSweepTest\\." OR test MATCHES "^FaultMatrix/OemInfoTest\\..*/Huge$")
    set_tests_properties("${test}" PROPERTIES COST 1000)
  endif()
endforeach()
