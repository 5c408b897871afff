# The Debian package (scripts/package): everything `cmake --install` puts under the prefix, under /usr.
# Its dependencies are the packages of the libraries the programs link, found by dpkg-shlibdeps; the
# GL drivers, which the GL library loads at run time without linking them, are recommended.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerpane)
set(CPACK_PACKAGE_VENDOR "Glimmerpane")
set(CPACK_PACKAGE_CONTACT "Glimmerpane maintainers <glimmerpane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera effects published as an NDI source")
set(CPACK_PACKAGE_DESCRIPTION
    "Glimmerpane takes live video from a camera, recolours it through a gradient map, distorts it with a "
    "frosted-glass shader and publishes it as an NDI network source. It comes with glimmerpane-receive (a "
    "live monitor window and command-line receiver), glimmerpane-devices (lists cameras) and glimmerpane-ctl "
    "(live control), a systemd user unit and bash completion.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libegl-mesa0, libgl1-mesa-dri")
# The package's own libraries, for dpkg-shlibdeps to find beside the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_STRIP_FILES ON)
include(CPack)
