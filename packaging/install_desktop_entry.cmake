# Install-time part of packaging/CMakeLists.txt: writes the desktop entry with Exec naming the
# executable where this install puts it, and installs it (DESTDIR and the install manifest apply,
# as to every other file).
set(gk_exec "${CMAKE_INSTALL_PREFIX}/${GROVEKEEP_BINDIR}/grovekeep")
if(IS_ABSOLUTE "${GROVEKEEP_BINDIR}")
  set(gk_exec "${GROVEKEEP_BINDIR}/grovekeep")
endif()
# The entry's Exec is split at spaces and reads a few characters specially: such a path goes in
# double quotes, with those characters escaped, and each backslash doubled once more for the
# entry's string form. A % starts a field code anywhere.
string(REPLACE "%" "%%" gk_exec "${gk_exec}")
if(gk_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" gk_exec "${gk_exec}")
  string(REPLACE "\"" "\\\"" gk_exec "${gk_exec}")
  string(REPLACE "`" "\\`" gk_exec "${gk_exec}")
  string(REPLACE "$" "\\$" gk_exec "${gk_exec}")
  set(gk_exec "\"${gk_exec}\"")
  string(REPLACE "\\" "\\\\" gk_exec "${gk_exec}")
endif()
set(GROVEKEEP_EXEC "${gk_exec}")
# A folder of its own for each destination, so that installs into two prefixes at once (a user
# install beside a package build) never write one file.
string(MD5 gk_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(gk_entry "${GROVEKEEP_ENTRY_WORK}/${gk_dest}/${GROVEKEEP_APP_ID}.desktop")
configure_file("${GROVEKEEP_ENTRY_TEMPLATE}" "${gk_entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${GROVEKEEP_APPLICATIONS_DIR}" TYPE FILE
     FILES "${gk_entry}")
