# The release version is written once, in ui/package.json; the program's identity takes it from
# there through a generated header, and a change of it configures the build again.
set(kestil_package_json "${PROJECT_SOURCE_DIR}/ui/package.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kestil_package_json}")
file(READ "${kestil_package_json}" kestil_package_text)
string(JSON KESTIL_VERSION GET "${kestil_package_text}" version)
if(NOT KESTIL_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+([-+][0-9A-Za-z.+-]*)?$")
  message(FATAL_ERROR "ui/package.json: not a release version: '${KESTIL_VERSION}'")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/app_version.h.in" "${PROJECT_BINARY_DIR}/generated/app_version.h" @ONLY)
