# Each src folder is one static library made of every source in it; tests mirror the folders.

set(Z_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
set(Z_TESTS_ROOT ${CMAKE_SOURCE_DIR}/tests)

function(z_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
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
    set(env "ZEPHANE_TEST_DATA=${Z_TESTS_ROOT}/data")
    if(A_QT)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # Labelled with the folder, so that a build can run the tests of some folders only.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 LABELS ${folder})
endfunction()
