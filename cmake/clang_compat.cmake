# libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20's final concepts (202002).
# clang 16 implements what <expected> needs (conditionally trivial special members) but still reports
# 201907, so the fuzz build would see no std::expected at all. Report the level it actually supports.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
