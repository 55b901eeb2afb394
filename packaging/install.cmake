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
set(BRANNOWICK_VST_DIR \"${BRANNOWICK_VST_DIR}\")
set(BRANNOWICK_STRIP \"${CMAKE_STRIP}\")")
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
  # `cmake --install --strip` and the package strip it as they strip the converter.
  if(CMAKE_INSTALL_DO_STRIP AND BRANNOWICK_STRIP)
    get_filename_component(plugin_name "${BRANNOWICK_PLUGIN_FILE}" NAME)
    execute_process(COMMAND "${BRANNOWICK_STRIP}" --strip-unneeded "$ENV{DESTDIR}${vst_dir}/${plugin_name}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
]])
# The LV2 bundle, when built, goes where LV2 hosts look: ~/.lv2 for a prefix
# inside the home folder, else <prefix>/lib/lv2 (the package: /usr/lib/lv2).
# BRANNOWICK_LV2_DIR, when set, is used instead.
if(TARGET BrannowickFreeLv2)
  set(BRANNOWICK_LV2_DIR "" CACHE PATH "Folder for the LV2 bundle (default: ~/.lv2 for a prefix in the home folder, else <prefix>/lib/lv2)")
  install(CODE "set(BRANNOWICK_LV2_BUNDLE \"${BRANNOWICK_LV2_BUNDLE}\")
set(BRANNOWICK_LV2_DIR \"${BRANNOWICK_LV2_DIR}\")
set(BRANNOWICK_STRIP \"${CMAKE_STRIP}\")")
  install(CODE [[
    set(home "$ENV{HOME}")
    if(BRANNOWICK_LV2_DIR)
      set(lv2_dir "${BRANNOWICK_LV2_DIR}")
    elseif(home AND NOT home STREQUAL "/" AND NOT DEFINED ENV{DESTDIR} AND CMAKE_INSTALL_PREFIX MATCHES "^${home}/")
      set(lv2_dir "${home}/.lv2")
    else()
      set(lv2_dir "${CMAKE_INSTALL_PREFIX}/lib/lv2")
    endif()
    file(GLOB lv2_turtle "${BRANNOWICK_LV2_BUNDLE}/*.ttl")
    file(GLOB lv2_libraries "${BRANNOWICK_LV2_BUNDLE}/*.so")
    file(INSTALL DESTINATION "${lv2_dir}/BrannowickFree.lv2" TYPE FILE FILES ${lv2_turtle})
    file(INSTALL DESTINATION "${lv2_dir}/BrannowickFree.lv2" TYPE SHARED_LIBRARY FILES ${lv2_libraries})
    if(CMAKE_INSTALL_DO_STRIP AND BRANNOWICK_STRIP)
      foreach(library ${lv2_libraries})
        get_filename_component(name "${library}" NAME)
        execute_process(COMMAND "${BRANNOWICK_STRIP}" --strip-unneeded "$ENV{DESTDIR}${lv2_dir}/BrannowickFree.lv2/${name}"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()
  ]])
endif()
install(TARGETS brannowick-convert RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/examples/snare-groove.wav DESTINATION share/brannowick/examples)

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

# The package's documents: the copyright, the changelog and the converter's
# manual page, made from its own --help and --version by help2man so that it
# lists the options the program takes. Compressed as Debian wants them: gzip
# at its highest level, with no name or time stamp inside.
set(doc_dir share/doc/brannowick-free)
find_program(GZIP_PROGRAM gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
set(package_documents ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
find_program(HELP2MAN_PROGRAM help2man)
if(HELP2MAN_PROGRAM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/brannowick-convert.1.gz
    COMMAND ${HELP2MAN_PROGRAM} --no-info --no-discard-stderr
            --name "run the Brannowick FREE drum trigger plug-in over recordings and write MIDI"
            --output ${CMAKE_BINARY_DIR}/packaging/brannowick-convert.1 $<TARGET_FILE:brannowick-convert>
    COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/packaging/brannowick-convert.1
    DEPENDS brannowick-convert
    COMMENT "Making brannowick-convert's manual page from its --help")
  list(APPEND package_documents ${CMAKE_BINARY_DIR}/packaging/brannowick-convert.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/brannowick-convert.1.gz DESTINATION share/man/man1)
else()
  message(STATUS "help2man not found: no manual page for brannowick-convert (the Debian package needs one)")
endif()
add_custom_target(package_documents ALL DEPENDS ${package_documents})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brannowick-free)
set(CPACK_PACKAGE_VENDOR Quarrybell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum trigger to MIDI VST 2.4 and LV2 plug-in and converter")
set(CPACK_PACKAGE_DESCRIPTION "Brannowick FREE turns the signal of a drum trigger (a piezo pickup or a close
microphone) into MIDI notes: head hits and side-sticks with velocities, with
self-calibration. The package holds the Linux VST 2.4 plug-in, in /usr/lib/vst,
and the LV2 bundle, in /usr/lib/lv2, where hosts look for them, and
brannowick-convert, which runs the same plug-in over recordings and writes
MIDI files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quarrybell <support@quarrybell.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The editor's labels are drawn in a face metric-compatible with Arial.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped binaries. Their symbols stay in the build folder's unstripped
# copies, which carry the same build ID (readelf -n) for a debugger to match.
# (CPack's own -dbgsym package lists build paths in its md5sums.)
set(CPACK_STRIP_FILES ON)
include(CPack)
