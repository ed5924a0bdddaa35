# What a system install adds beside the plug-ins and programs (desktop entry, icons, man page, licence), and the
# Debian package built from the same install: `cpack` in a release build folder writes korvi_<version>_<arch>.deb.

set(korvi_packaging "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${korvi_packaging}")

# The copyright file carries the AGPL's whole text, which Debian 12 does not keep among its common licences.
file(READ "${CMAKE_SOURCE_DIR}/LICENSE" korvi_licence)
string(REGEX REPLACE "\n\n" "\n.\n" korvi_licence "${korvi_licence}")
string(REGEX REPLACE "\n\n" "\n.\n" korvi_licence "${korvi_licence}")
string(REGEX REPLACE "\n$" "" korvi_licence "${korvi_licence}")
string(REGEX REPLACE "\n" "\n " korvi_licence "${korvi_licence}")
set(AGPL_TEXT " ${korvi_licence}")
configure_file(packaging/copyright.in "${korvi_packaging}/copyright" @ONLY)

# Man pages and changelogs go compressed, without time stamps, so that a package is the same from build to build.
foreach(page korvi-render.1 korvi-jack.1 Korvi.1 changelog)
    add_custom_command(OUTPUT "${korvi_packaging}/${page}.gz"
                       COMMAND gzip -9n -c "${CMAKE_SOURCE_DIR}/packaging/${page}" > "${korvi_packaging}/${page}.gz"
                       DEPENDS "${CMAKE_SOURCE_DIR}/packaging/${page}")
endforeach()
add_custom_target(korvi_packaging_files ALL
                  DEPENDS "${korvi_packaging}/korvi-render.1.gz" "${korvi_packaging}/korvi-jack.1.gz"
                          "${korvi_packaging}/Korvi.1.gz"
                          "${korvi_packaging}/changelog.gz")

install(FILES packaging/korvi.desktop DESTINATION share/applications)
install(FILES packaging/korvi.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES packaging/korvi.png DESTINATION share/icons/hicolor/256x256/apps)
install(FILES "${korvi_packaging}/korvi-render.1.gz" "${korvi_packaging}/korvi-jack.1.gz" "${korvi_packaging}/Korvi.1.gz"
        DESTINATION share/man/man1)
install(FILES "${korvi_packaging}/copyright" DESTINATION share/doc/korvi)
# Korvi is its own upstream: a native package, whose changelog is changelog.gz.
install(FILES "${korvi_packaging}/changelog.gz" DESTINATION share/doc/korvi)

# The bundles' libraries are installed as folders, which `install --strip` does not reach by itself.
foreach(bundle_dir IN ITEMS "${KORVI_VST3_INSTALL_DIR}/Korvi.vst3" "${KORVI_LV2_INSTALL_DIR}/Korvi.lv2"
                            "${KORVI_LV2_INSTALL_DIR}/Korvi-controls.lv2")
    if(NOT IS_ABSOLUTE "${bundle_dir}")
        set(bundle_dir "\${CMAKE_INSTALL_PREFIX}/${bundle_dir}")
    endif()
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB_RECURSE libraries \"\$ENV{DESTDIR}${bundle_dir}/*.so\")
            foreach(library IN LISTS libraries)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${library}\")
            endforeach()
        endif()")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvi)
set(CPACK_PACKAGE_VENDOR Pendlewicke)
set(CPACK_PACKAGE_CONTACT "Pendlewicke <korvi@pendlewicke.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loudness maximiser: VST3 and LV2 plug-in, standalone and batch renderer")
# The synopsis comes from the summary; these are the description's further lines, which CPack indents.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvi makes programme material louder while holding its true peaks under
-0.1 dBFS, with a single Gain control before a fixed chain: an adaptive low
cut, a perceptual peak shaver, a look-ahead limiter and a true-peak guard.
.
This package contains the VST3 plug-in, two LV2 plug-ins (one with the
editor, one driven by control ports alone, in stereo and mono), the
standalone application, korvi-render, which runs audio files through the
same chain from the command line, optionally to a loudness target, and
korvi-jack, which runs the chain as a JACK client without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build names its architecture (cmake/toolchains); otherwise dpkg's own is this machine's.
if(KORVI_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${KORVI_DEBIAN_ARCHITECTURE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
include(CPack)
