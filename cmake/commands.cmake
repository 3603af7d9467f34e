# The command table lives in one JSON file. The native dispatcher reads it (compiled in as text) and
# the pages' nativeApi is generated from it, so both sides always agree on names, keys and types.
set(HX_COMMAND_TABLE ${CMAKE_SOURCE_DIR}/src/dispatch/commands.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HX_COMMAND_TABLE})

# Writes a .cpp that defines `const char* <symbol>` holding the file's text.
function(hx_embed_text_file input symbol output)
  file(READ ${input} body)
  file(CONFIGURE OUTPUT ${output} CONTENT "// Generated from ${input}.\nextern const char* const ${symbol};\nconst char* const ${symbol} = R\"hxtable(${body})hxtable\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

hx_embed_text_file(${HX_COMMAND_TABLE} hx_command_table_json ${CMAKE_BINARY_DIR}/gen/command_table.cpp)
set(HX_COMMAND_TABLE_CPP ${CMAKE_BINARY_DIR}/gen/command_table.cpp)
