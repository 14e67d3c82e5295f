# The test BatchNamesScanner: tools/batch-names on the example files beside it (tools/batch-names/examples),
# whose clashes are known (expected.txt), so that a scanner that misses a name, or names one that is no
# clash, fails here rather than letting a batch break. Run as cmake -D scanner=<binary> -D root=<examples> -P.
execute_process(COMMAND "${scanner}" "${root}"
        --group A shared/First.cpp shared/Second.cpp other/Third.cpp split/InOne.cpp toy/Adds.cpp toy/Doubles.cpp
            reach/Directive.cpp reach/Later.cpp
        --group B split/InOther.cpp
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE error)
file(READ "${root}/expected.txt" expected)
if(NOT result EQUAL 1 OR NOT report STREQUAL expected)
    message(FATAL_ERROR "tools/batch-names (exit status ${result}, 1 expected) printed\n${report}${error}\n"
        "where ${root}/expected.txt holds\n${expected}")
endif()
message(STATUS "tools/batch-names named the examples' clashes:\n${report}")
