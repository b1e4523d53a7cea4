# Fails when a test of the build tree lacks a label or a time limit:
#   cmake -DCTEST=<ctest> -DBUILD=<build folder> -P ZCheckTests.cmake
# A test without a label is missed by every run of some folders only (ctest -L), and one without
# a time limit can hold a whole run when it hangs.
find_program(JQ jq REQUIRED)
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} --show-only=json-v1
    COMMAND ${JQ} -r [=[
        .tests[] | [.properties[]?.name] as $p
        | (if ($p | index("LABELS")) == null then "\(.name): no label" else empty end),
          (if ($p | index("TIMEOUT")) == null then "\(.name): no time limit" else empty end),
          "counted"]=]
    OUTPUT_VARIABLE lines RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "listing the tests failed: ${err}")
endif()
string(REGEX MATCHALL "counted" counted "${lines}")
list(LENGTH counted count)
string(REPLACE "counted\n" "" missing "${lines}")
if(count EQUAL 0)
    message(FATAL_ERROR "no tests registered in ${BUILD}")
endif()
if(missing)
    message(FATAL_ERROR "tests registered without a label or a time limit:\n${missing}")
endif()
message(STATUS "${count} tests, each with a label and a time limit")
