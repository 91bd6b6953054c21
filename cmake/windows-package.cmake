# The Windows package: `cmake --build --preset windows --target package` makes
# pagevane-<version>-win64.zip (the program, its console twin, a short README, the licences of
# the libraries built into it) and pagevane-<version>-win64-setup.exe, a
# per-user NSIS installer of the same files.
# Included by the build; run with -P it stages the files.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${STAGE}")
  file(MAKE_DIRECTORY "${STAGE}/licenses")
  file(COPY_FILE "${EXE}" "${STAGE}/pagevane.exe")
  file(COPY_FILE "${CLI}" "${STAGE}/pagevane-cli.exe")
  configure_file("${SOURCE_DIR}/packaging/windows/README.txt" "${STAGE}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  # Debian's copyright files of the packages whose code the program carries:
  # the same source packages the static libraries were built from.
  foreach(pair qpdf:libqpdf29 harfbuzz:libharfbuzz0b libjpeg-turbo:libjpeg62-turbo libpng:libpng16-16
               libtiff:libtiff6 giflib:libgif7 libwebp:libwebp7 fmt:libfmt9 cpp-httplib:libcpp-httplib0.11
               nlohmann-json:nlohmann-json3-dev stb:libstb0 zlib:libz-mingw-w64
               libheif:libheif1 libde265:libde265-0 dav1d:libdav1d6
               mingw-w64-runtime:mingw-w64-common gcc-runtime:gcc-mingw-w64-base)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 deb)
    set(src "/usr/share/doc/${deb}/copyright")
    if(NOT EXISTS "${src}")
      message(FATAL_ERROR "${src} is missing: run scripts/install-deps")
    endif()
    file(READ "${src}" text)
    string(REGEX REPLACE "\r?\n" "\r\n" text "${text}")
    file(WRITE "${STAGE}/licenses/${name}.txt" "${text}")
  endforeach()
  # libheif and libde265 are LGPL-3 and linked in statically: the LGPL lets
  # that when a user can rebuild the program against changed copies of them.
  file(READ "${SOURCE_DIR}/packaging/windows/LGPL-NOTICE.txt" notice)
  string(REGEX REPLACE "\r?\n" "\r\n" notice "${notice}")
  file(WRITE "${STAGE}/licenses/LGPL-NOTICE.txt" "${notice}")
  return()
endif()

find_program(MAKENSIS makensis)
set(package_name "pagevane-${PROJECT_VERSION}-win64")
set(package_dir "${CMAKE_BINARY_DIR}/package")
set(stage "${package_dir}/${package_name}")
set(zip "${CMAKE_BINARY_DIR}/${package_name}.zip")
set(setup "${CMAKE_BINARY_DIR}/${package_name}-setup.exe")
set(commands
  COMMAND "${CMAKE_COMMAND}" -DSTAGE=${stage} -DEXE=$<TARGET_FILE:pagevane> -DCLI=$<TARGET_FILE:pagevane-cli> -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DPROJECT_VERSION=${PROJECT_VERSION} -P "${CMAKE_CURRENT_LIST_FILE}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${zip}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${package_dir}" "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "${package_name}")
if(MAKENSIS)
  list(APPEND commands COMMAND "${MAKENSIS}" -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage} -DOUTFILE=${setup}
       "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi")
else()
  message(STATUS "makensis not found: the package target makes the zip only")
endif()
add_custom_target(package ${commands} DEPENDS pagevane pagevane-cli VERBATIM)
