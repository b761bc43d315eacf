# The Debian package: `cpack -G DEB` in the build directory makes
# vorlix-ssb_<version>_amd64.deb of everything `cmake --install` installs,
# with the dependencies that dpkg-shlibdeps finds in the programs (cpack
# needs dpkg-dev and file for that).
include(GNUInstallDirs)

set(VORLIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vorlix-ssb)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${VORLIX_DOC_DIR})

# Debian wants the package's changelog compressed without a time stamp, so
# that the same sources give the same package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(vorlix_debian_changelog ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz DESTINATION ${VORLIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlix-ssb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vorlix SSB developers")
set(CPACK_PACKAGE_CONTACT "Vorlix SSB developers <vorlix-ssb@lists.vorlix.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-sideband receiver back end for a sound card")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Vorlix SSB turns a PC sound card into the signal-processing back end of a
single-sideband receiver. A quadrature (I/Q) front end feeds complex
baseband into the stereo input, left channel real, right channel
imaginary, at 48000 frames per second. The window shows the spectrum,
tunes a lower- or upper-sideband channel anywhere in the band and plays
it, with dial frequencies read from the radio through hamlib.

vorlix-demod demodulates a recording of the band offline with the same
chain, bit for bit; vorlix-band writes synthetic bands to try it out.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# hamlib's rigctld, which --rig 2 talks to, comes with its utilities.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libhamlib-utils)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package creates get the usual mode whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
