# Turns the icon font's name-to-code-point list into a C++ table, at configure time.
# Input: SCSS_FILE; output: OUT_FILE with lines `{"name", 0xe04b},`, sorted by name for a binary
# search (every entry starts alike up to the name, and the closing quote sorts before any character
# a name has, so entry order is name order).
file(STRINGS "${SCSS_FILE}" lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?$")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$" "    {\"\\1\", 0x\\2}," entry "${line}")
  list(APPEND entries "${entry}")
endforeach()
list(SORT entries)
list(JOIN entries "\n" body)
file(WRITE "${OUT_FILE}.tmp" "// Generated from the icon font's code point list. Do not edit.\n${body}\n")
file(COPY_FILE "${OUT_FILE}.tmp" "${OUT_FILE}" ONLY_IF_DIFFERENT)
