# rf4ce_add_version_library(<target> <version>): the static library that tells the programs' version, for
# their --version: <version> (the project's) and the source revision of the checkout it is built from,
# looked up again at every build so that a new commit shows.
set(RF4CE_VERSION_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(rf4ce_add_version_library target version)
    get_filename_component(root "${RF4CE_VERSION_MODULE_DIR}/.." ABSOLUTE)
    set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
    set(header ${generated_dir}/sourcerevision.h)
    find_package(Git QUIET)
    add_custom_target(${target}_revision
        COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -DSOURCE_DIR=${root} -DGIT=${GIT_EXECUTABLE} -DOUTPUT=${header}
                -P ${RF4CE_VERSION_MODULE_DIR}/SourceRevision.cmake
        BYPRODUCTS ${header}
        VERBATIM)
    add_library(${target} STATIC ${root}/tools/common/programversion.cpp ${root}/tools/common/programversion.h
                                 ${header})
    target_include_directories(${target} PUBLIC ${root}/tools/common PRIVATE ${generated_dir})
    add_dependencies(${target} ${target}_revision)
endfunction()
