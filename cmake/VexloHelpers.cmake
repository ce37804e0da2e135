# vexlo_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...])
# One QtTest executable per unit, registered with CTest. Every test runs offscreen with a
# UTF-8 locale; tests that need their own box directory create it themselves.
function(vexlo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;VEXLO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};VEXLO_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()
