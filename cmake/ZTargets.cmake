# Each src folder is one static library made of every source in it; tests mirror the folders.

set(Z_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
set(Z_TESTS_ROOT ${CMAKE_SOURCE_DIR}/tests)

function(z_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Precompiled headers: the standard, Qt and test headers most units include, for targets with
# enough units to pay for making one. Qt-free libraries stay without, so that a stray Qt include
# still fails there.
set(Z_PCH_MIN_UNITS 4)
set(Z_PCH_STD <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <vector>)
set(Z_PCH_QT <QApplication> <QDialog> <QDir> <QFile> <QImage> <QLabel> <QObject> <QPixmap>
    <QPointer> <QString> <QTimer> <QWidget>)
set(Z_PCH_TESTS <gmock/gmock.h> <gtest/gtest.h>)
option(Z_PCH "Precompiled headers for the larger Qt and test targets" ON)

# Whether a target links Qt Widgets, by its direct dependencies (or a library that does).
function(z_links_qt out)
    get_property(qtTargets GLOBAL PROPERTY Z_QT_TARGETS)
    foreach(dep IN LISTS ARGN)
        if(dep STREQUAL "Qt6::Widgets" OR dep IN_LIST qtTargets)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# z_precompile(<target> [TESTS]): precompiled headers for a target with enough units; TESTS adds
# the test framework's headers.
function(z_precompile target)
    cmake_parse_arguments(A "TESTS" "" "" ${ARGN})
    get_target_property(srcs ${target} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    list(LENGTH srcs units)
    if(NOT Z_PCH OR units LESS Z_PCH_MIN_UNITS)
        return()
    endif()
    get_target_property(deps ${target} LINK_LIBRARIES)
    z_links_qt(qt ${deps})
    if(NOT qt AND NOT A_TESTS)
        return()
    endif()
    set(headers ${Z_PCH_STD})
    if(qt)
        list(APPEND headers ${Z_PCH_QT})
    endif()
    if(A_TESTS)
        list(APPEND headers ${Z_PCH_TESTS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# z_library(<target> [DEPS ...]): every .cpp/.h/.ui/.qrc of the current folder.
function(z_library target)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    if(NOT srcs)
        # Nothing built here yet: an interface target keeps the dependents linking.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${Z_SRC_ROOT})
        target_link_libraries(${target} INTERFACE ${A_DEPS})
        return()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${Z_SRC_ROOT})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    z_warnings(${target})
    z_links_qt(qt ${A_DEPS})
    if(qt)
        set_property(GLOBAL APPEND PROPERTY Z_QT_TARGETS ${target})
        z_precompile(${target})
    endif()
endfunction()

# z_tests(<folder> [QT] [XVFB] [DEPS ...]): one test program from every *_test.cpp in the folder.
function(z_tests folder)
    cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT srcs)
        return()
    endif()
    set(target tests_${folder})
    add_executable(${target} ${srcs})
    target_include_directories(${target} PRIVATE ${Z_TESTS_ROOT} ${Z_SRC_ROOT})
    if(A_QT)
        target_link_libraries(${target} PRIVATE ${A_DEPS} z_testmain_qt GTest::gmock)
    else()
        target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
    endif()
    z_warnings(${target})
    z_precompile(${target} TESTS)
    set(env "ZEPHANE_TEST_DATA=${Z_TESTS_ROOT}/data")
    if(A_QT)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # Labelled with the folder, so that a build can run the tests of some folders only.
    z_discover_tests(${target} LABEL ${folder} ENVIRONMENT ${env})
endfunction()

# z_discover_tests(<target> LABEL <label> [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...]): the
# test program's GoogleTest cases, each a test with that label, time limit (300 s when none is
# given) and environment. The properties go on through a file ctest reads after the discovered
# list, since gtest_discover_tests splits a list-valued property into separate words.
function(z_discover_tests target)
    cmake_parse_arguments(A "" "LABEL;TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT A_LABEL)
        message(FATAL_ERROR "z_discover_tests(${target}): a label is needed")
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
    set(properties "TIMEOUT ${A_TIMEOUT} LABELS [==[${A_LABEL}]==]")
    if(A_ENVIRONMENT)
        string(APPEND properties " ENVIRONMENT [==[${A_ENVIRONMENT}]==]")
    endif()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    file(WRITE ${file}
        "if(${target}_TESTS)\n"
        "    set_tests_properties(\${${target}_TESTS} PROPERTIES ${properties})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The program folder the build assembles under build/program: the client and everything it loads
# or reads by name. A folder adds its part with z_program_target / z_program_data; the top-level
# list calls z_program_folder() last. Tests and tours run the programs from a copy of it
# (ZEPHANE_HOME); the variable Z_PROGRAM_DIR names it.
set(Z_PROGRAM_DIR ${CMAKE_BINARY_DIR}/program)

# z_program_target(<target> <destination>): the target's file at <destination>, a path relative
# to the program folder written with forward slashes ("libMirolt.so", "AVFile/av2.oskel").
function(z_program_target target destination)
    set_property(GLOBAL APPEND PROPERTY Z_PROGRAM_TARGETS "${target}")
    set_property(GLOBAL APPEND PROPERTY Z_PROGRAM_TARGET_DESTINATIONS "${destination}")
endfunction()

# z_program_data(<source> <destination>): a file or a whole folder of the source tree.
function(z_program_data source destination)
    set_property(GLOBAL APPEND PROPERTY Z_PROGRAM_DATA "${source}")
    set_property(GLOBAL APPEND PROPERTY Z_PROGRAM_DATA_DESTINATIONS "${destination}")
endfunction()

# Makes the target `program_folder` (built by default) from everything added so far.
function(z_program_folder)
    get_property(targets GLOBAL PROPERTY Z_PROGRAM_TARGETS)
    get_property(targetDestinations GLOBAL PROPERTY Z_PROGRAM_TARGET_DESTINATIONS)
    get_property(data GLOBAL PROPERTY Z_PROGRAM_DATA)
    get_property(dataDestinations GLOBAL PROPERTY Z_PROGRAM_DATA_DESTINATIONS)
    set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${Z_PROGRAM_DIR})
    set(depends)
    list(LENGTH targets count)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            list(GET targets ${i} target)
            list(GET targetDestinations ${i} destination)
            get_filename_component(folder ${Z_PROGRAM_DIR}/${destination} DIRECTORY)
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}>
                ${Z_PROGRAM_DIR}/${destination})
            list(APPEND depends ${target})
        endforeach()
    endif()
    list(LENGTH data count)
    if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            list(GET data ${i} source)
            list(GET dataDestinations ${i} destination)
            if(IS_DIRECTORY ${source})
                list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${source}
                    ${Z_PROGRAM_DIR}/${destination})
            else()
                get_filename_component(folder ${Z_PROGRAM_DIR}/${destination} DIRECTORY)
                list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source}
                    ${Z_PROGRAM_DIR}/${destination})
            endif()
        endforeach()
    endif()
    add_custom_target(program_folder ALL ${commands} VERBATIM)
    if(depends)
        add_dependencies(program_folder ${depends})
    endif()
endfunction()
