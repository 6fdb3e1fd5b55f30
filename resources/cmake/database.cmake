# The delivered database key_tool.db, made from resources/key_tool.sql into the
# program's working directory ${FUSETTA_RUN_DIR} by the target key_tool_db.
#
# The file holds the operator's ID settings and burn records, so it is made
# only when it is missing or empty (0 bytes: it holds nothing). An existing
# database is never touched; move it away to get a fresh one at the next
# build. The program itself never makes or writes a missing or empty file.
#
# This file serves twice: included by resources/CMakeLists.txt it defines the
# target; run by that target with "cmake -P" it makes the file.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: SQLITE3, SCHEMA and DATABASE are given with -D.
    if(EXISTS "${DATABASE}")
        file(SIZE "${DATABASE}" database_size)
        if(database_size GREATER 0)
            return()
        endif()
    endif()
    # Made beside the target and renamed, so a failing schema leaves no
    # half-made database behind.
    set(partial "${DATABASE}.partial")
    file(REMOVE "${partial}")
    execute_process(COMMAND "${SQLITE3}" -bail "${partial}"
        INPUT_FILE "${SCHEMA}"
        RESULT_VARIABLE result
        ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        file(REMOVE "${partial}")
        message(FATAL_ERROR "Making ${DATABASE} from ${SCHEMA} failed: ${errors}")
    endif()
    file(RENAME "${partial}" "${DATABASE}")
    message(STATUS "Made ${DATABASE}")
    return()
endif()

find_program(SQLITE3_EXECUTABLE sqlite3)
if(NOT SQLITE3_EXECUTABLE)
    message(FATAL_ERROR "sqlite3 not found: the build makes key_tool.db with it (scripts/install-deps.sh installs it)")
endif()

add_custom_target(key_tool_db ALL
    COMMAND ${CMAKE_COMMAND}
        -DSQLITE3=${SQLITE3_EXECUTABLE}
        -DSCHEMA=${CMAKE_CURRENT_LIST_DIR}/../key_tool.sql
        -DDATABASE=${FUSETTA_RUN_DIR}/key_tool.db
        -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Making key_tool.db in ${FUSETTA_RUN_DIR} when it is missing"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../key_tool.sql
    VERBATIM)
set_property(GLOBAL APPEND PROPERTY FUSETTA_APP_DEPENDS key_tool_db)
