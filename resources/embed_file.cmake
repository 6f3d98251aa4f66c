# Turns one file into a header holding its bytes as an inline constexpr array, so that every
# source including it shares one copy:
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DSYMBOL=<C identifier> -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
if(hex STREQUAL "")
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT}; edit that file instead.\n"
     "#pragma once\n\nnamespace resources::embedded {\n\n"
     "inline constexpr unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n\n}  // namespace resources::embedded\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
