# Writes a module-definition file (.def) listing the exports of a DLL, read
# from mingw's import library for it: every __imp_<name> symbol is an export;
# one without a code stub <name> beside it is a data export.
#
#   cmake -DNM=nm -DIMPORT_LIB=libx.a -DDLL=x.dll -DOUT=x.def -P windows-def.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var NM IMPORT_LIB DLL OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows-def.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} --defined-only ${IMPORT_LIB}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows-def.cmake: ${NM} ${IMPORT_LIB} failed (${status})")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(imports)
set(stubs)
foreach(line IN LISTS lines)
  if(line MATCHES " I __imp_([A-Za-z0-9_@?$]+)$")
    list(APPEND imports ${CMAKE_MATCH_1})
  elseif(line MATCHES " T ([A-Za-z0-9_@?$]+)$")
    list(APPEND stubs ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
if(NOT imports)
  message(FATAL_ERROR "windows-def.cmake: no exports found in ${IMPORT_LIB}")
endif()

set(text "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(name IN LISTS imports)
  if(name IN_LIST stubs)
    string(APPEND text "  ${name}\n")
  else()
    string(APPEND text "  ${name} DATA\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
