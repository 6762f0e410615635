# Compares the defined dynamic symbols of LIBRARY with the seven board functions.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" sym "${line}")
    list(APPEND found ${sym})
endforeach()
list(SORT found)
set(expected ADC_SetRate BRD_GetDeviceID BRD_GetHighestBoardIndex BRD_GetNameA BRD_Reset
    PIO_In32 PIO_Out32)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exports differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
