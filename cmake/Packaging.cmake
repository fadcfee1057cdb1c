# Release packages made by CPack: a .deb on Linux (the window, the command-line tool,
# the launcher entry and the icon) and, from the Windows build, a .zip with the two
# programs, a Japanese read-me and the licences (licences/). scripts/package.sh makes both.
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep a copy of a folder tree up to date by hand")
set(CPACK_PACKAGE_DESCRIPTION "Kestrune compares a source folder tree with a destination tree\n\
by last-write time, lists the files that are new or newer in the source\n\
and copies the ticked ones over, or deletes them from the source. The\n\
window is in Japanese; kestrune-cli does the same from a terminal.")
set(CPACK_PACKAGE_CONTACT "Kestrune developers <kestrune@users.noreply.github.com>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README-ja.txt DESTINATION .)
  # The licence of the programs and the notices owed for the libraries linked into them.
  file(GLOB kes_licences ${PROJECT_SOURCE_DIR}/packaging/windows/licences/*.txt)
  install(FILES ${kes_licences} DESTINATION licences)
else()
  include(GNUInstallDirs)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link come from dpkg-shlibdeps (Qt 6, libxlsxwriter, the C++
  # runtime); what they start or show is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "xdg-utils, fonts-ipafont-gothic | fonts-noto-cjk, qt6-qpa-plugins, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # What Debian asks of every package: the copyright file, a compressed changelog (named
  # as a native package's) and compressed manual pages.
  set(kes_doc ${CMAKE_INSTALL_DATADIR}/doc/kestrune)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${kes_doc})
  set(kes_gz "")
  foreach(file changelog kestrune.1 kestrune-cli.1)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging/${file}.gz)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/${file} > ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/${file})
    list(APPEND kes_gz ${out})
  endforeach()
  add_custom_target(kes_package_files ALL DEPENDS ${kes_gz})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${kes_doc})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/kestrune.1.gz
                ${CMAKE_CURRENT_BINARY_DIR}/packaging/kestrune-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

include(CPack)
