# cmake --install: the program with the files it reads beside it, pxtool with
# pxtool-full, the program's icon and its desktop entry.
#
#   <prefix>/bin/Pondarix7350, pxtool, pxtool-full
#   <prefix>/bin/Pondarix7350.lang, Denominations.dat, Currencies.dat, Official.dat
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/pondarix7350.png
#   <prefix>/share/applications/pondarix7350.desktop
#
# The program finds its translation file and the shipped dataset files beside
# its executable, as it does in the build folder; pxtool-full takes them from
# beside itself when they are there. The prefix is CMake's (/usr/local unless
# configured otherwise) or the one given to `cmake --install --prefix`.

install(TARGETS Pondarix7350 pxtool pxtool-full RUNTIME DESTINATION bin)
install(FILES ${PX_APP_DATA_DIR}/Pondarix7350.lang ${PX_APP_DATA_DIR}/Denominations.dat
              ${PX_APP_DATA_DIR}/Currencies.dat ${PX_APP_DATA_DIR}/Official.dat
        DESTINATION bin)

# The icon, drawn by imggen from the program's own artwork in the sizes
# desktops ask for most.
set(px_icon_dir ${PROJECT_BINARY_DIR}/icons)
set(px_icons)
foreach(size 48 64 128 256)
  set(icon ${px_icon_dir}/${size}x${size}/pondarix7350.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${px_icon_dir}/${size}x${size}
    COMMAND imggen --icon ${size} ${icon}
    DEPENDS imggen VERBATIM)
  list(APPEND px_icons ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(px_icons ALL DEPENDS ${px_icons})

# The desktop entry names the program and the icon by their installed paths,
# known only when the install runs (the prefix can be given then), so it is
# written by a script that the install runs.
configure_file(${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake.in
               ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallDesktopEntry.cmake)
