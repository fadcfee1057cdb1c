# One INTERFACE target carries the warning flags and definitions every layer shares.
add_library(kestrune_flags INTERFACE)
if(MSVC)
  target_compile_options(kestrune_flags INTERFACE /W4 $<$<BOOL:${KESTRUNE_WERROR}>:/WX>)
else()
  target_compile_options(kestrune_flags INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${KESTRUNE_WERROR}>:-Werror>)
endif()
if(WIN32)
  target_compile_definitions(kestrune_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

# kes_layer(NAME dep...): one static library from the folder's *.cpp, taking the
# platform's own *_posix.cpp or *_win.cpp files.
function(kes_layer name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC kestrune_flags ${ARGN})
  else()
    # A layer with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE kestrune_flags ${ARGN})
  endif()
endfunction()
