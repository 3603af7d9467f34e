# The command table is one table file beside each area's code (src/<area>/commands.json). The
# generator joins them and writes both sides of the contract: the pages' nativeApi, and for the
# native core the arguments struct and body signature of every command, the bindings with the
# joined table's text, and the declared events (below build/.../gen). A table change re-runs it.
file(GLOB HX_COMMAND_TABLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/commands.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${HX_COMMAND_TABLES} ${CMAKE_SOURCE_DIR}/scripts/gen-native-api.mjs)
execute_process(
  COMMAND ${HX_NODE} ${CMAKE_SOURCE_DIR}/scripts/gen-native-api.mjs --cpp ${CMAKE_BINARY_DIR}/gen
  RESULT_VARIABLE hx_gen_result
  ERROR_VARIABLE hx_gen_error)
if(NOT hx_gen_result EQUAL 0)
  message(FATAL_ERROR "The command tables could not be generated:\n${hx_gen_error}")
endif()
set(HX_COMMAND_TABLE_CPP ${CMAKE_BINARY_DIR}/gen/commands/bind.cpp)
set(HX_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/gen)

# Writes a .cpp that defines `const char* <symbol>` holding the file's text.
function(hx_embed_text_file input symbol output)
  file(READ ${input} body)
  file(CONFIGURE OUTPUT ${output} CONTENT "// Generated from ${input}.\nextern const char* const ${symbol};\nconst char* const ${symbol} = R\"hxtable(${body})hxtable\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
