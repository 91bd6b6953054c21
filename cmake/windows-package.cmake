# The Windows package: `cmake --build --preset windows --target package` makes
# pagevane-<version>-win64.zip (the stripped program and its console twin, the OCR language
# data in tessdata, a short README, the licences of everything built into it or shipped
# beside it, from packaging/components.tsv) and
# pagevane-<version>-win64-setup.exe, a per-user NSIS installer of the same files.
# Included by the build; run with -P it stages the files.
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${STAGE}")
  file(MAKE_DIRECTORY "${STAGE}/licenses")
  # The shipped program without its symbols; they stay in the build folder
  # (pagevane.debug beside pagevane.exe), which the stripped copy names.
  execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${EXE}" "${DEBUG_FILE}" RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${DEBUG_FILE}" "${EXE}"
                            "${STAGE}/pagevane.exe" RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    execute_process(COMMAND "${OBJCOPY}" --strip-all "${CLI}" "${STAGE}/pagevane-cli.exe" RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "could not strip ${EXE}")
  endif()
  # The OCR language data the program looks for beside itself.
  file(COPY "${TESSDATA}/eng.traineddata" "${TESSDATA}/osd.traineddata" DESTINATION "${STAGE}/tessdata")
  configure_file("${SOURCE_DIR}/packaging/windows/README.txt" "${STAGE}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  # The licences, from the one list of what the program carries.
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DPLATFORM=windows
                          -DOUT=${STAGE}/licenses -DCRLF=ON -P "${SOURCE_DIR}/cmake/licenses.cmake"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the licences could not be gathered")
  endif()
  # The installer's list of its files: what it writes is what its
  # uninstaller removes, one by one, and the folders only when left empty.
  file(GLOB_RECURSE staged RELATIVE "${STAGE}" "${STAGE}/*")
  list(SORT staged)
  set(install "")
  set(remove "")
  set(dirs "")
  set(bytes 0)
  foreach(f IN LISTS staged)
    get_filename_component(dir "${f}" DIRECTORY)
    string(REPLACE "/" "\\" wdir "${dir}")
    string(REPLACE "/" "\\" wf "${f}")
    if(dir STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\\${wdir}\"\n")
      list(APPEND dirs "${wdir}")
    endif()
    string(APPEND install "  File \"${STAGE}/${f}\"\n")
    string(APPEND remove "  Delete \"$INSTDIR\\${wf}\"\n")
    file(SIZE "${STAGE}/${f}" size)
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  list(SORT dirs ORDER DESCENDING)  # inner folders first
  foreach(d IN LISTS dirs)
    string(APPEND remove "  RMDir \"$INSTDIR\\${d}\"\n")
  endforeach()
  math(EXPR kb "(${bytes} + 1023) / 1024")
  file(WRITE "${NSH}" "!define SIZE_KB ${kb}\n!macro InstallFiles\n${install}!macroend\n"
                      "!macro RemoveFiles\n${remove}!macroend\n")
  return()
endif()

# English and the orientation model, from Debian's tesseract-ocr-eng and
# tesseract-ocr-osd, beside the program in the build tree too, so that the
# program runs from there as it does installed.
set(tessdata_source /usr/share/tesseract-ocr/5/tessdata)
set(tessdata "${CMAKE_BINARY_DIR}/tessdata")
set(tessdata_files "")
foreach(f eng.traineddata osd.traineddata)
  if(NOT EXISTS "${tessdata_source}/${f}")
    message(FATAL_ERROR "${tessdata_source}/${f} is missing: run scripts/install-deps")
  endif()
  # The test server, which the API tests run, finds it beside itself too.
  add_custom_command(OUTPUT "${tessdata}/${f}" "${CMAKE_BINARY_DIR}/tests/tessdata/${f}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${tessdata_source}/${f}" "${tessdata}/${f}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${tessdata_source}/${f}" "${CMAKE_BINARY_DIR}/tests/tessdata/${f}"
    DEPENDS "${tessdata_source}/${f}" VERBATIM)
  list(APPEND tessdata_files "${tessdata}/${f}" "${CMAKE_BINARY_DIR}/tests/tessdata/${f}")
endforeach()
add_custom_target(pagevane_tessdata ALL DEPENDS ${tessdata_files})

find_program(MAKENSIS makensis)
set(package_name "pagevane-${PROJECT_VERSION}-win64")
set(package_dir "${CMAKE_BINARY_DIR}/package")
set(stage "${package_dir}/${package_name}")
set(zip "${CMAKE_BINARY_DIR}/${package_name}.zip")
set(setup "${CMAKE_BINARY_DIR}/${package_name}-setup.exe")
set(commands
  COMMAND "${CMAKE_COMMAND}" -DSTAGE=${stage} -DEXE=$<TARGET_FILE:pagevane> -DCLI=$<TARGET_FILE:pagevane-cli> -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DTESSDATA=${tessdata}
          -DOBJCOPY=${CMAKE_OBJCOPY} -DDEBUG_FILE=${CMAKE_BINARY_DIR}/pagevane.debug -DNSH=${package_dir}/files.nsh
          -DPROJECT_VERSION=${PROJECT_VERSION} -P "${CMAKE_CURRENT_LIST_FILE}"
  COMMAND "${CMAKE_COMMAND}" -E rm -f "${zip}"
  COMMAND "${CMAKE_COMMAND}" -E chdir "${package_dir}" "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip "${package_name}")
if(MAKENSIS)
  set(icon_arg "")
  if(PAGEVANE_ICO)
    set(icon_arg "-DICON=${PAGEVANE_ICO}")
  endif()
  list(APPEND commands COMMAND "${MAKENSIS}" -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage} -DOUTFILE=${setup}
       -DFILES=${package_dir}/files.nsh ${icon_arg} "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi")
else()
  message(STATUS "makensis not found: the package target makes the zip only")
endif()
add_custom_target(package ${commands} DEPENDS pagevane pagevane-cli pagevane_tessdata VERBATIM)
if(TARGET pagevane_icons)
  add_dependencies(package pagevane_icons)
endif()
