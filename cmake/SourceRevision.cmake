# Run as a script at every build: writes OUTPUT, a header that defines RF4CE_PROJECT_VERSION as VERSION and
# RF4CE_SOURCE_REVISION as what `git describe --always --dirty` says of SOURCE_DIR when SOURCE_DIR is a git
# checkout of its own, and as "" when it is not (a source archive, or a folder inside some other
# repository). The header is rewritten only when that changes, so that a build after a new commit builds
# again what includes it, and no more.
#   cmake -DVERSION=<version> -DSOURCE_DIR=<folder> -DGIT=<git or empty> -DOUTPUT=<header> -P SourceRevision.cmake
set(revision "")
if(GIT)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE top_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(top_result EQUAL 0)
        get_filename_component(top "${top}" REALPATH)
        get_filename_component(source "${SOURCE_DIR}" REALPATH)
        if(top STREQUAL source)
            execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
                            OUTPUT_VARIABLE revision RESULT_VARIABLE describe_result
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            if(NOT describe_result EQUAL 0)
                set(revision "")
            endif()
        endif()
    endif()
endif()
file(WRITE "${OUTPUT}.new" "// Made by cmake/SourceRevision.cmake at build time.\n"
                           "#define RF4CE_PROJECT_VERSION \"${VERSION}\"\n"
                           "#define RF4CE_SOURCE_REVISION \"${revision}\"\n")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
