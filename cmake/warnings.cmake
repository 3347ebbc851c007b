# Warnings for the project's own code. Third-party headers come in as system includes and stay quiet.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wimplicit-fallthrough
  -Wformat=2)
if(VISTREL_WERROR)
  add_compile_options(-Werror)
endif()
