# The pages: web/ built by Vite (with public/ copied as it is) into ${CMAKE_BINARY_DIR}/web-dist,
# every file brotli-compressed and linked in as the asset table of src/lib/assets.hpp, in the
# static library `hx_assets`. The file list is known only after Vite has run, so the assembler and
# C++ index are generated at build time (scripts/embed-assets.mjs).
#
# The npm modules must already be installed (`npm ci` in the top folder): the build never runs npm
# install and so never reaches the network.
#
# hx_embed_asset_dir(<target> <dir> <symbol-prefix> <table-function>) makes a static library
# <target> holding the files of <dir> as a second table, for test-only pages; <table-function> may
# be qualified (hx::test_assets) and is declared by its user as `const hx::AssetTable& f();`.

# The repository's top folder, found from this file so that other projects can include it too.
get_filename_component(HX_WEB_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

find_program(HX_NODE node REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

if(NOT EXISTS ${HX_WEB_TOP}/node_modules/vite/package.json)
  message(FATAL_ERROR "The npm modules are missing: run `npm ci` in ${HX_WEB_TOP} (scripts/install-deps does).")
endif()

# Brotli at its best for builds people run; quicker in Debug, which CI builds.
set(HX_ASSET_QUALITY $<IF:$<CONFIG:Debug>,5,11>)
set(HX_EMBED_SCRIPT ${HX_WEB_TOP}/scripts/embed-assets.mjs)

# A file naming every input, rewritten only when the list changes: a custom command that depends
# on it also runs again when an input is deleted, which its file dependencies alone would miss.
function(_hx_input_list out)
  list(JOIN ARGN "\n" text)
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}\n" @ONLY)
endfunction()

# Compresses <dir> and generates <target>'s .S and index whenever the files given after the
# arguments change.
function(_hx_asset_library target dir prefix function)
  set(gen ${CMAKE_BINARY_DIR}/gen/assets/${target})
  add_custom_command(
    OUTPUT ${gen}/assets.S ${gen}/index.cpp ${gen}/embed.stamp
    COMMAND ${HX_NODE} ${HX_EMBED_SCRIPT} --dir ${dir} --asm ${gen}/assets.S --cpp ${gen}/index.cpp
      --symbols ${prefix} --function ${function} --quality ${HX_ASSET_QUALITY} --cache ${gen}/br
    COMMAND ${CMAKE_COMMAND} -E touch ${gen}/embed.stamp
    DEPENDS ${HX_EMBED_SCRIPT} ${ARGN}
    COMMENT "Embedding ${dir} as ${function}()"
    VERBATIM)
  add_library(${target} STATIC ${gen}/assets.S ${gen}/index.cpp)
  # The .S pulls the .br files in by name, and the names are content hashes: when some bytes
  # change, the .S text changes too, so the object's dependency on the .S is all it needs. The
  # script leaves unchanged outputs alone, so the objects are rebuilt only then.
  target_include_directories(${target} PRIVATE ${HX_WEB_TOP}/src)
endfunction()

function(hx_embed_asset_dir target dir prefix function)
  get_filename_component(dir ${dir} ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  _hx_input_list(${CMAKE_BINARY_DIR}/gen/assets/${target}.inputs ${files})
  _hx_asset_library(${target} ${dir} ${prefix} ${function} ${files} ${CMAKE_BINARY_DIR}/gen/assets/${target}.inputs)
endfunction()

# Everything the pages' build reads. Tests and the generated api file are not inputs.
file(GLOB_RECURSE HX_WEB_INPUTS RELATIVE ${HX_WEB_TOP} CONFIGURE_DEPENDS
  ${HX_WEB_TOP}/web/*
  ${HX_WEB_TOP}/public/*)
list(FILTER HX_WEB_INPUTS EXCLUDE REGEX "^web/(tests|node_modules|dist)/")
list(FILTER HX_WEB_INPUTS EXCLUDE REGEX "^web/src/(native/api|shell/regions)\\.gen\\.ts$")
list(TRANSFORM HX_WEB_INPUTS PREPEND ${HX_WEB_TOP}/)
file(GLOB HX_WEB_COMMAND_TABLES CONFIGURE_DEPENDS ${HX_WEB_TOP}/src/*/commands.json)
list(APPEND HX_WEB_INPUTS
  ${HX_WEB_COMMAND_TABLES}
  ${HX_WEB_TOP}/scripts/gen-native-api.mjs
  ${HX_WEB_TOP}/scripts/gen-regions.mjs
  ${HX_WEB_TOP}/scripts/regions-from-icu.cpp
  ${HX_WEB_TOP}/package.json
  ${HX_WEB_TOP}/package-lock.json)

_hx_input_list(${CMAKE_BINARY_DIR}/gen/web-inputs.txt ${HX_WEB_INPUTS})
list(APPEND HX_WEB_INPUTS ${CMAKE_BINARY_DIR}/gen/web-inputs.txt)

set(HX_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
  # NODE_ENV is pinned: a value inherited from the caller's shell (test, development) would give
  # React's development build.
  # The same steps as `npm run build`, without npm's own start-up time (seconds).
  COMMAND ${HX_NODE} scripts/gen-native-api.mjs
  COMMAND ${HX_NODE} scripts/gen-regions.mjs
  COMMAND ${CMAKE_COMMAND} -E env NODE_ENV=production HX_WEB_DIST=${HX_WEB_DIST}
    ${HX_NODE} node_modules/vite/bin/vite.js build --config web/vite.config.ts
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-dist.stamp
  WORKING_DIRECTORY ${HX_WEB_TOP}
  DEPENDS ${HX_WEB_INPUTS}
  COMMENT "Building the pages with Vite"
  VERBATIM)

_hx_asset_library(hx_assets ${HX_WEB_DIST} hx_web_asset_ hx::web_assets ${CMAKE_BINARY_DIR}/web-dist.stamp)
target_link_libraries(hx_assets PUBLIC PkgConfig::BROTLIDEC)
