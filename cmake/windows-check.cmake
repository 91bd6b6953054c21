# Compiles every *_windows.cpp with the MinGW-w64 cross compiler, syntax only,
# so that the Windows side keeps compiling while it is built and run on Linux.
# Run as: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P windows-check.cmake
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ is missing: run scripts/install-deps")
endif()

# The header-only libraries the platform headers use, without the rest of
# /usr/include, whose glibc headers would shadow MinGW's.
set(inc "${BINARY_DIR}/windows-check/include")
file(MAKE_DIRECTORY "${inc}")
foreach(lib fmt nlohmann)
  if(NOT EXISTS "${inc}/${lib}")
    file(CREATE_LINK "/usr/include/${lib}" "${inc}/${lib}" SYMBOLIC)
  endif()
endforeach()

file(GLOB sources "${SOURCE_DIR}/src/platform/*_windows.cpp")
set(failed 0)
foreach(src IN LISTS sources)
  execute_process(
    COMMAND "${MINGW_CXX}" -std=c++20 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE
            -I "${SOURCE_DIR}/src" -I "${inc}" -I "${SOURCE_DIR}/cmake/windows-check" "${src}"
    RESULT_VARIABLE rc)
  get_filename_component(name "${src}" NAME)
  if(rc EQUAL 0)
    message(STATUS "ok      ${name}")
  else()
    message(STATUS "FAILED  ${name}")
    set(failed 1)
  endif()
endforeach()

# The resource script, compiled for real: it is small.
find_program(MINGW_WINDRES x86_64-w64-mingw32-windres)
if(MINGW_WINDRES AND EXISTS "${BINARY_DIR}/pagevane.rc")
  execute_process(
    COMMAND "${MINGW_WINDRES}" -i "${BINARY_DIR}/pagevane.rc" -o "${BINARY_DIR}/windows-check/pagevane.res" -O coff
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the Windows resource script does not compile")
  endif()
  message(STATUS "ok      pagevane.rc")
endif()
if(failed)
  message(FATAL_ERROR "the Windows sources do not compile")
endif()
