# One INTERFACE target carries the warning flags and definitions every layer shares.
add_library(kestrune_flags INTERFACE)
if(MSVC)
  target_compile_options(kestrune_flags INTERFACE /W4 $<$<BOOL:${KESTRUNE_WERROR}>:/WX>)
else()
  target_compile_options(kestrune_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>
                         $<$<BOOL:${KESTRUNE_WERROR}>:-Werror>)
endif()
if(WIN32)
  target_compile_definitions(kestrune_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
endif()

# kes_layer(NAME SOURCES file... [POSIX file...] [WINDOWS file...] [DEPENDS target...]):
# one static library of the folder's units, with the platform's own files added.
function(kes_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;POSIX;WINDOWS;DEPENDS")
  set(srcs ${arg_SOURCES})
  if(WIN32)
    list(APPEND srcs ${arg_WINDOWS})
  else()
    list(APPEND srcs ${arg_POSIX})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC kestrune_flags ${arg_DEPENDS})
endfunction()

# KESTRUNE_SANITIZE: "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or
# "thread" (ThreadSanitizer), on every target of the build. A report ends the program
# with an error, so a test that meets one fails.
set(KESTRUNE_SANITIZE "" CACHE STRING "address, thread, or empty for none")
if(KESTRUNE_SANITIZE STREQUAL "address")
  set(kes_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KESTRUNE_SANITIZE STREQUAL "thread")
  set(kes_sanitize -fsanitize=thread)
elseif(NOT KESTRUNE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KESTRUNE_SANITIZE must be address, thread or empty")
endif()
if(kes_sanitize)
  add_compile_options(${kes_sanitize})
  add_link_options(${kes_sanitize})
endif()
