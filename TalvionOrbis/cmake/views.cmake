# Views: the widgets of the interface (Qt Widgets) and the QR codes they show (libqrencode).
find_package(Qt6 REQUIRED COMPONENTS Gui Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
target_link_libraries(TalvionOrbisCore PUBLIC Qt6::Widgets PRIVATE PkgConfig::QRENCODE)
