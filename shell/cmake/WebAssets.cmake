# Builds the web front end (web/, with npm and Vite) and packs its files,
# brotli-compressed, into a generated source file of zelk_studio_lib.

find_program(NPM_PROGRAM npm REQUIRED)
set(web_dir ${ZELK_SOURCE_ROOT}/web)
set(web_dist ${CMAKE_CURRENT_BINARY_DIR}/web-dist)
set(ZELK_WEB_ASSET_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/web_asset_table.cpp)

# Every build tree and scripts/setup share web/node_modules, installed once
# for the lock file; the stamp there changes only when npm ci ran, so a
# tree whose check found the packages in place builds nothing again.
set(web_packages ${web_dir}/node_modules/.zelk-packages)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web-packages.checked
  BYPRODUCTS ${web_packages}
  COMMAND ${ZELK_SOURCE_ROOT}/scripts/web-packages
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/web-packages.checked
  DEPENDS ${web_dir}/package.json ${web_dir}/package-lock.json ${ZELK_SOURCE_ROOT}/scripts/web-packages
  COMMENT "Checking the web front end's packages"
  VERBATIM)
add_custom_target(zelk_web_packages DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/web-packages.checked)

file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
  ${web_dir}/src/* ${web_dir}/public/*)
list(APPEND web_inputs ${web_dir}/index.html ${web_dir}/vite.config.ts ${web_dir}/tsconfig.json)

add_custom_command(
  OUTPUT ${web_dist}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${web_dist}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${web_dist} --emptyOutDir --logLevel warn
  DEPENDS ${web_inputs} ${web_packages}
  WORKING_DIRECTORY ${web_dir}
  COMMENT "Building the web front end"
  VERBATIM)

add_executable(zelk_asset_pack ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_pack.cpp)
target_link_libraries(zelk_asset_pack PRIVATE PkgConfig::BROTLI zelk_warnings)

add_custom_command(
  OUTPUT ${ZELK_WEB_ASSET_SOURCE}
  COMMAND zelk_asset_pack ${web_dist} ${ZELK_WEB_ASSET_SOURCE}
  DEPENDS zelk_asset_pack ${web_dist}/index.html
  COMMENT "Packing the web front end into the program"
  VERBATIM)
add_custom_target(zelk_web_assets DEPENDS ${ZELK_WEB_ASSET_SOURCE})
add_dependencies(zelk_web_assets zelk_web_packages)

if(ZELK_BUILD_TESTS)
  add_test(NAME web_unit_tests COMMAND ${NPM_PROGRAM} run --silent test WORKING_DIRECTORY ${web_dir})
  set_tests_properties(web_unit_tests PROPERTIES TIMEOUT 900 PROCESSORS 4)

  # The browser tests' harness: pages that no route reaches yet, built beside
  # the front end but never packed into the program.
  set(web_harness ${CMAKE_CURRENT_BINARY_DIR}/web-harness)
  # The harness pages also take fixtures from the unit tests' support folder.
  file(GLOB_RECURSE web_harness_inputs CONFIGURE_DEPENDS ${web_dir}/e2e/harness/* ${web_dir}/tests/support/*)
  add_custom_command(
    OUTPUT ${web_harness}/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${web_harness}
    COMMAND ${NPM_PROGRAM} run --silent build:harness -- --outDir ${web_harness} --emptyOutDir --logLevel warn
    DEPENDS ${web_inputs} ${web_harness_inputs} ${web_dir}/vite.harness.config.ts
      ${web_packages}
    WORKING_DIRECTORY ${web_dir}
    COMMENT "Building the web front end's test harness"
    VERBATIM)
  add_custom_target(zelk_web_harness ALL DEPENDS ${web_harness}/index.html)
  add_dependencies(zelk_web_harness zelk_web_assets)

  # Playwright on Debian's Chromium against the built front end and harness,
  # served on 127.0.0.1.
  add_test(NAME web_browser_tests
    COMMAND ${CMAKE_COMMAND} -E env
      ZELK_WEB_DIST=${web_dist} ZELK_WEB_HARNESS=${web_harness}
      ZELK_E2E_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/web-e2e-results
      ${NPM_PROGRAM} run --silent e2e
    WORKING_DIRECTORY ${web_dir})
  # A busy two-core machine runs the browser tests several times slower.
  # Their two Chromiums and a shell test's WebEngine beside them left the
  # shell test's gateway and simulator no core for seconds, past the bus's
  # reply limit: they take turns with the other tests that start a browser.
  set_tests_properties(web_browser_tests PROPERTIES TIMEOUT 900 RESOURCE_LOCK zelk_studio_webengine)
endif()
