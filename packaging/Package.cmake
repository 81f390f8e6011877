# SPDX-License-Identifier: MIT
# The Debian package, made by CPack: `make deb`, or `cpack -G DEB` in the
# build directory. The libraries it needs are found by dpkg-shlibdeps; the
# font the display is laid out for is found through fontconfig at run time,
# so it is named.

set(VELMORA_MAINTAINER "The Velmora developers <maintainers@users.noreply.c-seed-1a913e87.example>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop clock that sends the time to the ZLV bus")
set(CPACK_PACKAGE_DESCRIPTION
"Velmora shows the local time in a small window and, at every new second,
sends a clock telegram to the ZLV bus server over TCP. It finds the server
in its configuration file or, by default, by a broadcast probe that the
server answers, logs on after every connection, tries again once a second
while the bus is down, and shows the state of the link in its status line.

The package also holds zlvbus-monitor, which plays the bus server for one
clock and prints every telegram with how late it arrived.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
# On a Wayland desktop the clock runs natively with it, not through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "man-db, qt6-wayland")

include(CPack)
