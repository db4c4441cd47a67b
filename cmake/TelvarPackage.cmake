# What an installation holds besides the executables (menu entry, icon, metainfo, manual, man
# pages, the installation-wide settings), and the Debian package CPack makes of it
# (scripts/package.sh). CPack rather than Debian's own tooling: it packs the build tree already
# made, so the package and its test need no second build, and dpkg-shlibdeps still computes the
# dependencies from the binaries.
set(telvar_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(telvar_pkg_out ${PROJECT_BINARY_DIR}/packaging)
set(TELVAR_DEB_RELEASE 1)
set(TELVAR_VERSION ${PROJECT_VERSION})
set(TELVAR_DEB_VERSION ${PROJECT_VERSION}-${TELVAR_DEB_RELEASE})
set(telvar_docdir ${CMAKE_INSTALL_DATADIR}/doc/telvarsign)

# The installation-wide settings: the program reads /etc/telvarsign when its own folder has none.
install(FILES ${PROJECT_SOURCE_DIR}/resources/telvarsign-deployment.ini DESTINATION /etc/telvarsign)

# Desktop integration: "Apri con TelvarSign" for the types it signs, the icon in the theme.
install(FILES ${telvar_pkg}/it.telvarsign.TelvarSign.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${telvar_pkg}/it.telvarsign.TelvarSign.metainfo.xml ${telvar_pkg_out}/it.telvarsign.TelvarSign.metainfo.xml
               @ONLY)
install(FILES ${telvar_pkg_out}/it.telvarsign.TelvarSign.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/telvarsign.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages and the Debian changelog, compressed without a time stamp (reproducible, as Debian wants).
set(telvar_gzipped)
foreach(page telvarsign.1 telvarsign-cli.1 telvarsign-cli-full.1 changelog.Debian)
  configure_file(${telvar_pkg}/${page} ${telvar_pkg_out}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${telvar_pkg_out}/${page}.gz
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" gzip ${telvar_pkg_out}/${page} ${telvar_pkg_out}/${page}.gz
    DEPENDS ${telvar_pkg_out}/${page}
    VERBATIM)
  list(APPEND telvar_gzipped ${telvar_pkg_out}/${page}.gz)
endforeach()
add_custom_target(telvarsign_package_docs ALL DEPENDS ${telvar_gzipped})
install(FILES ${telvar_pkg_out}/telvarsign.1.gz ${telvar_pkg_out}/telvarsign-cli.1.gz
              ${telvar_pkg_out}/telvarsign-cli-full.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${telvar_pkg}/copyright ${telvar_pkg_out}/changelog.Debian.gz DESTINATION ${telvar_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvarsign)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ombrix S.r.l.")
set(CPACK_PACKAGE_CONTACT "Ombrix S.r.l. <assistenza@telvarsign.it>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TELVAR_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.telvarsign.it/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the PC/SC client (dlopen), Qt's X11 and
# SVG plugins (the window and its icon), the stamp's font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpcsclite1, qt6-qpa-plugins, libqt6svg6, fonts-dejavu-core")
# The smart-card service and the common cards' driver; Qt's own dialogs in Italian; the desktop
# keyring for the archive token.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd, opensc-pkcs11, qt6-translations-l10n, libsecret-1-0")
# Independent verifiers of the signed files.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "poppler-utils, xmlsec1, openssl")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qualified electronic signatures for documents
TelvarSign signs documents with a qualified electronic signature, with an
Italian user interface: up to 100 files in one batch as PAdES (a signed PDF
with a visible stamp), CAdES (.p7m), XAdES, JAdES or ASiC, with a signature
smart card through its PKCS#11 driver, the remote signature service or its
automatic variant.

The package holds the desktop program and telvarsign-cli, which signs with
the same engine from scripts.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${telvar_pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
