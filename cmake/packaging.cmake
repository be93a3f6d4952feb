# The Debian package (cpack -G DEB in a Linux build folder): the program in /usr/bin, the manual
# page, the README, licence and changelog under /usr/share/doc/forgeloom, the two systemd units
# (installed, never enabled), the units' environment file under /etc/forgeloom as a conffile and
# the Prometheus rules under /usr/share/forgeloom/prometheus.
# The postinst creates the unprivileged system user the units run as. Nothing here applies to
# the Windows build, whose zip is packed in the top CMakeLists.txt.
if(WIN32)
  return()
endif()

set(FORGELOOM_PACKAGE_RELEASE 1)
set(FORGELOOM_DEB_VERSION ${PROJECT_VERSION}-${FORGELOOM_PACKAGE_RELEASE})
set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PACKAGING_OUT})

# Debian reads the licence at /usr/share/doc/<package>/copyright: the LICENSE file behind a
# short header, remade whenever LICENSE changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE FORGELOOM_LICENSE_TEXT)
file(WRITE ${PACKAGING_OUT}/copyright
  "forgeloom: a provider client for the velmora work market.\n\n"
  "Copyright: 2026 the forgeloom authors\nLicense: MIT\n\n${FORGELOOM_LICENSE_TEXT}")
configure_file(${PACKAGING_DIR}/changelog.Debian.in ${PACKAGING_OUT}/changelog.Debian @ONLY)

# Manual page and changelog compressed as Debian wants them: gzip -9, without name or time
# stamp, so the same input gives the same bytes.
set(PACKAGING_GZIPPED)
foreach(pair "forgeloom.1|${PACKAGING_DIR}/forgeloom.1" "changelog.Debian|${PACKAGING_OUT}/changelog.Debian")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 input)
  add_custom_command(OUTPUT ${PACKAGING_OUT}/${name}.gz
    COMMAND gzip -9n -c ${input} > ${PACKAGING_OUT}/${name}.gz
    DEPENDS ${input}
    COMMENT "Compressing ${name}")
  list(APPEND PACKAGING_GZIPPED ${PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(forgeloom_packaging_files ALL DEPENDS ${PACKAGING_GZIPPED})

# cpack packs what is built and builds nothing itself: scripts/package builds the program and
# the packaging files first, without the tests and benchmarks that "all" would take.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
install(TARGETS forgeloom RUNTIME DESTINATION bin)
install(FILES ${PACKAGING_OUT}/forgeloom.1.gz DESTINATION share/man/man1)
install(FILES README.md ${PACKAGING_OUT}/copyright ${PACKAGING_OUT}/changelog.Debian.gz
  DESTINATION share/doc/forgeloom)
install(FILES ${PACKAGING_DIR}/forgeloom.service ${PACKAGING_DIR}/forgeloom-serve.service
  DESTINATION lib/systemd/system)
install(FILES ${PACKAGING_DIR}/forgeloom.env DESTINATION /etc/forgeloom)
install(FILES ${PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME forgeloom)
# The rules for a fleet watched by Prometheus (see the README's "Run a fleet").
install(FILES ${PACKAGING_DIR}/prometheus/forgeloom-rules.yml DESTINATION share/forgeloom/prometheus)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME forgeloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "forgeloom maintainers <maintainers@forgeloom.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "provider client for the velmora work market")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "forgeloom runs next to the chain's command-line program velmorad: it polls\n"
  "the chain's work orders, commits with a stake to open zero-knowledge-proof\n"
  "orders, submits a result digest for each and records an energy estimate\n"
  "once the chain settles the order. It runs headless (forgeloom run) or with\n"
  "a local web dashboard (forgeloom serve). The package carries systemd units\n"
  "for both, installed disabled.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FORGELOOM_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program is linked statically: no shared library to depend on. adduser makes the user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PACKAGING_DIR}/conffiles ${PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)
include(CPack)

if(FORGELOOM_TESTS)
  # The manual page's flags and defaults against the program's own help listing.
  add_test(NAME ManualPageFlags
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/manual_flags_test.sh $<TARGET_FILE:forgeloom>
            ${PACKAGING_DIR}/forgeloom.1)
endif()
