# Windows programs that take file names as narrow text run with UTF-8 as their code page, set
# by an application manifest embedded in each: their arguments, GetModuleFileNameA,
# LoadLibraryA and the C runtime's fopen then carry any Unicode name, not only those of the
# system's own code page (a folder named in Cyrillic or CJK letters on a Western system).
# The DLL has no such setting of its own: it follows the process that loads it.
#   mvt_use_utf8_code_page(TARGET...)   does nothing off Windows
set(MVT_UTF8_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/utf8-code-page.manifest)
function(mvt_use_utf8_code_page)
  if(NOT WIN32)
    return()
  endif()
  # 1 is the manifest of an executable, 24 the manifest resource type
  set(rc ${CMAKE_BINARY_DIR}/utf8-code-page.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${MVT_UTF8_MANIFEST}\"\n")
  foreach(target IN LISTS ARGN)
    target_sources(${target} PRIVATE ${rc})
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${MVT_UTF8_MANIFEST})
  endforeach()
endfunction()
