# kes_windows_resources(TARGET DESCRIPTION): the icon, the version block ("Kestrune
# Ver.<version>") and the manifest (per-monitor DPI awareness, UTF-8 as the process code
# page, long paths) compiled into a Windows program. Does nothing elsewhere.
function(kes_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(KES_RC_NAME ${target})
  set(KES_RC_DESCRIPTION "${description}")
  set(KES_RC_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
  configure_file(${KES_RC_DIR}/kestrune.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
