# What a Windows installation folder needs besides the programs, so that it starts on a machine with neither
# Qt, nor the compiler, nor the libraries the programs were built against:
#
# - every DLL that an installed program or plugin imports, itself or through another DLL, unless Windows
#   ships it. The list is read at install time from the installed files themselves
#   (file(GET_RUNTIME_DEPENDENCIES)), so a library that a program starts to link, Qt's or another's such
#   as KissFFT, comes along without being named here. The DLLs are copied from where the build found
#   them: the compiler's runtime folders, Qt's bin folder and the folder of every other shared library
#   the programs link. An import that is found in none of them and is not one of Windows' own stops the
#   installation.
# - the Qt plugins named by the caller (platforms\qwindows.dll, styles\..., audio\...), in the folder of
#   their kind: Qt loads them at run time by looking in folders, so nothing imports them.
# - with MSVC, its runtime through InstallRequiredSystemLibraries (it lies in Windows' own folder on the
#   build machine, so the import reading above leaves it out).
#
# rf4ce_install_windows_runtime(PROGRAMS <target>... PLUGINS <Qt plugin target>...)

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/LinkedTargets.cmake)
set(RF4CE_WINDOWS_RUNTIME_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# The file of an imported target: the release build's where there is one.
function(rf4ce_imported_file out_var target)
    foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION
                     IMPORTED_LOCATION_DEBUG)
        get_target_property(location ${target} ${property})
        if(location)
            set(${out_var} ${location} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "${target} names no file")
endfunction()

# rf4ce_copy_imported_dlls(DESTINATION <folder> FILES <installed program or DLL>... DIRECTORIES <folder>...
#                          [OBJDUMP <objdump>] [COMPILER <MinGW compiler>])
#
# Runs at install time. Copies into DESTINATION every DLL the FILES import, themselves or through another
# DLL, found in DIRECTORIES; leaves out Windows' own. OBJDUMP reads the imports where that is the tool
# (MinGW, natively or cross); otherwise CMake's default for the platform does (dumpbin with MSVC). Windows'
# own DLLs are those found in the Windows folder of the machine that installs or, in a cross build, those
# for which COMPILER has an import library of the system (lib<name>.a: kernel32, user32, ws2_32, ...).
function(rf4ce_copy_imported_dlls)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "DESTINATION;OBJDUMP;COMPILER" "FILES;DIRECTORIES")
    if(ARG_OBJDUMP)
        set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
        set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
        set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${ARG_OBJDUMP})
    endif()
    file(GET_RUNTIME_DEPENDENCIES
        LIBRARIES ${ARG_FILES}
        DIRECTORIES ${ARG_DIRECTORIES}
        RESOLVED_DEPENDENCIES_VAR resolved
        UNRESOLVED_DEPENDENCIES_VAR unresolved
        CONFLICTING_DEPENDENCIES_PREFIX conflicting
        # The API sets are names, not files: Windows maps them to its own DLLs.
        PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-"
        POST_EXCLUDE_REGEXES "^[A-Za-z]:[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")

    # A name found in two places is one already in the folder (from an earlier installation) and where it
    # came from: the copy below takes it from there again.
    foreach(name ${conflicting_FILENAMES})
        list(GET conflicting_${name} 0 path)
        list(APPEND resolved ${path})
    endforeach()
    get_filename_component(destination "$ENV{DESTDIR}${ARG_DESTINATION}" ABSOLUTE)

    set(missing)
    foreach(name ${unresolved})
        set(windows_own OFF)
        if(ARG_COMPILER AND name MATCHES "^(.+)\\.[Dd][Ll][Ll]$")
            string(TOLOWER "${CMAKE_MATCH_1}" base)
            execute_process(COMMAND ${ARG_COMPILER} -print-file-name=lib${base}.a
                            OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${import_library}" AND EXISTS "${import_library}")
                set(windows_own ON)
            endif()
        endif()
        if(NOT windows_own)
            list(APPEND missing ${name})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        list(JOIN ARG_DIRECTORIES "\n  " directories)
        message(FATAL_ERROR "The installed programs import DLLs that Windows does not ship and that are in none "
                            "of the folders searched: ${missing}\nFolders searched:\n  ${directories}")
    endif()

    set(copied)
    foreach(path ${resolved})
        get_filename_component(name "${path}" NAME)
        get_filename_component(folder "${path}" DIRECTORY)
        list(FIND copied ${name} index)
        if(index GREATER -1)
            continue()
        endif()
        if(folder STREQUAL destination)
            # Found beside the programs, from an earlier installation: copied again from where it comes
            # from, so that the folder follows a newer Qt or compiler.
            set(path)
            foreach(directory ${ARG_DIRECTORIES})
                if(EXISTS "${directory}/${name}")
                    set(path "${directory}/${name}")
                    break()
                endif()
            endforeach()
            if(NOT path)
                continue()
            endif()
        endif()
        # Copied under the name it is imported by, with the content of the file a link may point to.
        get_filename_component(file "${path}" REALPATH)
        file(INSTALL FILES ${file} DESTINATION ${ARG_DESTINATION} RENAME ${name})
        list(APPEND copied ${name})
    endforeach()
endfunction()

function(rf4ce_install_windows_runtime)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "PROGRAMS;PLUGINS")
    if(NOT WIN32)
        return()
    endif()

    # Where the DLLs come from, in that order: the runtime of the compiler that built the programs (Qt's
    # folder may hold another one's), Qt's bin folder, and the folders of the other shared libraries the
    # programs link (an imported target names its DLL).
    set(directories)
    set(compiler)
    set(objdump)
    if(MINGW OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        set(compiler ${CMAKE_CXX_COMPILER})
        set(objdump ${CMAKE_OBJDUMP})
        # The compiler knows where its own runtime lies; a name it does not know comes back bare. A
        # runtime linked in statically (-static) has no file, and is imported by nothing.
        foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                            OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${file}" AND EXISTS "${file}")
                get_filename_component(folder "${file}" DIRECTORY)
                get_filename_component(folder "${folder}" ABSOLUTE)
                list(APPEND directories ${folder})
            endif()
        endforeach()
    endif()
    get_target_property(qmake_location Qt5::qmake IMPORTED_LOCATION)
    get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
    list(APPEND directories ${qt_bin_dir})
    rf4ce_linked_targets(linked ${ARG_PROGRAMS})
    foreach(item ${linked})
        get_target_property(imported ${item} IMPORTED)
        get_target_property(type ${item} TYPE)
        if(imported AND type STREQUAL "SHARED_LIBRARY")
            rf4ce_imported_file(file ${item})
            get_filename_component(folder "${file}" DIRECTORY)
            list(APPEND directories ${folder})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES directories)

    set(destination "\${CMAKE_INSTALL_PREFIX}/${RF4CE_INSTALL_PROGRAM_DIR}")
    set(installed)
    foreach(program ${ARG_PROGRAMS})
        list(APPEND installed "\$ENV{DESTDIR}${destination}/$<TARGET_FILE_NAME:${program}>")
    endforeach()
    foreach(plugin ${ARG_PLUGINS})
        if(NOT TARGET ${plugin})
            message(FATAL_ERROR "The Qt plugin ${plugin} is missing from the Qt at ${qt_bin_dir}/..")
        endif()
        # Qt looks for a plugin in the folder of its kind beside the program: platforms/qwindows.dll.
        rf4ce_imported_file(file ${plugin})
        get_filename_component(kind_dir "${file}" DIRECTORY)
        get_filename_component(kind "${kind_dir}" NAME)
        get_filename_component(name "${file}" NAME)
        install(FILES ${file} DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR}/${kind})
        list(APPEND installed "\$ENV{DESTDIR}${destination}/${kind}/${name}")
    endforeach()

    # After the programs' and the plugins' own install rules, which come first in the same directory or
    # in the directories added before this one.
    install(CODE "
        include(\"${RF4CE_WINDOWS_RUNTIME_SCRIPT}\")
        rf4ce_copy_imported_dlls(DESTINATION \"${destination}\"
                                 FILES \"${installed}\"
                                 DIRECTORIES \"${directories}\"
                                 OBJDUMP \"${objdump}\"
                                 COMPILER \"${compiler}\")
    ")

    if(NOT (MINGW OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR})
        include(InstallRequiredSystemLibraries)
    endif()
endfunction()
