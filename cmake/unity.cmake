# Unity builds: a target's files compile as one translation unit per
# language, so that the headers they share are parsed once rather than once
# a file.

# Files compiled on their own beside their target's unit: a file-local name
# of theirs (an anonymous-namespace or static helper, a constant) is also
# file-local in another file of the same target.
set(KZ3_UNITY_APART
    engine/assets/exe/resources.cpp
    engine/audio/audio_mixer.cpp
    engine/audio/audio_mixer_device.cpp
    engine/audio/movie_stream.cpp
    engine/games/brenn/brenn_util.cpp
    engine/games/glimt2/glimt2_util.cpp
    engine/games/pallowen/pallowen_menu.cpp
    engine/games/pallowen/pallowen_movie.cpp
    engine/games/pallowen/pallowen_schedule.cpp
    engine/games/pallowen/pallowen_util.cpp
    engine/games/pallowen/pallowen_view.cpp
    engine/games/tavernoki/tavernoki_view.cpp
    engine/games/vexa/vexa_update.cpp
    engine/games/vexa/vexa_util.cpp
    engine/games/vorimel/vorimel_system.cpp
    engine/gfx/gfx_service.cpp
    engine/plugin/host_status.cpp
    engine/runtime/engine_fonts.cpp
    engine/runtime/engine_peers.cpp
    engine/runtime/engine_setup.cpp
    engine/text/texthook_layout.cpp
    engine/ui/menu_event.cpp
    engine/ui/popup_menu.cpp
    tests/assets/gp4_test.cpp
    tests/detect/save_folder_test.cpp
    tests/detect/save_rules_test.cpp
    tests/morivanta/util_test.cpp
    tests/platform/windows_test.cpp
    tests/runtime/setup_test.cpp
    tests/runtime/wiring_test.cpp
    tests/tools/dat_pack_test.cpp
    tests/ui/popup_test.cpp
)

# kz3_unity(<target> [GROUP <file>...]...): builds <target> as one unit, the
# files of KZ3_UNITY_APART apart. Each GROUP's files (named from the folder
# that adds <target>) make a unit of their own: files whose file-local names
# collide with those of the target's other files, but not with each other's.
function(kz3_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  # The files named in GROUPs and, at the same places, their groups' numbers.
  set(named)
  set(numbers)
  set(group 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      math(EXPR group "${group} + 1")
    elseif(group EQUAL 0)
      message(FATAL_ERROR "kz3_unity(${target}): ${arg} comes before a GROUP")
    else()
      cmake_path(ABSOLUTE_PATH arg BASE_DIRECTORY ${dir})
      list(APPEND named ${arg})
      list(APPEND numbers ${group})
    endif()
  endforeach()
  if(group GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endif()
  set(found)
  foreach(src IN LISTS srcs)
    # Sources may be named relative to the folder that adds the target.
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST KZ3_UNITY_APART)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    elseif(group GREATER 0)
      list(FIND named ${src} at)
      set(number 0)
      if(at GREATER_EQUAL 0)
        list(GET numbers ${at} number)
        list(APPEND found ${src})
      endif()
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${number})
    endif()
  endforeach()
  list(REMOVE_ITEM named ${found})
  if(named)
    message(FATAL_ERROR "kz3_unity(${target}): a GROUP names files it does not build: ${named}")
  endif()
endfunction()
