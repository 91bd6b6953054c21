# Desktop integration: the program's icon in the usual sizes, rendered from
# ui/logo.svg (PNG for Linux icon themes, an .ico for the Windows resources),
# and the install rules with the Linux .desktop entry.
include(GNUInstallDirs)

set(PAGEVANE_ICON_SIZES 16 24 32 48 64 128 256)
set(logo "${PROJECT_SOURCE_DIR}/ui/logo.svg")
set(icons_dir "${CMAKE_BINARY_DIR}/icons")
set(PAGEVANE_ICO "")
find_program(RSVG_CONVERT rsvg-convert)
find_package(Python3 COMPONENTS Interpreter)

if(EXISTS "${logo}" AND RSVG_CONVERT AND Python3_FOUND)
  set(pngs "")
  foreach(size IN LISTS PAGEVANE_ICON_SIZES)
    set(png "${icons_dir}/hicolor/${size}x${size}/apps/pagevane.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${icons_dir}/hicolor/${size}x${size}/apps"
      COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${logo}"
      DEPENDS "${logo}" VERBATIM)
    list(APPEND pngs "${png}")
  endforeach()
  set(PAGEVANE_ICO "${icons_dir}/pagevane.ico")
  add_custom_command(OUTPUT "${PAGEVANE_ICO}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/make_ico.py" "${PAGEVANE_ICO}" ${pngs}
    DEPENDS ${pngs} "${PROJECT_SOURCE_DIR}/cmake/make_ico.py" VERBATIM)
  add_custom_target(pagevane_icons ALL DEPENDS ${pngs} "${PAGEVANE_ICO}")
  install(DIRECTORY "${icons_dir}/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
  install(FILES "${logo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
          RENAME pagevane.svg)
elseif(EXISTS "${logo}")
  message(STATUS "rsvg-convert or python3 not found: building without the program's icons")
endif()

install(TARGETS pagevane RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(NOT WIN32)
  # Written at install time, so that Exec names the binary where this install
  # put it, also with `cmake --install --prefix`.
  install(CODE "
    set(PAGEVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(PAGEVANE_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(PAGEVANE_DESKTOP_IN \"${PROJECT_SOURCE_DIR}/packaging/linux/pagevane.desktop.in\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install-desktop.cmake\")
  ")
endif()

# The Windows resources; the check target compiles them with windres too.
function(pagevane_configure_rc out)
  if(PAGEVANE_ICO)
    set(PAGEVANE_ICON_LINE "1 ICON \"${PAGEVANE_ICO}\"")
  else()
    set(PAGEVANE_ICON_LINE "")
  endif()
  set(PAGEVANE_MANIFEST "${CMAKE_BINARY_DIR}/pagevane.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/pagevane.manifest.in" "${PAGEVANE_MANIFEST}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/pagevane.rc.in" "${out}" @ONLY)
endfunction()
pagevane_configure_rc("${CMAKE_BINARY_DIR}/pagevane.rc")
