# The interface is built with npm and compiled into the library as an asset table, so that
# building the C++ always builds the front end first (once for both builds: see
# scripts/lib/build-frontend). Both builds take the same steps: the
# Linux one below, the Windows one from cmake/windows/host.cmake with the embedder compiled
# for the build machine.
find_program(NPM_EXECUTABLE npm REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# tolvaskern_embed_frontend(<target> <embedder>): builds frontend/ (npm run build) and adds its
# dist/ to <target> as generated C++. <embedder> is tools/embed_assets as a target or a path;
# the step runs it and depends on it alike.
function(tolvaskern_embed_frontend target embedder)
  set(frontend_dir ${CMAKE_SOURCE_DIR}/frontend)
  set(stamp ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
  set(assets_cpp ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
    ${frontend_dir}/src/*
    ${frontend_dir}/public/*)
  list(APPEND inputs
    ${frontend_dir}/index.html
    ${frontend_dir}/package.json
    ${frontend_dir}/package-lock.json
    ${frontend_dir}/tsconfig.json
    ${frontend_dir}/vite.config.ts)

  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib/build-frontend ${frontend_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${frontend_dir}
    DEPENDS ${inputs}
    COMMENT "Building the front end (npm run build)"
    VERBATIM)

  add_custom_command(
    OUTPUT ${assets_cpp}
    COMMAND ${embedder} ${frontend_dir}/dist ${assets_cpp}
    DEPENDS ${stamp} ${embedder}
    COMMENT "Embedding the built front end"
    VERBATIM)

  target_sources(${target} PRIVATE ${assets_cpp})
endfunction()

if(NOT WIN32)
  tolvaskern_embed_frontend(tolvaskern_core embed_assets)
endif()
