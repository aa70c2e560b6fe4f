# tv_add_test(NAME source... LIBS lib... [ENV var=value...])
# One Qt Test program, registered in CTest. Every test runs with HOME and the XDG folders inside
# a fresh temporary folder (see tests/common/TestEnv), so no test touches the real home folder.
function(tv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tv_testcommon ${T_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()
