# Turns a text file into a C++ header holding its bytes, so the file ships inside the executable.
#
# Two ways in:
#   include(embed.cmake) then kestil_embed_text(<out_header> <symbol> <input_file>):
#     adds a build-time rule that regenerates <out_header> whenever <input_file> (or this script)
#     changes. List <out_header> among a target's sources in the same directory so the rule runs.
#   cmake -DKESTIL_EMBED_OUT=<out_header> -DKESTIL_EMBED_SYMBOL=<symbol> -DKESTIL_EMBED_IN=<input_file>
#         -P embed.cmake
#     writes the header once (what the rule above runs).
#
# The header defines, in namespace kestil::embedded, `<symbol>` as a std::string_view over the file's
# exact bytes. A byte array is used instead of a raw string literal so that no content (a ")" delimiter,
# NUL bytes, invalid UTF-8) can break the generated code.

set(KESTIL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(kestil_embed_write out_header symbol input_file)
    if(NOT symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "kestil_embed_text: '${symbol}' is not a C++ identifier")
    endif()
    if(NOT EXISTS "${input_file}")
        message(FATAL_ERROR "kestil_embed_text: input file '${input_file}' does not exist")
    endif()

    file(READ "${input_file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")

    if(byte_count EQUAL 0)
        # A zero-length array is not valid C++; keep one NUL byte but a view of length 0.
        set(bytes "    '\\x00',\n")
    else()
        # 16 bytes per line, each as a '\xNN' character literal.
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
        # (CMake regular expressions have no {n} repetition, so the pattern is spelled out.)
        string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 16 sixteen)
        string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
        string(REGEX REPLACE "\n    $" "" bytes "${bytes}")
        set(bytes "    ${bytes}\n")
    endif()

    get_filename_component(input_name "${input_file}" NAME)
    set(content "// Generated from ${input_name} at build time; edit the source file, not this one.
#pragma once

#include <string_view>

namespace kestil::embedded {

inline constexpr char ${symbol}Bytes[] = {
${bytes}};

inline constexpr std::string_view ${symbol}{${symbol}Bytes, ${byte_count}};

}  // namespace kestil::embedded
")
    get_filename_component(out_dir "${out_header}" DIRECTORY)
    file(MAKE_DIRECTORY "${out_dir}")
    # Write through a temporary file so a reader never sees a half-written header.
    file(WRITE "${out_header}.tmp" "${content}")
    file(RENAME "${out_header}.tmp" "${out_header}")
endfunction()

function(kestil_embed_text out_header symbol input_file)
    add_custom_command(
        OUTPUT "${out_header}"
        COMMAND "${CMAKE_COMMAND}"
                "-DKESTIL_EMBED_OUT=${out_header}"
                "-DKESTIL_EMBED_SYMBOL=${symbol}"
                "-DKESTIL_EMBED_IN=${input_file}"
                -P "${KESTIL_EMBED_SCRIPT}"
        DEPENDS "${input_file}" "${KESTIL_EMBED_SCRIPT}"
        COMMENT "Embedding ${input_file}"
        VERBATIM)
endfunction()

# Script mode: do the work now.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KESTIL_EMBED_OUT)
    if(NOT DEFINED KESTIL_EMBED_SYMBOL OR NOT DEFINED KESTIL_EMBED_IN)
        message(FATAL_ERROR "embed.cmake: KESTIL_EMBED_SYMBOL and KESTIL_EMBED_IN are required")
    endif()
    kestil_embed_write("${KESTIL_EMBED_OUT}" "${KESTIL_EMBED_SYMBOL}" "${KESTIL_EMBED_IN}")
endif()
