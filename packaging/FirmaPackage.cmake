# The Debian package: cpack -G DEB in the build directory makes firma_<version>_<arch>.deb of
# what `cmake --install` installs, under /usr. The version is the project's; the libraries it
# needs are found by dpkg-shlibdeps from the programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME firma)
set(CPACK_PACKAGE_VENDOR "Firma")
set(CPACK_PACKAGE_CONTACT "${FIRMA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FIRMA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser and editor for a firm's goods and stock")
# The synopsis above is the first line; these lines follow it, as they stand (at most 80
# characters each; an empty line is a paragraph break).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Firma shows a firm's goods table above its stock table, linked master to
detail: the stock grid follows the current product. Both grids edit in place,
with record locks, so that several clerks can share the tables.

Firma runs on its own database engine, which has two drivers: table files,
each table one SQLite file that the sqlite3 shell can read, and tables kept
by a PostgreSQL server, for a firm that shares them between many users and
sites.

firma-admin makes aliases, tables, indexes, passwords and demo data, imports
and exports CSV files, and copies tables between a directory and a server.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries: the one font the stored layout is measured in.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
