# vistrel_gtest_labels(target label ...)
# Labels every test that gtest_discover_tests finds in `target` (called before this, in the same
# directory). gtest_discover_tests' own PROPERTIES passes one label only: CMake 3.25 splits a list there.
# The labels are set when ctest reads the directory, right after the discovered tests are added.
function(vistrel_gtest_labels target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
