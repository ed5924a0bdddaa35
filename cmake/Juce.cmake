# Finds JUCE 8, in this order: a source tree named by KORVI_JUCE_DIR, an installed JUCE 8 package
# (e.g. Debian 13's juce-modules-source), or Debian's JUCE 8 source package fetched into a cache folder.

set(KORVI_JUCE_DIR "" CACHE PATH "JUCE 8 source tree to build against (optional)")

if(KORVI_JUCE_DIR)
    message(STATUS "JUCE: source tree ${KORVI_JUCE_DIR}")
    add_subdirectory("${KORVI_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    return()
endif()

# JUCE's package configuration accepts only a request for its exact version, so `find_package(JUCE 8)` never
# finds it: the installed JUCE-8.* folders are looked for by name, the newest first, and asked for exactly.
set(korvi_juce_configs "")
foreach(prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_SYSTEM_PREFIX_PATH)
    file(GLOB found LIST_DIRECTORIES true "${prefix}/lib/cmake/JUCE-8.*"
         "${prefix}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-8.*" "${prefix}/share/cmake/JUCE-8.*")
    list(APPEND korvi_juce_configs ${found})
endforeach()
list(SORT korvi_juce_configs COMPARE NATURAL ORDER DESCENDING)
foreach(config IN LISTS korvi_juce_configs)
    string(REGEX MATCH "[0-9.]+$" version "${config}")
    find_package(JUCE ${version} EXACT CONFIG QUIET PATHS "${config}" NO_DEFAULT_PATH)
    if(JUCE_FOUND)
        message(STATUS "JUCE: installed package ${JUCE_VERSION} (${JUCE_DIR})")
        return()
    endif()
endforeach()

execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-juce.sh"
    OUTPUT_VARIABLE korvi_fetched_juce
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE korvi_fetch_result)
if(NOT korvi_fetch_result EQUAL 0 OR NOT IS_DIRECTORY "${korvi_fetched_juce}")
    message(FATAL_ERROR "JUCE 8 could not be fetched (scripts/fetch-juce.sh); set KORVI_JUCE_DIR to a JUCE 8 tree")
endif()
message(STATUS "JUCE: Debian source package in ${korvi_fetched_juce}")
add_subdirectory("${korvi_fetched_juce}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
