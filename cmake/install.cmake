# The installed tree: the program, its desktop launcher and its icon, so an installed
# program shows in the desktop's menus (prefix /usr/local or ~/.local). Release archives
# are this tree plus the marker that lets it update itself (scripts/package-release.sh).
include(GNUInstallDirs)
install(TARGETS kestil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kestil.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kestil.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
