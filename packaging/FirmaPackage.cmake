# The Debian package: cpack -G DEB in the build directory makes firma_<version>_<arch>.deb of
# what `cmake --install` installs, under /usr. The version is the project's; the libraries it
# needs are found by dpkg-shlibdeps from the programs themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME firma)
set(CPACK_PACKAGE_VENDOR "Firma")
set(CPACK_PACKAGE_CONTACT "Firma developers <firma@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browser and editor for a firm's goods and stock")
# The synopsis above is the first line; this text follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Firma shows the goods table above the stock table of one database, linked master to detail, \
both editable in place with record locks, on its own database engine that keeps each table in \
an SQLite file. firma-admin makes aliases, tables, indexes, passwords and demo data.")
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
