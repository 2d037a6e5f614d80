# The manual page and the shell completions, made at build time from the command tables by
# vantry-docgen, and the install rules of the binary, the documentation and the completions.
include(GNUInstallDirs)

install(TARGETS vantry-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The generator runs on the build machine, so a cross build has no manual page or completions.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  file(GLOB VANTRY_DOCGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/docgen/*.cpp)
  list(FILTER VANTRY_DOCGEN_SOURCES EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(vantry_docgen STATIC ${VANTRY_DOCGEN_SOURCES})
  target_include_directories(vantry_docgen PUBLIC ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(vantry_docgen PUBLIC vantry_core)

  add_executable(vantry-docgen ${CMAKE_SOURCE_DIR}/tools/docgen/main.cpp)
  target_link_libraries(vantry-docgen PRIVATE vantry_docgen)

  set(VANTRY_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
  set(VANTRY_DOCS
    ${VANTRY_DOCS_DIR}/vantry-cli.1
    ${VANTRY_DOCS_DIR}/vantry-cli.bash
    ${VANTRY_DOCS_DIR}/_vantry-cli
    ${VANTRY_DOCS_DIR}/vantry-cli.fish)
  add_custom_command(
    OUTPUT ${VANTRY_DOCS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTRY_DOCS_DIR}
    COMMAND vantry-docgen ${VANTRY_DOCS_DIR}
    DEPENDS vantry-docgen
    COMMENT "Writing the manual page and the shell completions"
    VERBATIM)
  add_custom_target(vantry_docs ALL DEPENDS ${VANTRY_DOCS})

  install(FILES ${VANTRY_DOCS_DIR}/vantry-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${VANTRY_DOCS_DIR}/vantry-cli.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantry-cli)
  install(FILES ${VANTRY_DOCS_DIR}/_vantry-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${VANTRY_DOCS_DIR}/vantry-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

  # The generator's own tests read what the build wrote.
  if(TARGET test_docgen)
    target_link_libraries(test_docgen PRIVATE vantry_docgen)
    target_compile_definitions(test_docgen PRIVATE VANTRY_DOCS_DIR="${VANTRY_DOCS_DIR}")
    add_dependencies(test_docgen vantry_docs)
  endif()
endif()

# The user's README: the developer's, at the top of the source tree, speaks of the checkout.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
