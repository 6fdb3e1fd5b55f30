# The sanitizer builds run several times slower: they scale every time-out.
set(FUSETTA_TEST_TIMEOUT_SCALE 1 CACHE STRING "Multiplies the time-out of every test")

# A test's time-out in seconds, scaled for the build.
function(fusetta_test_timeout test seconds)
    math(EXPR scaled "${seconds} * ${FUSETTA_TEST_TIMEOUT_SCALE}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${scaled})
endfunction()

# fusetta_add_qtest(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>])
# Builds one QtTest program and registers it with CTest. Widget tests run
# offscreen; every test gets its own scratch folder as working directory.
function(fusetta_add_qtest name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
    file(MAKE_DIRECTORY ${workdir})
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${workdir})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    fusetta_test_timeout(${name} ${T_TIMEOUT})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;${T_ENV}"
        LABELS "${T_LABELS}")
endfunction()
