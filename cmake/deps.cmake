# The libraries: one interface target. On Linux all come from the
# distribution's packages; the Windows build links the static archives that
# scripts/build-windows-deps made (the toolchain file names their prefix).
if(WIN32)
  if(NOT EXISTS "${PAGEVANE_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "the Windows libraries are missing: run scripts/build-windows-deps")
  endif()
  find_package(Threads REQUIRED)
  # OCR through pkg-config as on Linux: the prefix's .pc files carry the
  # static link (Tesseract, then Leptonica, then zlib).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
  add_library(pagevane_deps INTERFACE)
  target_include_directories(pagevane_deps SYSTEM INTERFACE
    "${PAGEVANE_WINDOWS_DEPS}/include" "${PAGEVANE_WINDOWS_DEPS}/include/harfbuzz")
  target_link_directories(pagevane_deps INTERFACE "${PAGEVANE_WINDOWS_DEPS}/lib")
  # Static archives in dependency order: each before the ones it uses.
  target_link_libraries(pagevane_deps INTERFACE PkgConfig::TESSERACT
    qpdf harfbuzz heif de265 dav1d tiff png16 jpeg gif webpdemux webp fmt z Threads::Threads
    ws2_32 bcrypt crypt32 advapi32 ole32 shell32 shlwapi uuid user32 gdi32)
  # Wide-character Win32 calls, Windows 10 and later.
  target_compile_definitions(pagevane_deps INTERFACE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  set(PAGEVANE_HAVE_WINDOW ON)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(qpdf 11 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
find_package(TIFF REQUIRED)
# Debian's cpp-httplib is a shared library whose flags change the layout of
# its types: take them from pkg-config, never define them by hand.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
# HEIC and AVIF: Debian's libheif has its HEVC and AV1 decoders built in.
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
# Reading scans: Tesseract over Leptonica.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)

add_library(pagevane_deps INTERFACE)
target_link_libraries(pagevane_deps INTERFACE
  PkgConfig::HTTPLIB qpdf::libqpdf fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
  ZLIB::ZLIB PNG::PNG JPEG::JPEG GIF::GIF TIFF::TIFF PkgConfig::WEBP PkgConfig::HARFBUZZ PkgConfig::HEIF
  PkgConfig::TESSERACT)

# The window is optional: without GTK/WebKitGTK the program opens the page in
# the default browser instead. Only their headers are used at build time: the
# window loads the library at run time, so the binary does not need it.
pkg_check_modules(WEBVIEW webkit2gtk-4.1 gtk+-3.0)
if(WEBVIEW_FOUND)
  set(PAGEVANE_HAVE_WINDOW ON)
  target_link_libraries(pagevane_deps INTERFACE ${CMAKE_DL_LIBS})
else()
  set(PAGEVANE_HAVE_WINDOW OFF)
  message(STATUS "GTK/WebKitGTK not found: building without the app window")
endif()

# mimalloc takes over malloc for the whole process, libqpdf's allocations
# included: a PDF tool builds, copies and frees millions of small objects,
# and glibc's allocator spent about a third of a merge in malloc and free.
# Sanitizer builds keep their own allocator.
option(PAGEVANE_MIMALLOC "Use mimalloc as the process's allocator (Linux)" ON)
if(PAGEVANE_MIMALLOC AND NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  find_package(mimalloc 2 REQUIRED)
  target_link_libraries(pagevane_deps INTERFACE mimalloc)
  target_compile_definitions(pagevane_deps INTERFACE PAGEVANE_MIMALLOC)
endif()
