# Installing and packaging Rostavel.
#
# `cmake --install` puts both programs, the provisioning command, the
# reference schemas and the manual pages under the prefix (/opt/rostavel by
# default); console/ and platform/servicectl/ add the desktop entry, its icon,
# the service program's message box and the polkit rule. `cpack -G DEB` in
# the build folder makes two Debian packages of the same tree:
#
#   rostavel          the service, rostavel-provision-key, the schemas, the
#                     settings folder, the polkit rule, RostavelService(8),
#                     the documents; maintainer scripts from packaging/debian.
#                     It depends on nothing that draws, so a server gets no
#                     X, GL or font libraries with it.
#   rostavel-console  the window, its message-box program, RostavelConsole(1)
#                     and the desktop entry; it depends on rostavel of the same
#                     version and on Qt Widgets.
#
# An install rule belongs to rostavel unless it says COMPONENT console (see
# CMAKE_INSTALL_DEFAULT_COMPONENT_NAME in CMakeLists.txt).
#
# Permissions. The service is started from its folder, so that folder and
# everything the service executes stay root-owned and writable by root
# alone: a folder that operators could write would let them rename the
# executable away and put their own program in its place. Under the system
# manager the service runs as its own system user (ROSTAVEL_SERVICE_USER,
# see cmake/Identity.cmake), which may read paths.ini through the operators'
# group but sees the programs' folder read-only. The
# operators' window must still write paths.ini, which it replaces atomically
# (a temporary file in the same folder, renamed over the old one), so it
# needs write access to the folder that holds the file, not only to the
# file. paths.ini beside the programs is therefore a symbolic link to
# settings/paths.ini; the writer follows the link and replaces the file in
# settings/, the one folder operators may write:
#
#   <prefix>/                 root:root     0755  programs, schema, share
#   <prefix>/paths.ini        symbolic link -> settings/paths.ini
#   <prefix>/settings/        root:rostavel 2770  (set-group-ID: new files
#                                                  keep the group)
#   <prefix>/settings/paths.ini  root:rostavel 0660
#
#   <prefix>/ExcMagic.Log     symbolic link -> /var/log/rostavel/ExcMagic.Log
#   /var/log/rostavel/        rostavel-svc  the unit's LogsDirectory, made by
#                                           the system manager at start
#
# settings/ is closed to other users because paths.ini may carry the
# fallback database settings, password included. It has no sticky bit: the
# window's rename must be able to replace a paths.ini that another operator
# wrote last. The crash log "beside the executable" is a link into the
# service's log folder, the one place its user may write.


# Manual pages go where man looks: under /opt the prefix's own share/man is
# not on man's default path, so, as for the desktop entry, they go to the
# XDG data folder's man/ (/usr/local/share/man by default); under any other
# prefix to <prefix>/share/man.
if(CMAKE_INSTALL_PREFIX MATCHES "^/opt(/|$)")
  set(_rostavel_man_default ${ROSTAVEL_XDG_DATA_DIR}/man)
else()
  set(_rostavel_man_default share/man)
endif()
set(ROSTAVEL_MAN_DIR ${_rostavel_man_default} CACHE PATH
  "Folder that receives the manual pages (man1/, man8/)")

install(FILES packaging/man/RostavelConsole.1 DESTINATION ${ROSTAVEL_MAN_DIR}/man1
  COMPONENT console)
install(FILES packaging/man/RostavelService.8 DESTINATION ${ROSTAVEL_MAN_DIR}/man8)

# The package's Maintainer field (ROSTAVEL_PACKAGE_MAINTAINER) is set in
# cmake/Identity.cmake, before the package test reads it.

# The documentation folders, one per package as Debian wants them: copyright
# and the changelog (gzipped in the package, as Debian keeps it) in both; the
# README and the example clean-up rule for old done files and reports with
# the service. Each package's lintian overrides give their reasons.
set(ROSTAVEL_DOC_DIR ${ROSTAVEL_XDG_DATA_DIR}/doc/rostavel)
configure_file(packaging/debian/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
install(FILES packaging/debian/copyright README.md
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  DESTINATION ${ROSTAVEL_DOC_DIR})
install(FILES packaging/examples/rostavel-cleanup.conf DESTINATION ${ROSTAVEL_DOC_DIR}/examples)
install(FILES packaging/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  DESTINATION ${ROSTAVEL_XDG_DATA_DIR}/doc/rostavel-console COMPONENT console)
install(FILES packaging/debian/rostavel.lintian-overrides
  DESTINATION ${ROSTAVEL_XDG_DATA_DIR}/lintian/overrides RENAME rostavel)
install(FILES packaging/debian/rostavel-console.lintian-overrides
  DESTINATION ${ROSTAVEL_XDG_DATA_DIR}/lintian/overrides RENAME rostavel-console
  COMPONENT console)

# Reference table definitions, for the administrator who creates the
# database; the programs never read them.
install(DIRECTORY schema/ DESTINATION schema
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES_MATCHING PATTERN "*.sql")

# The settings folder and the link to it. Under DESTDIR (a staged install,
# as CPack makes) only the tree is made: owners, the group and the file
# itself are the package's maintainer scripts' job. A direct install as root
# also creates the group when it is missing and an empty paths.ini, and
# never touches an existing paths.ini.
configure_file(packaging/InstallSettingsFolder.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/InstallSettingsFolder.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/packaging/InstallSettingsFolder.cmake)

# --- the Debian packages -------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rostavel)
set(CPACK_PACKAGE_VENDOR "Rostavel")
set(CPACK_PACKAGE_CONTACT "${ROSTAVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROSTAVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both come from one source, whose changelog both carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE rostavel)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service console)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME rostavel)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME rostavel-console)
set(CPACK_DEBIAN_SERVICE_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_CONSOLE_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
  "employee import service\n\
Keeps the employee table of a SQL database in step with the comma-separated\n\
files an HR system drops into a folder. RostavelService imports them under\n\
systemd. The operators' window is in the package rostavel-console.")
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
  "operators' window of the employee import service\n\
RostavelConsole sets the import folder of the Rostavel service and starts and\n\
stops it. It also shows the messages of RostavelService /install on a\n\
desktop.")
# Libraries the programs link come from dpkg-shlibdeps (Qt 6, libsystemd,
# unixODBC); what they load at run time is named here: Qt's SQL drivers,
# the ODBC driver manager's configuration, and groupadd for the
# maintainer scripts. The database drivers depend on the installation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS
  "libqt6sql6-odbc, libqt6sql6-sqlite, unixodbc-common, passwd")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "tdsodbc, odbc-postgresql, unixodbc, polkitd, man-db")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "rostavel-console")
# The window needs the service's package of its own build (paths.ini, the
# group, the polkit rule); it takes over the files that the single package
# of 2.0.2 and earlier held, so that an upgrade to the pair works.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "rostavel (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_BREAKS "rostavel (<< 2.1.0)")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_REPLACES "rostavel (<< 2.1.0)")

set(ROSTAVEL_PACKAGE_SCRIPTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian)
foreach(script postinst prerm postrm)
  configure_file(packaging/debian/${script}.in ${ROSTAVEL_PACKAGE_SCRIPTS_DIR}/${script}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  ${ROSTAVEL_PACKAGE_SCRIPTS_DIR}/postinst
  ${ROSTAVEL_PACKAGE_SCRIPTS_DIR}/prerm
  ${ROSTAVEL_PACKAGE_SCRIPTS_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# A package is installed by dpkg, never into /usr/local: the files that a
# direct install puts there (desktop entry, icon, manual pages) move to
# /usr/share, and the polkit rule to polkit's own folder, in the staged
# trees before they are packed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/StagePackageTree.cmake)

include(CPack)
