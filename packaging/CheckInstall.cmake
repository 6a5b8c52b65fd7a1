# The install test: `cmake --install` into a fresh prefix, then the menu entry and the metainfo
# pass the freedesktop validators, every icon size is a PNG of its size, and the installed game
# runs. Run with -DBUILD_DIR=<build tree> -DAPP_ID=<app id> -DSIZES=<16;32;...>.
cmake_minimum_required(VERSION 3.25)
set(prefix ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${prefix})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  message(STATUS "ok: ${ARGN}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(desktop ${prefix}/share/applications/${APP_ID}.desktop)
set(metainfo ${prefix}/share/metainfo/${APP_ID}.metainfo.xml)
foreach(f ${prefix}/bin/pinata ${desktop} ${metainfo})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
run(desktop-file-validate ${desktop})
# --no-net: the validator would otherwise try to reach the URLs it finds; --strict: infos fail too.
run(appstreamcli validate --no-net --strict --explain ${metainfo})

# The entry names the icon and the binary that are installed.
file(STRINGS ${desktop} icon_line REGEX "^Icon=")
file(STRINGS ${desktop} exec_line REGEX "^Exec=")
if(NOT icon_line STREQUAL "Icon=${APP_ID}" OR NOT exec_line STREQUAL "Exec=pinata")
  message(FATAL_ERROR "the entry names ${icon_line} and ${exec_line}, not Icon=${APP_ID} and Exec=pinata")
endif()

foreach(size IN LISTS SIZES)
  set(png ${prefix}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  if(NOT EXISTS ${png})
    message(FATAL_ERROR "no ${size} px icon: ${png}")
  endif()
  # The PNG signature, then IHDR: width and height as 4-byte big-endian numbers, 8-bit RGBA.
  file(READ ${png} head LIMIT 26 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 32 16 dims)
  string(SUBSTRING "${head}" 48 4 depth_colour)
  string(SUBSTRING "${dims}" 0 8 wh)
  string(SUBSTRING "${dims}" 8 8 hh)
  math(EXPR w "0x${wh}")
  math(EXPR h "0x${hh}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT w EQUAL size OR NOT h EQUAL size OR
     NOT depth_colour STREQUAL "0806")
    message(FATAL_ERROR "${png} is not a ${size}x${size} RGBA PNG (header ${head})")
  endif()
endforeach()
message(STATUS "icons: ${SIZES}")

run(${prefix}/bin/pinata --help)
file(REMOVE_RECURSE ${prefix})
