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
if(VISTREL_TSAN)
  if(VISTREL_SANITIZE OR VISTREL_FUZZ)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # With the thread instrumentation only, GCC 12 warns that libstdc++'s own vector insertion
  # (stl_algobase.h, __copy_m) writes into a region of size 0: a false positive of its object-size
  # tracking under the instrumentation. The default and asan builds keep the warning on for the same code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-stringop-overflow)
  endif()
endif()
