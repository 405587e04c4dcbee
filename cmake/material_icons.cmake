# Turns the icon font's name-to-code-point list into a C++ table, at configure time.
# Input: SCSS_FILE; output: OUT_FILE with lines `{"name", 0xe04b},`.
file(STRINGS "${SCSS_FILE}" lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?$")
set(body "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$" "    {\"\\1\", 0x\\2},\n" entry "${line}")
  string(APPEND body "${entry}")
endforeach()
file(WRITE "${OUT_FILE}.tmp" "// Generated from the icon font's code point list. Do not edit.\n${body}")
file(COPY_FILE "${OUT_FILE}.tmp" "${OUT_FILE}" ONLY_IF_DIFFERENT)
