# What `cmake --install` and the Debian package carry: the two commands,
# their manual pages and bash completions, the report's schema, the
# copyright file and changelog; nothing of the libraries, tests or
# benchmarks.
include(GNUInstallDirs)

install(TARGETS certcheck certcheck-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/certcheck.1 doc/certcheck-report.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's script on demand from this directory,
# by the command's name.
foreach(command certcheck certcheck-report)
  install(FILES completion/${command}.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${command})
endforeach()
# Scripts that read the JSON report validate it against this.
install(FILES doc/report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/certcheck)
# Debian's policy asks every package for its copyright file and changelog.
install(FILES doc/debian/copyright doc/debian/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME certcheck)
set(CPACK_PACKAGE_VENDOR "certcheck maintainers")
set(CPACK_PACKAGE_CONTACT "certcheck maintainers <maintainers@certcheck.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline check of a TLS server's certificate material")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "certcheck checks a TLS server's CA certificate, certificate bundle,\n"
  "private key and host name before they are deployed: the files load,\n"
  "the certificates are not about to expire, the server certificate fits\n"
  "the host name, the key belongs to it, and it chains through the bundle\n"
  "to that CA. It answers with one code on standard output and the same\n"
  "verdict as its exit status, for scripts and provisioning pipelines.\n"
  "certcheck-report runs every check on the same material and reports\n"
  "each one, as JSON for programs or as a summary for people.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the binary's needs: libc and the libcrypto package of
# the distribution it is built on (libssl3 on Debian 12, libssl3t64 after),
# each with the version floor of the symbols actually used.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions are loaded by bash-completion; without it they lie unused.
# The web profile reads the public suffix list that publicsuffix installs;
# without it the rules that need the list are skipped, and a warning says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, publicsuffix")
# Debian ships manual pages compressed; an installed tree keeps it plain.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-manual.cmake)
include(CPack)
