# Where an installation puts things, and the one call that installs a program.
#
# Linux (and other Unix systems): the programs and the sample profiles live side by side in
# <prefix>/lib/rf4ce-remote-tool, because the tool reads the profiles folder next to its own executable;
# <prefix>/bin holds relative links to the programs a user starts by name. The tool follows such a link
# back to its real folder, since it asks the system where its executable lies.
# Windows: everything lies directly in the installation folder, the Qt libraries beside it.

include_guard(GLOBAL)

if(WIN32)
    set(RF4CE_INSTALL_PROGRAM_DIR .)
else()
    set(RF4CE_INSTALL_PROGRAM_DIR lib/rf4ce-remote-tool)
    set(RF4CE_INSTALL_BIN_DIR bin)
    set(RF4CE_INSTALL_DATA_DIR share)
    set(RF4CE_INSTALL_MAN_DIR share/man/man1)
    set(RF4CE_INSTALL_DOC_DIR share/doc/rf4ce-remote-tool)
    file(RELATIVE_PATH RF4CE_BIN_TO_PROGRAM_DIR /prefix/${RF4CE_INSTALL_BIN_DIR} /prefix/${RF4CE_INSTALL_PROGRAM_DIR})

    find_program(RF4CE_HELP2MAN help2man)
    find_program(RF4CE_GZIP gzip)
    if(NOT RF4CE_HELP2MAN OR NOT RF4CE_GZIP)
        message(WARNING "help2man or gzip is missing: the programs' manual pages will not be made or installed")
    endif()
endif()

# rf4ce_install_program(<target> [HELP_SUMMARY <text>] [MANUAL_PAGE <file>])
#
# Installs the program beside the tool and, on Unix, a link to it in bin. A manual page comes either from
# the program's own --help (HELP_SUMMARY is the page's one-line description) or from a page written by hand.
function(rf4ce_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "HELP_SUMMARY;MANUAL_PAGE" "")
    install(TARGETS ${target} RUNTIME DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR})
    if(WIN32)
        return()
    endif()

    # The link is made in the build folder, where it points nowhere, and installed as it is.
    set(link ${CMAKE_BINARY_DIR}/install-links/${target})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
    file(CREATE_LINK ${RF4CE_BIN_TO_PROGRAM_DIR}/${target} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${RF4CE_INSTALL_BIN_DIR})

    if(NOT RF4CE_GZIP OR NOT (ARG_HELP_SUMMARY OR ARG_MANUAL_PAGE))
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/manual-pages/${target}.1)
    if(ARG_MANUAL_PAGE)
        # A page written by hand; @PROJECT_VERSION@ in it stands for the version.
        set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
        configure_file(${ARG_MANUAL_PAGE} ${configured} @ONLY)
        add_custom_command(
            OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${configured} ${page}
            COMMAND ${RF4CE_GZIP} -9nf ${page}
            DEPENDS ${configured}
            VERBATIM)
    elseif(RF4CE_HELP2MAN)
        # The program runs from PATH, so that its usage line names it without the build folder. Sanitizer
        # builds instrument it too; leaks at its exit are no concern here.
        add_custom_command(
            OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manual-pages
            COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}" ASAN_OPTIONS=detect_leaks=0
                    ${RF4CE_HELP2MAN} --no-info --section=1
                    --version-string=${PROJECT_VERSION} --name=${ARG_HELP_SUMMARY} --output=${page} ${target}
            COMMAND ${RF4CE_GZIP} -9nf ${page}
            DEPENDS ${target}
            COMMENT "Writing the manual page of ${target} from its --help"
            VERBATIM)
    else()
        return()
    endif()
    add_custom_target(${target}-manual-page ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${RF4CE_INSTALL_MAN_DIR})
endfunction()
