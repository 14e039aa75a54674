# The Debian package of the program (cpack -G DEB, or `make package` for the Release
# build): the executable, its desktop entry and the hicolor icons of config/icons.
# Included by the top-level CMakeLists.txt after the program's target exists.

set(ZARVO_PRODUCT_NAME "MCP Zarvo")
set(ZARVO_PACKAGE_DESCRIPTION "MCP Zarvo — inspect and exercise MCP servers")
set(ZARVO_EXECUTABLE_NAME "MCP-Zarvo")
# The desktop entry and the icons are named after the application identifier, which is
# the application id GTK gives the window: Wayland desktops match the two by it.
set(ZARVO_IDENTIFIER "vir.erarurud.eza")
set(ZARVO_PACKAGE_MAINTAINER "MCP Zarvo <support@mcpzarvo.app>" CACHE STRING
  "Maintainer field of the Debian package")

get_target_property(zarvo_output_name mcp_zarvo OUTPUT_NAME)
if(NOT zarvo_output_name STREQUAL ZARVO_EXECUTABLE_NAME)
  message(FATAL_ERROR "the program is built as ${zarvo_output_name}, the package installs ${ZARVO_EXECUTABLE_NAME}")
endif()

# Packaging takes what the tree has built (`make package` builds the Release tree first)
# rather than building every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS mcp_zarvo RUNTIME DESTINATION bin)

set(zarvo_desktop_entry ${CMAKE_BINARY_DIR}/package/${ZARVO_IDENTIFIER}.desktop)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vir.erarurud.eza.desktop.in ${zarvo_desktop_entry} @ONLY)
install(FILES ${zarvo_desktop_entry} DESTINATION share/applications)

# 128x128@2x.png is the 128-pixel icon for doubled screens: hicolor's scaled directory.
foreach(icon "32x32" "128x128" "128x128@2")
  set(file ${icon})
  if(icon MATCHES "@2$")
    set(file "${icon}x")
  endif()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${file}.png
          DESTINATION share/icons/hicolor/${icon}/apps
          RENAME ${ZARVO_IDENTIFIER}.png)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "mcp-zarvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${ZARVO_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ZARVO_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${ZARVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZARVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
# The synopsis line is the summary above; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop application for people who build or use Model Context Protocol servers:
it keeps a list of MCP servers, connects to them, shows and runs their tools,
resources and prompts, and runs a local aggregating MCP proxy that records every
exchange.")
# The libraries the program links (GTK, WebKitGTK, libsecret, ...) become the package's
# dependencies, read from the executable by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Release build's symbols stay: crash reports name frames from them.
set(CPACK_STRIP_FILES OFF)
include(CPack)
