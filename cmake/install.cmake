# Install layout and packages.
#
# Linux (a .deb through CPack): the programs in bin, the shipped profiles and
# template in share/pixmerel (the programs find them there, relative to
# themselves), the desktop entry, AppStream metainfo and hicolor icons.
# Windows (an installer through CPack with NSIS or WiX): everything in one
# program folder, as the programs expect it there; windeployqt adds Qt.
include(GNUInstallDirs)

set(PIXMEREL_APP_ID "ru.velantrix.Pixmerel")

install(TARGETS pixmerel pixmerel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32)
  set(PIXMEREL_SHIPPED_DATA_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(PIXMEREL_SHIPPED_DATA_DIR ${CMAKE_INSTALL_DATADIR}/pixmerel)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/profiles DESTINATION ${PIXMEREL_SHIPPED_DATA_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/template.json DESTINATION ${PIXMEREL_SHIPPED_DATA_DIR})

if(UNIX AND NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${PIXMEREL_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/linux/${PIXMEREL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/pixmerel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PIXMEREL_APP_ID}.png)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/pixmerel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${PIXMEREL_APP_ID}.svg)
endif()

if(WIN32)
  # Qt's libraries and plugins beside the programs (windeployqt from the Qt used
  # for the build); the vcpkg libraries are copied by vcpkg's applocal step.
  find_program(PIXMEREL_WINDEPLOYQT windeployqt HINTS "${Qt6_DIR}/../../../bin" "${Qt6_DIR}/../../../tools/Qt6/bin")
  if(PIXMEREL_WINDEPLOYQT)
    install(CODE "
      execute_process(COMMAND \"${PIXMEREL_WINDEPLOYQT}\" --release --no-translations --no-system-d3d-compiler
                              --dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                              \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pixmerel.exe\"
                      COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)
endif()

set(CPACK_PACKAGE_NAME "pixmerel")
set(CPACK_PACKAGE_VENDOR "Velantrix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velantrix Sorter: control sheets, order billing and photo sorting")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Velantrix Sorter")
set(CPACK_PACKAGE_EXECUTABLES "pixmerel" "Velantrix Sorter")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Velantrix <support@velantrix.invalid>")

# Debian: the libraries' packages from dpkg-shlibdeps, plus what the programs
# load at run time without linking it (Qt's platform and image plugins, the
# report font).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Prints A4 control sheets for school and kindergarten photos, reads the filled\nsheets back from scans, prices the orders, sorts the ordered photos into\nfolders for the print lab and writes a PDF report with a statement per order.")

# Windows installers: NSIS (makensis on PATH) or WiX 3 (candle/light on PATH).
set(CPACK_NSIS_DISPLAY_NAME "Velantrix Sorter")
set(CPACK_NSIS_PACKAGE_NAME "Velantrix Sorter")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\pixmerel.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Velantrix Sorter.lnk' '$INSTDIR\\\\bin\\\\pixmerel.exe'")
set(CPACK_WIX_UPGRADE_GUID "6A3B2E0C-7D41-4B7E-9C55-2F0E8A1D4C3B")
set(CPACK_WIX_PRODUCT_ICON "${CMAKE_SOURCE_DIR}/resources/icons/pixmerel-256.png")

if(WIN32)
  set(CPACK_GENERATOR "NSIS;WIX")
else()
  set(CPACK_GENERATOR "DEB")
endif()
include(CPack)
