# Third-party libraries, all from Debian packages (tools/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
# Directory (OpenLDAP client), login checks (PAM).
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)
find_library(PAM_LIBRARY NAMES pam REQUIRED)
pkg_check_modules(MHD REQUIRED IMPORTED_TARGET libmicrohttpd)  # comhost serve

# Firebird 3 client (OO API in firebird/Interface.h).
find_library(FBCLIENT_LIBRARY NAMES fbclient REQUIRED)
add_library(firebird_client INTERFACE)
target_link_libraries(firebird_client INTERFACE ${FBCLIENT_LIBRARY})

if(TESSALY_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSALY_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Mail: libetpan (its pkg-config flags force a no-PIE link, so the library is found directly), GMime 3, GnuTLS.
find_library(ETPAN_LIBRARY NAMES etpan REQUIRED)
add_library(etpan_client INTERFACE)
target_link_libraries(etpan_client INTERFACE ${ETPAN_LIBRARY})
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)  # mail HTML shown in the web mail
find_package(Qt6 COMPONENTS Widgets)  # the windows of the mail collectors
# The invoice PDF: cairo, pango with its cairo backend, gdk-pixbuf for pictures.
pkg_check_modules(PDFLIBS REQUIRED IMPORTED_TARGET cairo cairo-pdf pango pangocairo gdk-pixbuf-2.0)
