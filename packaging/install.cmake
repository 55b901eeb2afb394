# Where `cmake --install` and the Debian package put things.
#
# The plug-in goes where Linux hosts look for VST 2.4 plug-ins: for a prefix
# inside the installing user's home (a user install, e.g. ~/.local) that is
# ~/.vst; for any other prefix (all users) <prefix>/lib/vst. The choice is made
# when installing, so `cmake --install build --prefix ~/.local` takes it too.
# BRANNOWICK_VST_DIR, when set, is used instead.
# The converter goes to <prefix>/bin.
set(BRANNOWICK_VST_DIR "" CACHE PATH "Folder for the plug-in library (default: ~/.vst for a prefix in the home folder, else <prefix>/lib/vst)")

install(CODE "set(BRANNOWICK_PLUGIN_FILE \"$<TARGET_FILE:BrannowickFree>\")
set(BRANNOWICK_VST_DIR \"${BRANNOWICK_VST_DIR}\")")
install(CODE [[
  set(home "$ENV{HOME}")
  if(BRANNOWICK_VST_DIR)
    set(vst_dir "${BRANNOWICK_VST_DIR}")
  elseif(home AND NOT home STREQUAL "/" AND NOT DEFINED ENV{DESTDIR} AND CMAKE_INSTALL_PREFIX MATCHES "^${home}/")
    set(vst_dir "${home}/.vst")
  else()
    set(vst_dir "${CMAKE_INSTALL_PREFIX}/lib/vst")
  endif()
  file(INSTALL DESTINATION "${vst_dir}" TYPE SHARED_LIBRARY FILES "${BRANNOWICK_PLUGIN_FILE}")
]])
install(TARGETS brannowick-convert RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/examples/snare-groove.wav DESTINATION share/brannowick/examples)

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brannowick-free)
set(CPACK_PACKAGE_VENDOR Quarrybell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum trigger to MIDI VST 2.4 plug-in and converter")
set(CPACK_PACKAGE_DESCRIPTION "Brannowick FREE turns the signal of a drum trigger (a piezo pickup or a close
microphone) into MIDI notes: head hits and side-sticks with velocities, with
self-calibration. The package holds the Linux VST 2.4 plug-in, in /usr/lib/vst
where hosts look for it, and brannowick-convert, which runs the same plug-in
over recordings and writes MIDI files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quarrybell <support@quarrybell.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The editor's labels are drawn in a face metric-compatible with Arial.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
