# Fails unless the DLL's import table names only DLLs of the system that
# are allowed here (crypt32 must come through the delay import instead).
#
#   cmake -DOBJDUMP=objdump -DDLL=ostrelay-msica.dll -P check-imports.cmake
cmake_minimum_required(VERSION 3.20)
set(allowed kernel32.dll advapi32.dll msi.dll authz.dll shell32.dll ole32.dll oleaut32.dll msvcrt.dll
            user32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "${DLL}: no import table found")
endif()
foreach(entry IN LISTS names)
  string(REPLACE "DLL Name: " "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "${DLL} imports ${name}, which is not among: ${allowed}")
  endif()
  message(STATUS "imports ${name}")
endforeach()
