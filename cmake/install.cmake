# Installation (cmake --install) and the Debian package (cpack -G DEB in the build
# directory). Included at the end of the top-level CMakeLists.txt, once every
# target exists.
include(GNUInstallDirs)

install(TARGETS quillox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillox-sim)
  install(TARGETS quillox-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Board files for -b NAME, found from the program as ../share/quillox/boards.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/boards/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quillox/boards
        FILES_MATCHING PATTERN "*.toml")

# Debian keeps examples with the documentation: share/doc/quillox/examples.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)

# Manual pages, compressed as Debian ships them; -n leaves out the name and time
# stamp, so the same page always gives the same bytes.
if(NOT WIN32)
  set(quillox_man_pages quillox.1)
  if(TARGET quillox-sim)
    list(APPEND quillox_man_pages quillox-sim.1)
  endif()
  find_program(QUILLOX_GZIP gzip)
  set(quillox_man_files)
  foreach(page IN LISTS quillox_man_pages)
    if(QUILLOX_GZIP)
      set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${QUILLOX_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/${page} > ${compressed}
        DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
      list(APPEND quillox_man_files ${compressed})
    else()
      list(APPEND quillox_man_files ${PROJECT_SOURCE_DIR}/doc/${page})
    endif()
  endforeach()
  add_custom_target(quillox_man_pages ALL DEPENDS ${quillox_man_files})
  install(FILES ${quillox_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence and the Debian changelog beside the documentation (copyright in
# the machine-readable form Debian reads), and bash completion where
# bash-completion looks for it.
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillox.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillox)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- the Debian package ---------------------------------------------------------
set(QUILLOX_PACKAGE_MAINTAINER "quillox maintainers <maintainers@users.noreply.c-seed-746d8d35.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME quillox)
set(CPACK_PACKAGE_VENDOR quillox)
set(CPACK_PACKAGE_CONTACT ${QUILLOX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "JTAG debugger and flash programmer for ARM7TDMI boards on a Wiggler adapter")
# Wrapped by hand: each line becomes one line of the control file's description.
set(CPACK_PACKAGE_DESCRIPTION [=[
quillox drives the JTAG port of an ARM7TDMI board through a passive
Wiggler-type parallel-port adapter, or through a remote_bitbang server. It
halts and resumes the core, reads the ID code, reads and writes memory and
registers, pulses reset, programs flash through an on-target agent or through
the chip's flash scan chains, and runs all of it from batch files.

quillox-sim is a simulated board that speaks OpenOCD's remote_bitbang
protocol, so the tool can be tried and tested without hardware.]=])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLOX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
                 @ONLY)
  if(QUILLOX_GZIP)
    set(quillox_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
    add_custom_command(OUTPUT ${quillox_changelog}
      COMMAND ${QUILLOX_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${quillox_changelog}
      DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
      COMMENT "Compressing the Debian changelog"
      VERBATIM)
    add_custom_target(quillox_changelog ALL DEPENDS ${quillox_changelog})
    install(FILES ${quillox_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quillox_<version>-<release>_<arch>.deb
# Depends: from the libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS openocd)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)

# --- checks of the installed result --------------------------------------------------
if(QUILLOX_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(QUILLOX_GROFF groff)
  find_program(QUILLOX_LEXGROG lexgrog)
  if(QUILLOX_GROFF AND QUILLOX_LEXGROG)
    list(TRANSFORM quillox_man_pages PREPEND ${PROJECT_SOURCE_DIR}/doc/ OUTPUT_VARIABLE pages)
    add_test(NAME man_pages_lint COMMAND ${PROJECT_SOURCE_DIR}/tests/package/man_pages_lint.sh ${pages})
  else()
    message(STATUS "groff or lexgrog not found: the manual page check is skipped")
  endif()
  find_program(QUILLOX_DPKG_DEB dpkg-deb)
  if(QUILLOX_DPKG_DEB AND TARGET quillox-sim)
    # Builds the package with cpack, unpacks it and runs the demo with the unpacked programs.
    add_test(NAME package_unpacked_demo
             COMMAND ${PROJECT_SOURCE_DIR}/tests/package/unpacked_demo.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
    set_tests_properties(package_unpacked_demo PROPERTIES TIMEOUT 600)
  else()
    message(STATUS "dpkg-deb not found: the Debian package test is skipped")
  endif()
endif()
