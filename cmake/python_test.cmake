# vistrel_python_test(NAME name SCRIPT file [ENVIRONMENT VAR=value ...] [PROCESSORS n] [TIMEOUT s]
#                     [LABELS label ...])
# Registers a test script, labelled end_to_end unless LABELS says otherwise, run by Debian's Python with
# tests/support on its module path, so that it can `import vistrel_x`. Pass program paths through
# ENVIRONMENT, e.g. GALVON=$<TARGET_FILE:galvon>.
set(VISTREL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python that runs the end-to-end tests")
function(vistrel_python_test)
  cmake_parse_arguments(ARG "" "NAME;SCRIPT;PROCESSORS;TIMEOUT" "ENVIRONMENT;LABELS" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${VISTREL_PYTHON} ${ARG_SCRIPT})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS end_to_end)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support;PYTHONDONTWRITEBYTECODE=1;${ARG_ENVIRONMENT}"
    PROCESSORS ${ARG_PROCESSORS}
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
endfunction()
