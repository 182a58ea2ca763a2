# The interface is built with npm and compiled into the library as an asset table, so that
# building the C++ always builds the front end first.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
set(EMBEDDED_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

file(GLOB_RECURSE FRONTEND_INPUTS CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/*
  ${FRONTEND_DIR}/public/*)
list(APPEND FRONTEND_INPUTS
  ${FRONTEND_DIR}/index.html
  ${FRONTEND_DIR}/package.json
  ${FRONTEND_DIR}/package-lock.json
  ${FRONTEND_DIR}/tsconfig.json
  ${FRONTEND_DIR}/vite.config.ts)

add_custom_command(
  OUTPUT ${FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_OPTIONS ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
  WORKING_DIRECTORY ${FRONTEND_DIR}
  DEPENDS ${FRONTEND_INPUTS}
  COMMENT "Building the front end (npm run build)"
  VERBATIM)

add_custom_command(
  OUTPUT ${EMBEDDED_ASSETS_CPP}
  COMMAND embed_assets ${FRONTEND_DIR}/dist ${EMBEDDED_ASSETS_CPP}
  DEPENDS ${FRONTEND_STAMP} embed_assets
  COMMENT "Embedding the built front end"
  VERBATIM)

target_sources(tolvaskern_core PRIVATE ${EMBEDDED_ASSETS_CPP})
