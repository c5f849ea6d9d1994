# Prints the fuzz targets of targets.cmake, one a line, for scripts: cmake -P fuzz/list_targets.cmake
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
foreach(target IN LISTS QUILLMARK_FUZZ_TARGETS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${target})
endforeach()
