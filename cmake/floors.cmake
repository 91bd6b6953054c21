# The floors: each folder under src/ and the folders below it that it may use.
# One table for both checks: cmake/layers.cmake holds every #include to it,
# and CMakeLists.txt builds one static library per floor that links only the
# libraries of the floors listed here, so that a call upwards fails to link.
# Listed bottom up: a floor names only floors before it.
set(pagevane_floors core assets platform http server files tool pdf ocr images textpdf jobs cli)
set(floor_below_core "")
set(floor_below_assets "")
set(floor_below_platform core assets)
set(floor_below_http core platform)
set(floor_below_server core assets platform http)
set(floor_below_files core platform http)
set(floor_below_tool core assets platform http files)
set(floor_below_pdf core platform http files tool)
set(floor_below_ocr core platform http files tool pdf)
set(floor_below_images core platform http files tool pdf ocr)
set(floor_below_textpdf core platform http files tool pdf)
set(floor_below_jobs core platform http files pdf)
set(floor_below_cli core platform http files tool)
