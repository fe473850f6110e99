# Install folders. On a multiarch system (Debian and its kin) libraries go to
# lib/<triplet> under any prefix, not only /usr: the loader and pkg-config look there
# under /usr/local too, and the packages made from this tree need that layout.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT TARVO_MULTIARCH_LIBDIR)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
  endif()
  set(TARVO_MULTIARCH_LIBDIR ON CACHE INTERNAL "libdir chosen once, so that -DCMAKE_INSTALL_LIBDIR later holds")
endif()
include(GNUInstallDirs)
