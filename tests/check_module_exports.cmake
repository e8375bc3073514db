# Checks the built module: one exported symbol, no run-time dependency
# beyond the C runtime, no static constructors, no fused multiply-add.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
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

execute_process(COMMAND readelf -d ${MODULE} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(lib ${needed})
  if(NOT lib MATCHES "\\[(libc\\.so\\.6|libm\\.so\\.6)\\]")
    message(FATAL_ERROR "module depends on ${lib}")
  endif()
endforeach()

execute_process(COMMAND nm ${MODULE} OUTPUT_VARIABLE all)
# __cxa_finalize is the C runtime's own hook for unloading a module.
string(REPLACE "__cxa_finalize" "" all "${all}")
if(all MATCHES "_GLOBAL__sub_I_|__cxa_|_Unwind_|operator new|_Znw")
  message(FATAL_ERROR "module contains static constructors or C++ runtime references")
endif()
# No fused multiply-add: it rounds once where the kernels round twice, and
# every variant must round as the reference does.
execute_process(COMMAND objdump -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE fma_code)
string(REGEX MATCHALL "\tv?f(n?m(add|sub)|maddsub|msubadd)[0-9a-z]* " fused "${fma_code}")
if(fused)
  list(REMOVE_DUPLICATES fused)
  message(FATAL_ERROR "module uses fused multiply-add: ${fused}")
endif()

message(STATUS "module exports exactly korvan_img_filter_get_function_address; needs ${needed}")
