# Install rules and packages. Only the program is installed, with its manual
# page and licence; test programs and benchmarks never are.
#
#   cmake --install build [--prefix DIR]   the program, man page, copyright
#   cmake --build build --target package   Linux: a .deb; Windows: a .zip
#
# The package version is the project version, as is the program's own.

if(WIN32)
  # A Windows user unpacks the .zip and keeps quorvel.exe beside the
  # archives: the program, the README (with the manual it links to) and the
  # licence sit in one folder.
  install(TARGETS quorvel RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/manual.md DESTINATION docs)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  include(GNUInstallDirs)
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual page: its title, NAME and SYNOPSIS (man/quorvel.1.in, which
  # carries the project version) and the reference manual docs/manual.md,
  # turned into the page's sections by man/markdown_to_man.awk.
  execute_process(COMMAND awk -f ${PROJECT_SOURCE_DIR}/man/markdown_to_man.awk ${PROJECT_SOURCE_DIR}/docs/manual.md
                  OUTPUT_VARIABLE QUORVEL_MANUAL RESULT_VARIABLE QUORVEL_MANUAL_STATUS)
  if(NOT QUORVEL_MANUAL_STATUS EQUAL 0)
    message(FATAL_ERROR "docs/manual.md could not be turned into the manual page")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/docs/manual.md ${PROJECT_SOURCE_DIR}/man/markdown_to_man.awk)
  configure_file(${PROJECT_SOURCE_DIR}/man/quorvel.1.in ${PROJECT_BINARY_DIR}/man/quorvel.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The licence as a Debian copyright file, in the machine-readable form:
  # the notice's terms follow "License:", each line indented by one space,
  # an empty line written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUORVEL_LICENSE)
  string(REGEX MATCH "Copyright \\(c\\) ([0-9]+) ([^\n]+)" QUORVEL_COPYRIGHT_LINE "${QUORVEL_LICENSE}")
  set(QUORVEL_COPYRIGHT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" QUORVEL_TERMS "${QUORVEL_LICENSE}")
  string(STRIP "${QUORVEL_TERMS}" QUORVEL_TERMS)
  string(REPLACE "\n\n" "\n.\n" QUORVEL_TERMS "${QUORVEL_TERMS}")
  string(REPLACE "\n" "\n " QUORVEL_TERMS "${QUORVEL_TERMS}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${QUORVEL_COPYRIGHT}
License: Expat
 ${QUORVEL_TERMS}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Debian ships manual pages compressed: the package's install step (and
  # only it) compresses the page in its staging folder.
  install(CODE [[
    if(QUORVEL_PACKAGING_DEB)
      set(page "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1/quorvel.1")
      execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot compress ${page}")
      endif()
    endif()
  ]])
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintains the archive files (.viv) of EA games and their pictures")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel updates, extracts from, lists and checks the archives of EA games in
their BIGF and C0FB layouts and the DBPF packages of SimCity 4, The Sims and
Spore, and compresses files into (and decompresses them from) the stream
format the games read. It lists, exports as PNG files,
previews in one page and imports back the pictures of the shape files
(.fsh) inside, loose or in archives. Archives are rebuilt through a
temporary file that replaces the old one in one step.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_CUSTOM_INSTALL_VARIABLES "QUORVEL_PACKAGING_DEB=ON")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quorvel developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links, found by dpkg-shlibdeps (dpkg-dev)
  # when it is there.
  find_program(QUORVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QUORVEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

include(CPack)
