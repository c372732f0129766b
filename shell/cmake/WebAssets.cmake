# Builds the web front end (web/, with npm and Vite) and packs its files,
# brotli-compressed, into a generated source file of zelk_studio_lib.

find_program(NPM_PROGRAM npm REQUIRED)
set(web_dir ${ZELK_SOURCE_ROOT}/web)
set(web_dist ${CMAKE_CURRENT_BINARY_DIR}/web-dist)
set(ZELK_WEB_ASSET_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/web_asset_table.cpp)

# npm ci writes node_modules/.package-lock.json; it stands for an installed tree.
add_custom_command(
  OUTPUT ${web_dir}/node_modules/.package-lock.json
  COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund
  DEPENDS ${web_dir}/package.json ${web_dir}/package-lock.json
  WORKING_DIRECTORY ${web_dir}
  COMMENT "Installing the web front end's packages"
  VERBATIM)

file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
  ${web_dir}/src/* ${web_dir}/public/*)
list(APPEND web_inputs ${web_dir}/index.html ${web_dir}/vite.config.ts ${web_dir}/tsconfig.json)

add_custom_command(
  OUTPUT ${web_dist}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${web_dist}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${web_dist} --emptyOutDir --logLevel warn
  DEPENDS ${web_inputs} ${web_dir}/node_modules/.package-lock.json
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

if(ZELK_BUILD_TESTS)
  add_test(NAME web_unit_tests COMMAND ${NPM_PROGRAM} run --silent test WORKING_DIRECTORY ${web_dir})
  set_tests_properties(web_unit_tests PROPERTIES TIMEOUT 120)
endif()
