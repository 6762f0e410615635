# The model library is linked into the programs as well as into libQuorlan.so, so it must
# define no C symbol (every global name mangled C++, bar the compilers' own DW.ref and
# __clang_call_terminate), and the programs must define none of the seven board functions:
# a vendor libQuorlan.so has to supply them.
execute_process(COMMAND ${NM} -g --defined-only ${MODEL}
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODEL}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        set(sym "${CMAKE_MATCH_1}")
        if(NOT sym MATCHES "^(_Z|DW\\.ref\\.|__clang_call_terminate$)")
            message(FATAL_ERROR "${MODEL} defines the C symbol ${sym}")
        endif()
    endif()
endforeach()
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${NM} --defined-only ${program}
        OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${program}")
    endif()
    if(out MATCHES " (BRD_[A-Za-z]+|PIO_[A-Za-z0-9]+|ADC_[A-Za-z]+)\n")
        message(FATAL_ERROR "${program} defines the board function ${CMAKE_MATCH_1}")
    endif()
endforeach()
