# The installed tree: the program, its resources, its desktop launcher and its icon, so an installed
# program shows in the desktop's menus (prefix /usr/local or ~/.local). Release archives
# are this tree plus the marker that lets it update itself (scripts/package-release.sh).
include(GNUInstallDirs)
install(TARGETS kestil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What the program reads at run time from its resources folder (the auto-tag worker and its
# requirement lists); it looks for <prefix>/share/kestil/resources beside bin/.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/auto-tags
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestil/resources
        PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kestil.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/kestil.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# pkexec starts the fast-index helper (this program with "--ntfs-index-helper" first) as root
# under an action of its own, so the prompt says what it is for. The action names the installed
# program, so the file is made when installing (the prefix may be given only then). polkit reads
# actions from /usr/share/polkit-1/actions: under another prefix pkexec's generic action asks.
install(CODE "
  set(KESTIL_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestil\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/polkit/io.kestil.fast-index-helper.policy.in\"
                 \"${PROJECT_BINARY_DIR}/polkit/io.kestil.fast-index-helper.policy\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/polkit/io.kestil.fast-index-helper.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
