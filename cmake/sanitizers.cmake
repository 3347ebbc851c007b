if(VISTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VISTREL_FUZZ)
  # Every object carries the coverage and sanitizer instrumentation; the targets add the fuzzer runtime.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers std::expected only when the compiler reports full C++20 concepts; clang 16 has
  # what <expected> needs but still reports the older value, so it is raised here.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
