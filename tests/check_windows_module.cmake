# Checks the built Windows DLL with objdump:
#  - the export table holds one entry, korvan_img_filter_get_function_address,
#    at ordinal 1;
#  - it imports only DLLs that every Windows system has (no libgcc,
#    libstdc++ or winpthread DLLs);
#  - no static constructors or C++ runtime pieces are linked in;
#  - no x87 arithmetic: single-precision results round as on every other
#    target (SSE arithmetic; x87 loads and stores of return values are exact);
#  - no fused multiply-add.
# Usage: cmake -DMODULE=<dll> -DOBJDUMP=<objdump> -DNM=<nm> -P check_windows_module.cmake
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()

# Export table.
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${headers}")
set(base ${CMAKE_MATCH_1})
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)\n[ \t]*\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)" _ "${headers}")
set(address_entries ${CMAKE_MATCH_1})
set(name_entries ${CMAKE_MATCH_2})
if(NOT address_entries MATCHES "^0*1$" OR NOT name_entries MATCHES "^0*1$")
  message(FATAL_ERROR "export table has ${address_entries} addresses and ${name_entries} names, not 1 and 1")
endif()
# "[   0] +base[   1] 1530 Export RVA": the address entry of ordinal 1.
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" ordinals "${headers}")
if(NOT ordinals MATCHES "^\\+base\\[ *1\\]$")
  message(FATAL_ERROR "exported ordinals: ${ordinals} (ordinal base ${base})")
endif()
# The name table lists each name with its index into the address table.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)+)" _ "${headers}")
string(STRIP "${CMAKE_MATCH_1}" names)
if(NOT names MATCHES "^\\[ *0\\] korvan_img_filter_get_function_address$")
  message(FATAL_ERROR "exported names: ${names}")
endif()

# Imported DLLs.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(imported)
foreach(line ${imports})
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ntdll|user32|advapi32)\\.dll$")
    message(FATAL_ERROR "module imports ${dll}")
  endif()
  list(APPEND imported ${dll})
endforeach()

# Static constructors and C++ runtime pieces.
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols)
if(symbols MATCHES "_GLOBAL__sub_I_|__cxa_|_Unwind_|_Znw|_Zdl|__gxx_personality")
  message(FATAL_ERROR "module contains static constructors or C++ runtime references")
endif()

# x87 instructions that round.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -M intel ${MODULE} OUTPUT_VARIABLE code)
# The linker keeps the constructor and destructor lists (addresses, not
# code) in the code section: their bytes, disassembled, can look like any
# instruction, so their blocks are left out.
string(REGEX REPLACE "<(__CTOR_LIST__|__DTOR_LIST__|\\.ctors[^>]*|\\.dtors[^>]*)>:(\n[^\n]+)*" "" code "${code}")
string(REGEX MATCHALL "\t(fi?(add|sub|subr|mul|div|divr)p?|fsqrt|fscale|frndint|fprem1?|fsin|fcos|fsincos|fptan|fpatan|fyl2x|fyl2xp1|f2xm1) "
       x87 "${code}")
if(x87)
  list(REMOVE_DUPLICATES x87)
  message(FATAL_ERROR "module does x87 arithmetic: ${x87}")
endif()

# No fused multiply-add: it rounds once where the kernels round twice, and
# every variant must round as the reference does.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE fma_code)
string(REGEX MATCHALL "\tv?f(n?m(add|sub)|maddsub|msubadd)[0-9a-z]* " fused "${fma_code}")
if(fused)
  list(REMOVE_DUPLICATES fused)
  message(FATAL_ERROR "module uses fused multiply-add: ${fused}")
endif()

message(STATUS "${MODULE}: exports korvan_img_filter_get_function_address at ordinal 1; imports ${imported}")
