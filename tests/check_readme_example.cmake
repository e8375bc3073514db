# Compiles an example of README.md, so that the example stays true: by
# default the host example ("Using the module from a host") as C and as
# C++. The example's #include lines go to the top of the file, its
# statements into a function whose parameters are the host's variables.
#   cmake -DREADME=... -DINCLUDE_DIR=... -DOUT_DIR=... -DCC=... -DCXX=... -P check_readme_example.cmake
# With -DMAIN=<file> the file's main() is appended, and each language's
# program is linked and run in -DRUN_DIR=<folder> (the module's folder).
# Another example: -DSECTION=<heading> -DFENCE=<language of its code block>
# -DLANGUAGES=C|CXX|"C;CXX" -DSIGNATURE=<function head> -DRESULT=<statement
# after the body> -DPREAMBLE=<lines before the includes> -DNAME=<file name>,
# and INCLUDE_DIR several folders separated by |.
if(NOT DEFINED SECTION)
  set(SECTION "Using the module from a host")
endif()
if(NOT DEFINED FENCE)
  set(FENCE c)
endif()
if(NOT DEFINED LANGUAGES)
  set(LANGUAGES C CXX)
endif()
if(NOT DEFINED SIGNATURE)
  set(SIGNATURE
    "void readme_host_example(int32_t width, int32_t height, uint16_t *y, int32_t y_pitch,\n"
    "                         uint16_t *u, int32_t u_pitch, uint16_t *v, int32_t v_pitch,\n"
    "                         uint8_t *bgra, int32_t bgra_pitch)")
  string(JOIN "" SIGNATURE ${SIGNATURE})
endif()
if(NOT DEFINED NAME)
  set(NAME readme_host_example.c)
endif()

file(READ ${README} readme)
string(FIND "${readme}" "## ${SECTION}" section)
if(section EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"${SECTION}\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 readme)
string(FIND "${readme}" "```${FENCE}\n" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "the section \"${SECTION}\" of README.md has no ${FENCE} example")
endif()
string(LENGTH "```${FENCE}\n" fence_length)
math(EXPR begin "${begin} + ${fence_length}")
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "```" end)
string(SUBSTRING "${readme}" 0 ${end} example)

string(REGEX MATCHALL "#include[^\n]*\n" includes "${example}")
string(REGEX REPLACE "#include[^\n]*\n" "" body "${example}")
string(JOIN "" includes ${includes})
set(main_text)
if(DEFINED MAIN)
  file(READ ${MAIN} main_text)
  set(main_text "\n${main_text}")
endif()
file(WRITE ${OUT_DIR}/${NAME} "${PREAMBLE}${includes}\n${SIGNATURE} {\n${body}${RESULT}}\n${main_text}")

set(include_flags)
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIR}")
foreach(dir ${include_dirs})
  list(APPEND include_flags -I ${dir})
endforeach()
foreach(lang ${LANGUAGES})
  if(lang STREQUAL "C")
    set(command ${CC} -x c -std=c99)
  else()
    set(command ${CXX} -x c++ -std=c++17)
  endif()
  if(DEFINED MAIN)
    set(program ${OUT_DIR}/${NAME}.${lang}.run)
    set(output_flags -o ${program} -ldl)
  else()
    set(output_flags -fsyntax-only)
  endif()
  execute_process(
    COMMAND ${command} -Wall -Wextra -Werror ${include_flags} ${OUT_DIR}/${NAME} ${output_flags}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README example of \"${SECTION}\" does not compile as ${lang}:\n${output}")
  endif()
  if(DEFINED MAIN)
    execute_process(COMMAND ${program} WORKING_DIRECTORY ${RUN_DIR}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the README example of \"${SECTION}\" built as ${lang} fails (${status}):\n${output}")
    endif()
  endif()
endforeach()
