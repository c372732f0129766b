# Bundled fonts and the program icon, built from Debian's font packages by
# build_assets.py and compiled into the UI library as resources under
# :/smoke_manager/assets/. Debian's own python3 runs it: it has the
# fonttools and PIL that scripts/packages.txt installs.
find_program(ZELK_SM_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(sm_assets_out ${CMAKE_CURRENT_BINARY_DIR}/generated_assets)
set(sm_font_names 35Thin 45Light 47LightCondensed 55Roman 65Medium 75Bold
  77BoldCondensedOblique 85Heavy Terminal MaterialIcons NavigationIcons StatusBitIcons SymbolFallback)
set(sm_generated_assets ${sm_assets_out}/program_icons/icon.png)
foreach(name ${sm_font_names})
  list(APPEND sm_generated_assets ${sm_assets_out}/fonts/${name}.ttf)
endforeach()

add_custom_command(
  OUTPUT ${sm_generated_assets}
  COMMAND ${ZELK_SM_SYSTEM_PYTHON} ${sm_root}/assets/build_assets.py ${sm_assets_out}
  DEPENDS ${sm_root}/assets/build_assets.py
  COMMENT "Building the smoke manager's fonts and program icon"
  VERBATIM)
set_source_files_properties(${sm_generated_assets} PROPERTIES GENERATED TRUE)

qt_add_resources(zelk_smoke_manager_ui sm_generated_assets
  PREFIX /smoke_manager/assets
  BASE ${sm_assets_out}
  FILES ${sm_generated_assets})

# The change log is our own text, kept in the repository.
qt_add_resources(zelk_smoke_manager_ui sm_text_assets
  PREFIX /smoke_manager/assets
  BASE ${sm_root}/assets
  FILES ${sm_root}/assets/changelog.md)

# The connect screen's pictures (connection type buttons, central units),
# drawn by draw_setup_pictures.py into the same resource folder.
set(sm_setup_pictures)
foreach(kind net serial)
  foreach(look outlined filled hover pressed)
    list(APPEND sm_setup_pictures ${sm_assets_out}/connection_type/${kind}_${look}.png)
  endforeach()
endforeach()
foreach(unit nw6 nw7 nq8 y65 u58 net_unknown com_unknown)
  list(APPEND sm_setup_pictures ${sm_assets_out}/central_unit/${unit}.png)
endforeach()
add_custom_command(
  OUTPUT ${sm_setup_pictures}
  COMMAND ${ZELK_SM_SYSTEM_PYTHON} ${sm_root}/assets/draw_setup_pictures.py ${sm_assets_out}
  DEPENDS ${sm_root}/assets/draw_setup_pictures.py
  COMMENT "Drawing the smoke manager's connect screen pictures"
  VERBATIM)
set_source_files_properties(${sm_setup_pictures} PROPERTIES GENERATED TRUE)
qt_add_resources(zelk_smoke_manager_ui sm_setup_pictures
  PREFIX /smoke_manager/assets
  BASE ${sm_assets_out}
  FILES ${sm_setup_pictures})

# The row indicator pictures of the module table, drawn by their own script.
set(sm_module_table_pictures dff.png cancel_overlay.png identify_gz5.gif identify_gz6.gif function_test.gif
  function_test_success.gif function_test_fail.gif)
list(TRANSFORM sm_module_table_pictures PREPEND ${sm_assets_out}/module_table/)
add_custom_command(
  OUTPUT ${sm_module_table_pictures}
  COMMAND ${ZELK_SM_SYSTEM_PYTHON} ${sm_root}/assets/build_module_table_pictures.py ${sm_assets_out}
  DEPENDS ${sm_root}/assets/build_module_table_pictures.py
  COMMENT "Drawing the module table's pictures"
  VERBATIM)
set_source_files_properties(${sm_module_table_pictures} PROPERTIES GENERATED TRUE)
qt_add_resources(zelk_smoke_manager_ui sm_module_table_pictures
  PREFIX /smoke_manager/assets
  BASE ${sm_assets_out}
  FILES ${sm_module_table_pictures})

# The three animations of the sequential addressing screen, drawn by
# draw_seq_addr_animations.py, under :/smoke_manager/assets/seq_addr/.
set(sm_seq_addr_animations
  ${sm_assets_out}/seq_addr/addressing_start.gif
  ${sm_assets_out}/seq_addr/waiting.gif
  ${sm_assets_out}/seq_addr/module_addressed.gif)
add_custom_command(
  OUTPUT ${sm_seq_addr_animations}
  COMMAND ${ZELK_SM_SYSTEM_PYTHON} ${sm_root}/assets/draw_seq_addr_animations.py ${sm_assets_out}
  DEPENDS ${sm_root}/assets/draw_seq_addr_animations.py
  COMMENT "Drawing the sequential addressing animations"
  VERBATIM)
set_source_files_properties(${sm_seq_addr_animations} PROPERTIES GENERATED TRUE)
qt_add_resources(zelk_smoke_manager_ui sm_seq_addr_animations
  PREFIX /smoke_manager/assets
  BASE ${sm_assets_out}
  FILES ${sm_seq_addr_animations})
