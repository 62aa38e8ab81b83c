# Writes the desktop entry at install time: KORVANI_DESKTOP_TEMPLATE with Exec and TryExec
# naming KORVANI_DESKTOP_PROGRAM, the installed program, to KORVANI_DESKTOP_FILE.

get_filename_component(program "${KORVANI_DESKTOP_PROGRAM}" ABSOLUTE)

# Exec: a path with a reserved character goes in double quotes, and inside them ", `, $ and
# \ are escaped with a backslash; the entry's own string escaping then doubles every
# backslash. TryExec is a plain string: only that second step applies.
set(exec "${program}")
if(program MATCHES "[] \t\"'\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\\" "\\\\" tryexec "${program}")

file(READ "${KORVANI_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@KORVANI_EXEC@" "${exec}" entry "${entry}")
string(REPLACE "@KORVANI_TRYEXEC@" "${tryexec}" entry "${entry}")
message(STATUS "Installing: ${KORVANI_DESKTOP_FILE}")
file(WRITE "${KORVANI_DESKTOP_FILE}" "${entry}")
