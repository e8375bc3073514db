# Checks the built module: one exported symbol, no run-time dependency
# beyond the C runtime, no static constructors, no fused multiply-add.
# Usage: cmake -DMODULE=<module> [-DNM=<nm> -DREADELF=<readelf> -DOBJDUMP=<objdump>] -P check_module_exports.cmake
# (the target's binutils for a cross build: the build machine's cannot
# disassemble another processor's code).
foreach(tool NM READELF OBJDUMP)
  if(NOT ${tool})
    string(TOLOWER ${tool} ${tool})
  endif()
endforeach()
execute_process(COMMAND ${NM} -D --defined-only ${MODULE} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" symbols "${dyn}")
set(exported)
foreach(line ${symbols})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
if(NOT exported STREQUAL "korvan_img_filter_get_function_address")
  message(FATAL_ERROR "module exports: ${exported}")
endif()

execute_process(COMMAND ${READELF} -d ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(lib ${needed})
  if(NOT lib MATCHES "\\[(libc\\.so\\.6|libm\\.so\\.6)\\]")
    message(FATAL_ERROR "module depends on ${lib}")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE all)
# __cxa_finalize is the C runtime's own hook for unloading a module.
string(REPLACE "__cxa_finalize" "" all "${all}")
if(all MATCHES "_GLOBAL__sub_I_|__cxa_|_Unwind_|operator new|_Znw")
  message(FATAL_ERROR "module contains static constructors or C++ runtime references")
endif()
# No fused multiply-add: it rounds once where the kernels round twice, and
# every variant must round as the reference does. x86: the vfmadd family
# (the mnemonic followed by a space); AArch64: fmla, fmls (vector) and
# fmadd, fmsub, fnmadd, fnmsub (scalar), followed by a tab.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE fma_code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT fma_code MATCHES "\n[ ]*[0-9a-f]+:\t")
  message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${MODULE}")
endif()
string(REGEX MATCHALL "\tv?f(n?m(add|sub)|maddsub|msubadd|ml[as])[0-9a-z]*[ \t]" fused "${fma_code}")
if(fused)
  list(REMOVE_DUPLICATES fused)
  message(FATAL_ERROR "module uses fused multiply-add: ${fused}")
endif()

message(STATUS "module exports exactly korvan_img_filter_get_function_address; needs ${needed}")
