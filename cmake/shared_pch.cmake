# kz3_shared_pch(<owner> <target> <header>...): <target> compiles against the
# precompiled <header>s that the object library <owner> builds. The first call
# creates <owner> (of one empty file) with <target>'s compile options,
# include folders and libraries, since a precompiled header is built as its
# users compile: call it once <target>'s options are all set, and only for
# targets whose options are the same. The owner is a library rather than the
# first program because CMake leaves a folder named after the owner beside
# each user, which would otherwise be named like the programs there.
function(kz3_shared_pch owner target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Lets ccache reuse objects built against the precompiled header. Set
    # before the owner takes <target>'s options, so that both carry it.
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  if(NOT TARGET ${owner})
    set(src ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Builds the shared precompiled header only.\n")
    add_library(${owner} OBJECT ${src})
    foreach(property COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
      get_target_property(value ${target} ${property})
      if(value)
        set_property(TARGET ${owner} PROPERTY ${property} ${value})
      endif()
    endforeach()
    # Compiled as its users, programs: position-independent as an executable.
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    get_target_property(type ${target} TYPE)
    if(pic AND type STREQUAL "EXECUTABLE")
      set_property(TARGET ${owner} PROPERTY POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
    target_precompile_headers(${owner} PRIVATE ${ARGN})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
