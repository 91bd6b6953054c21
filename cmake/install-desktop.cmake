# Run at install time (from cmake/desktop.cmake): writes the .desktop entry
# with Exec naming the binary where this install put it, quoted by the rules
# of desktop entries when the path holds a reserved character.
set(exec "${CMAKE_INSTALL_PREFIX}/${PAGEVANE_BINDIR}/pagevane")
if(exec MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  # Inside quotes: \ " ` $ get a backslash; then every \ is doubled again,
  # because the entry's string values use \\ for a backslash.
  string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(PAGEVANE_EXEC "${exec}")
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${PAGEVANE_DATADIR}/applications")
message(STATUS "Installing: ${dest}/pagevane.desktop")
configure_file("${PAGEVANE_DESKTOP_IN}" "${dest}/pagevane.desktop" @ONLY)
