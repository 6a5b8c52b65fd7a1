# Install rules and the Debian package: `cmake --install` puts the game, its menu entry, its icons
# (drawn by the built game itself, `pinata --write-icon`) and its AppStream metainfo where a
# desktop looks for them; `cpack` (DEB) packs the same tree with its runtime dependencies.
include(GNUInstallDirs)

# The sizes the hicolor icon theme looks in first.
set(PINATA_ICON_SIZES 16 32 48 64 128 256)
set(icons "")
foreach(size IN LISTS PINATA_ICON_SIZES)
  set(dir ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps)
  set(png ${dir}/${PINATA_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND pinata --write-icon ${size} ${png}
    DEPENDS pinata
    COMMENT "Drawing the ${size} px icon"
    VERBATIM)
  list(APPEND icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(pinata_icons ALL DEPENDS ${icons})

# SOURCE_DATE_EPOCH, when set, keeps the package's release date reproducible.
string(TIMESTAMP PINATA_RELEASE_DATE "%Y-%m-%d" UTC)
set(PINATA_DESKTOP_FILE ${CMAKE_BINARY_DIR}/packaging/${PINATA_APP_ID}.desktop)
set(PINATA_METAINFO_FILE ${CMAKE_BINARY_DIR}/packaging/${PINATA_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/com.pinatastudio.pinataplunge.desktop.in ${PINATA_DESKTOP_FILE} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/com.pinatastudio.pinataplunge.metainfo.xml.in ${PINATA_METAINFO_FILE}
               @ONLY)

install(TARGETS pinata RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PINATA_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PINATA_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(PINATA_PACKAGE_MAINTAINER "Pinata Studio <packages@pinatastudio.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pinata-plunge)
set(CPACK_PACKAGE_VENDOR "Pinata Studio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-finger casual game: steer a pinata up a shaft full of candy")
# Debian's description lines: wrapped by hand, CPack indents them.
set(CPACK_PACKAGE_DESCRIPTION "A pinata is lowered into a deep shaft and rises back up, steered by dragging
the mouse, a finger or the keyboard. It swallows candy for coins and dodges
spiky balls; banked coins buy deeper and roomier runs. Playing needs no
network: progress is kept on this computer.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PINATA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The shared libraries come from what the binary links (dpkg-shlibdeps); the rest it opens at run
# time: the DejaVu fonts by path, xdg-open for the store page, and libcurl (web requests),
# SDL_image (PNG captures), SDL_ttf (text) and OpenAL (sound), opened at their first use or
# beside the window's start-up so that the loader does not bind them before main.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-dejavu-core, libcurl4, libsdl2-image-2.0-0, libsdl2-ttf-2.0-0, libopenal1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
