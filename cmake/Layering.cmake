# Writes what the include check (tests/layering/check_layering.py) reads:
# every target defined in the source tree, the folder of each library, what
# each target links as given to target_link_libraries, and each target's
# sources. Generated sources (in the build tree) are left out: their includes
# are the generator's business. Paths are relative to the source tree, so the
# check can run over a copy of it.
#
# A target that reads a library's headers without linking it (a stand-in for
# an outside library reading our list of its entry points) says so in its
# property PX_HEADERS_OF; the check then lets it include that library's
# headers, and only those.
#
# The file is written once the whole tree is configured, when every target
# has all its links.

function(px_layering_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    px_layering_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(px_write_layering)
  set(root ${PROJECT_SOURCE_DIR})
  px_layering_targets(${root} targets)
  set(text "# Written by cmake/Layering.cmake; read by tests/layering/check_layering.py.\n")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${root} ${dir})
    if(rel STREQUAL "")
      set(rel ".")
    endif()
    if(type STREQUAL "EXECUTABLE")
      string(APPEND text "program ${t} ${rel}\n")
    else()
      string(APPEND text "library ${t} ${rel}\n")
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    if(links)
      foreach(l ${links})
        string(APPEND text "link ${t} ${l}\n")
      endforeach()
    endif()
    get_target_property(headers ${t} PX_HEADERS_OF)
    if(headers)
      foreach(h ${headers})
        string(APPEND text "headers ${t} ${h}\n")
      endforeach()
    endif()
    get_target_property(srcs ${t} SOURCES)
    if(srcs)
      foreach(s ${srcs})
        if(s MATCHES "^\\$<")
          continue()
        endif()
        get_source_file_property(generated ${s} TARGET_DIRECTORY ${t} GENERATED)
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
        if(generated OR in_build)
          continue()
        endif()
        file(RELATIVE_PATH rel_src ${root} ${path})
        string(APPEND text "source ${t} ${rel_src}\n")
      endforeach()
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layering.txt CONTENT "${text}" @ONLY)
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL px_write_layering)
