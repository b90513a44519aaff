# Delay-loaded system DLLs for the Windows build.
#
# bcrypt.dll, crypt32.dll, secur32.dll and winhttp.dll are not KnownDLLs: imported the
# usual way, the loader would look for them in the exe's own folder first,
# and a file dropped there would run as the account of the task. Linked
# through delay import libraries instead, they are loaded on first use by
# mingw's __delayLoadHelper2 (LoadLibraryA), by which time
# platform::PrepareProcess has limited the search to System32.
#
# For each DLL this makes ${CMAKE_BINARY_DIR}/delayload/lib<name>-delay.a from
# the exports of mingw's import library (a .def written by
# windows-def.cmake, then dlltool --output-delaylib), and an imported target
# ostrelay::<name> to link in place of <name>. dlltool names the library's
# descriptor after the output file, so the exe carries the symbol
# __DELAY_IMPORT_DESCRIPTOR_lib<name>_delay_a. The plain names are taken out
# of libcurl's link interface so that no normal import of them remains;
# scripts/build-windows checks the finished exe's import table.

set(OSTRELAY_DELAYLOAD_DLLS bcrypt crypt32 secur32 winhttp)

if(CMAKE_DLLTOOL)
  set(OSTRELAY_DLLTOOL ${CMAKE_DLLTOOL})
else()
  find_program(OSTRELAY_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
endif()
set(delay_dir ${CMAKE_BINARY_DIR}/delayload)
file(MAKE_DIRECTORY ${delay_dir})

foreach(name IN LISTS OSTRELAY_DELAYLOAD_DLLS)
  find_library(OSTRELAY_IMPORT_${name} NAMES ${name} REQUIRED NO_CACHE)
  set(def ${delay_dir}/${name}.def)
  set(lib ${delay_dir}/lib${name}-delay.a)
  add_custom_command(
    OUTPUT ${def}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIB=${OSTRELAY_IMPORT_${name}}
            -DDLL=${name}.dll -DOUT=${def} -P ${CMAKE_CURRENT_LIST_DIR}/windows-def.cmake
    DEPENDS ${OSTRELAY_IMPORT_${name}} ${CMAKE_CURRENT_LIST_DIR}/windows-def.cmake
    COMMENT "Listing the exports of ${name}.dll"
    VERBATIM)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${OSTRELAY_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll
            --output-delaylib lib${name}-delay.a
    DEPENDS ${def}
    WORKING_DIRECTORY ${delay_dir}
    COMMENT "Making the delay import library for ${name}.dll"
    VERBATIM)
  add_custom_target(ostrelay_delayload_${name} DEPENDS ${lib})
  add_library(ostrelay::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(ostrelay::${name} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(ostrelay::${name} ostrelay_delayload_${name})
endforeach()

# libcurl's own link interface names crypt32 and bcrypt; whatever links
# libcurl gets the delay libraries from the top-level list instead.
get_target_property(curl_links CURL::libcurl INTERFACE_LINK_LIBRARIES)
foreach(name IN LISTS OSTRELAY_DELAYLOAD_DLLS)
  list(REMOVE_ITEM curl_links ${name} "$<LINK_ONLY:${name}>")
endforeach()
set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES "${curl_links}")
