# Compiles the host example of README.md ("Using the module from a host") as
# C and as C++, so that the example stays true. The example's #include lines
# go to the top of the file, its statements into a function whose
# parameters are the host's variables.
#   cmake -DREADME=... -DINCLUDE_DIR=... -DOUT_DIR=... -DCC=... -DCXX=... -P check_readme_example.cmake
file(READ ${README} readme)
string(FIND "${readme}" "## Using the module from a host" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"Using the module from a host\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```c\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "the host section of README.md has no C example")
endif()
math(EXPR begin "${begin} + 5")
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "```" end)
string(SUBSTRING "${readme}" 0 ${end} example)

string(REGEX MATCHALL "#include[^\n]*\n" includes "${example}")
string(REGEX REPLACE "#include[^\n]*\n" "" body "${example}")
string(JOIN "" includes ${includes})
file(WRITE ${OUT_DIR}/readme_host_example.c
  "${includes}\n"
  "void readme_host_example(int32_t width, int32_t height, uint16_t *y, int32_t y_pitch,\n"
  "                         uint16_t *u, int32_t u_pitch, uint16_t *v, int32_t v_pitch,\n"
  "                         uint8_t *bgra, int32_t bgra_pitch) {\n"
  "${body}}\n")

foreach(lang C CXX)
  if(lang STREQUAL "C")
    set(command ${CC} -x c -std=c99)
  else()
    set(command ${CXX} -x c++ -std=c++17)
  endif()
  execute_process(
    COMMAND ${command} -Wall -Wextra -Werror -fsyntax-only -I ${INCLUDE_DIR}
            ${OUT_DIR}/readme_host_example.c
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README host example does not compile as ${lang}:\n${output}")
  endif()
endforeach()
