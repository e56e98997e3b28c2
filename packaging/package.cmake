# The Debian package (scripts/package): the same files as the install, under /usr, made by CPack's
# DEB generator. Its dependencies are the libraries the executable and the window module link
# (dpkg-shlibdeps finds WebKitGTK 4.1 among the module's, package_depends.cmake.in) and git;
# opencode is the person's own, found on PATH as for any other install. Its folders and files have
# the modes of packaging/CMakeLists.txt whatever the umask.
set(GROVEKEEP_PACKAGE_MAINTAINER "Grovekeep developers <developers@grovekeep.dev>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME grovekeep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Grovekeep)
# Debian's synopsis does not repeat the package's name, which stands beside it wherever it is shown.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenCode driver running the coding agent on many tasks at once")
# Lines of Debian's length; CPack indents them.
set(CPACK_PACKAGE_DESCRIPTION
    "Grovekeep runs the OpenCode coding agent on many tasks at once. Each task
gets its own git worktree and its own agent process, with a streamed chat,
a live view of the task's git changes with diff review, one-click commit,
merge, push and pull request, and a supervisor that watches the pull
request's CI checks and can send the agent to fix them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${gk_mode_755})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GROVEKEEP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)

# The window module is carried inside the executable, so dpkg-shlibdeps never sees its libraries
# in the package: cpack asks it about the executable and the module as built, at packaging time,
# in one run, which lists each library once with the highest version either needs.
configure_file(package_depends.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake.gen @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake.gen)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package_depends.cmake)

include(CPack)
