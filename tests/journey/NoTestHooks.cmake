# Fails when BINARY holds any of the names the tests' probe answers to. COUNTERPART, the same
# program with the probe, must hold them: otherwise this search could not find them at all.
foreach(_pair "BINARY;0" "COUNTERPART;1")
  list(GET _pair 0 _var)
  list(GET _pair 1 _expected)
  file(STRINGS "${${_var}}" _found REGEX "QM_JOURNEY" LIMIT_COUNT 1)
  list(LENGTH _found _count)
  if(NOT _count EQUAL _expected)
    message(FATAL_ERROR "${${_var}}: ${_count} string(s) with QM_JOURNEY, expected ${_expected}")
  endif()
  message(STATUS "${${_var}}: ${_count} string(s) with QM_JOURNEY")
endforeach()
