# Helpers shared by every folder. A library folder holds one target made of all
# its .cpp files; a test folder holds one test program made of all its .cpp files.

# px_library(<target> [QT] DEPS <targets...>)
#   Builds a static library from the *.cpp files of the calling folder.
#   QT marks a library that may link Qt (only the GUI layer and what stands on it).
#   Libraries link only downwards: each of our libraries in DEPS must have been
#   added before this one (src/CMakeLists.txt adds the folders in that order).
function(px_library target)
  cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
  foreach(dep ${A_DEPS})
    if(dep MATCHES "^px_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${target} links ${dep}, which is not added before it: "
                          "libraries link only downwards (see the folder order in src/CMakeLists.txt)")
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  if(A_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# px_test(<name> [GUI] [X11] DEPS <targets...>)
#   Builds the test program <name> from the *.cpp files of the calling folder and
#   registers it with CTest. GUI programs get a QApplication (offscreen in tests);
#   X11 programs run on an X server of their own (px_with_xserver, see
#   tests/support/XServer.h) on the xcb platform, where the clipboard, the
#   selection and the input focus are shared with other X clients.
#   Every program gets the suite's LeakSanitizer suppressions from CTest
#   itself, so that it passes run alone as it does inside scripts/test.
#   SHARDS <n> registers the program as n tests <name>.1 .. <name>.n, each
#   running every n-th of its cases (GoogleTest's sharding), so that CTest
#   spreads a long program over the cores; they are started first.
#   SERIAL <pattern> (a GoogleTest filter) keeps the cases it matches out of
#   the shards and runs them one after another in one more test,
#   <name>.serial: the cases that drive the real program on an X server of
#   their own, which must not run two at a time beside each other. That test
#   carries the label "desktop", by which scripts/test leaves it out of its
#   second run whatever selection the caller gives.
function(px_test name)
  cmake_parse_arguments(A "GUI;X11" "SHARDS;SERIAL" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  if(A_GUI)
    target_link_libraries(${name} PRIVATE px_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE px_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  # What the programs keep between runs (the font registry's answers) goes
  # into the build folder, not into the user's cache.
  set(env "PX_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;PX_BUILD_DIR=${PROJECT_BINARY_DIR};FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/fonts.conf;XDG_CACHE_HOME=${PROJECT_BINARY_DIR}/tests/cache")
  if(A_X11)
    set(command px_with_xserver $<TARGET_FILE:${name}>)
    # The X keyboard library reads past a string's end inside strndup, which
    # ASan's strict string checks report.
    list(APPEND env "QT_QPA_PLATFORM=xcb" "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=0")
  else()
    set(command ${name})
  endif()
  if(A_SHARDS AND A_SHARDS GREATER 1)
    set(shard_env "${env}")
    if(A_SERIAL)
      add_test(NAME ${name}.serial COMMAND ${command})
      set_tests_properties(${name}.serial PROPERTIES ENVIRONMENT "${env};GTEST_FILTER=${A_SERIAL}" COST 2000
        LABELS desktop)
      px_leak_suppressions(${name}.serial)
      list(APPEND shard_env "GTEST_FILTER=-${A_SERIAL}")
    endif()
    foreach(shard RANGE 1 ${A_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}.${shard} COMMAND ${command})
      set_tests_properties(${name}.${shard} PROPERTIES
        ENVIRONMENT "${shard_env};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}" COST 1000)
      px_leak_suppressions(${name}.${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    px_leak_suppressions(${name})
  endif()
endfunction()

# px_leak_suppressions(<test>)
#   Gives the test the suite's LeakSanitizer suppressions (tests/lsan.supp:
#   what system libraries keep for the process's lifetime). They go in front
#   of LSAN_OPTIONS from the environment, so that options given there (a
#   verbosity, say) still apply.
function(px_leak_suppressions test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "LSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:")
endfunction()
