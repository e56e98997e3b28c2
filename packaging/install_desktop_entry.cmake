# Install-time part of packaging/CMakeLists.txt: writes the desktop entry with Exec naming the
# executable where this install puts it, and installs it (DESTDIR and the install manifest apply,
# as to every other file).
set(gk_exec "${CMAKE_INSTALL_PREFIX}/${GROVEKEEP_BINDIR}/grovekeep")
if(IS_ABSOLUTE "${GROVEKEEP_BINDIR}")
  set(gk_exec "${GROVEKEEP_BINDIR}/grovekeep")
endif()
# The entry's Exec is split at spaces and reads a few characters specially: such a path goes in
# double quotes, with those characters escaped, and then, for the entry's string form, each
# backslash doubled once more and a tab, a line break or a carriage return written as its escape
# (\t, \n, \r). A % starts a field code anywhere. No other control character can be written in an
# entry at all: a prefix holding one is refused.
foreach(gk_code RANGE 1 127)
  if(gk_code EQUAL 9 OR gk_code EQUAL 10 OR gk_code EQUAL 13 OR
     (gk_code GREATER 31 AND gk_code LESS 127))
    continue()
  endif()
  string(ASCII ${gk_code} gk_control)
  string(FIND "${gk_exec}" "${gk_control}" gk_at)
  if(NOT gk_at EQUAL -1)
    message(FATAL_ERROR "The install prefix ${CMAKE_INSTALL_PREFIX} holds a control character "
                        "(code ${gk_code}), which a desktop entry cannot name: choose another "
                        "prefix.")
  endif()
endforeach()
string(REPLACE "%" "%%" gk_exec "${gk_exec}")
if(gk_exec MATCHES "[ \t\r\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" gk_exec "${gk_exec}")
  string(REPLACE "\"" "\\\"" gk_exec "${gk_exec}")
  string(REPLACE "`" "\\`" gk_exec "${gk_exec}")
  string(REPLACE "$" "\\$" gk_exec "${gk_exec}")
  set(gk_exec "\"${gk_exec}\"")
  string(REPLACE "\\" "\\\\" gk_exec "${gk_exec}")
  string(REPLACE "\t" "\\t" gk_exec "${gk_exec}")
  string(REPLACE "\n" "\\n" gk_exec "${gk_exec}")
  string(REPLACE "\r" "\\r" gk_exec "${gk_exec}")
endif()
set(GROVEKEEP_EXEC "${gk_exec}")
# A folder of its own for each destination, so that installs into two prefixes at once (a user
# install beside a package build) never write one file.
string(MD5 gk_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(gk_entry "${GROVEKEEP_ENTRY_WORK}/${gk_dest}/${GROVEKEEP_APP_ID}.desktop")
configure_file("${GROVEKEEP_ENTRY_TEMPLATE}" "${gk_entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${GROVEKEEP_APPLICATIONS_DIR}" TYPE FILE
     PERMISSIONS ${GROVEKEEP_FILE_PERMISSIONS} FILES "${gk_entry}")
