# Cross-builds for 64-bit Windows with MinGW-w64's posix-thread compilers (the
# win32-thread ones have no std::thread or std::mutex). Libraries come only from
# the static prefix that scripts/build-windows-deps makes, never from the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# The prefix's name depends on the pinned versions: ask the script where it is
# at every configure, unless a prefix of another name was given by hand, so
# that a build tree follows a change of the pins instead of keeping the old
# libraries.
if(NOT PAGEVANE_WINDOWS_DEPS OR PAGEVANE_WINDOWS_DEPS MATCHES "/windows-deps-[0-9a-f]+$")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps" --prefix
    OUTPUT_VARIABLE PAGEVANE_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(PAGEVANE_WINDOWS_DEPS "${PAGEVANE_WINDOWS_DEPS}" CACHE PATH "Static Windows libraries" FORCE)
endif()
set(PAGEVANE_WINDOWS_DEPS "${PAGEVANE_WINDOWS_DEPS}" CACHE PATH "Static Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAGEVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${PAGEVANE_WINDOWS_DEPS}" /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: one executable, no DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Host .pc files would hand out /usr/include, whose glibc headers shadow MinGW's.
set(ENV{PKG_CONFIG_LIBDIR} "${PAGEVANE_WINDOWS_DEPS}/lib/pkgconfig:${PAGEVANE_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
