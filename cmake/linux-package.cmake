# The Linux package: `cmake --build --preset release --target package` makes
# pagevane_<version>_<arch>.deb with CPack: the program on the PATH, its
# desktop entry (which offers it for PDFs and images) and icons, and under
# /usr/share/doc/pagevane the copyright file and the licences of what the
# program carries (packaging/components.tsv). The libraries it links come
# from Debian's packages, declared by dpkg-shlibdeps.
set(doc_dir "${CMAKE_BINARY_DIR}/deb-doc")
# Written at configure time: a change to the list configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/components.tsv")
file(MAKE_DIRECTORY "${doc_dir}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPLATFORM=linux
                        -DOUT=${doc_dir}/licenses -P "${PROJECT_SOURCE_DIR}/cmake/licenses.cmake"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the licences could not be gathered")
endif()
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/components.tsv" rows REGEX "^[^#]")
set(listed "")
foreach(row IN LISTS rows)
  string(REPLACE "\t" ";" cols "${row}")
  list(GET cols 0 name)
  list(GET cols 1 platforms)
  list(GET cols 3 what)
  if(platforms STREQUAL "both" OR platforms STREQUAL "linux")
    string(APPEND listed " ${name}: ${what}\n  /usr/share/doc/pagevane/licenses/${name}.txt\n")
  endif()
endforeach()
file(WRITE "${doc_dir}/copyright"
"Pagevane ${PROJECT_VERSION}
Copyright: the Pagevane developers
License: Apache-2.0 (/usr/share/common-licenses/Apache-2.0)

Pagevane's own licence comes first below; then the components whose code,
fonts or data /usr/bin/pagevane carries, each with its licence in the file
named under it.
The shared libraries it uses come from their own Debian packages, with
their copyright files.

${listed}")
# A native package's changelog, compressed the way Debian wants it.
file(WRITE "${doc_dir}/changelog" "pagevane (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- Pagevane <packages@pagevane.org>  Thu, 01 Jan 2026 00:00:00 +0000
")
execute_process(COMMAND gzip -9nf "${doc_dir}/changelog")
install(FILES "${doc_dir}/copyright" "${doc_dir}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${doc_dir}/licenses" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagevane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pagevane <packages@pagevane.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline PDF converter")
# The synopsis is the summary above; these lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Merge, split, compress and rotate PDF files, and turn images and text
into PDF, on this computer: files never leave it. Pagevane opens its own
window (or the page in a web browser) and offers itself for PDF files and
images in file managers.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The OCR language data: English and the orientation model, Debian's own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, tesseract-ocr-osd")
# Loaded at run time, so dpkg-shlibdeps cannot see them: the window, and
# the browser Text to PDF prints with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
include(CPack)
