# What a Windows installation folder needs besides the programs, so that it starts on a machine with
# neither Qt nor the compiler: the Qt libraries the programs load and the plugins Qt loads for them, and the
# compiler's runtime libraries.
#
# rf4ce_install_windows_runtime(PROGRAMS <target>... PLUGINS <Qt plugin target>...)
#
# The Qt libraries come through Qt's windeployqt where it lies beside qmake (Qt's installers ship it),
# otherwise (a Qt cross-built without Qt's tools) they are copied from the Qt prefix: the Qt libraries the
# programs link, directly or through other libraries, and the given plugins into their folders
# (platforms/, styles/, audio/...). The MinGW runtime (libgcc_s, libstdc++, libwinpthread) is copied from
# the compiler that built the programs; MSVC's runtime through InstallRequiredSystemLibraries.
# RF4CE_WINDEPLOYQT=OFF copies from the prefix even where windeployqt exists.

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/LinkedTargets.cmake)

# The Qt libraries (imported Qt5:: targets) that <targets> link, themselves or through any library.
function(rf4ce_linked_qt_libraries out_var)
    rf4ce_linked_targets(linked ${ARGN})
    set(found)
    foreach(item ${linked})
        get_target_property(imported ${item} IMPORTED)
        if(imported AND item MATCHES "^Qt5::")
            get_target_property(type ${item} TYPE)
            if(type STREQUAL "SHARED_LIBRARY")
                list(APPEND found ${item})
            endif()
        endif()
    endforeach()
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# The file of an imported Qt target: the release build's where Qt has one.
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

function(rf4ce_install_windows_runtime)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "PROGRAMS;PLUGINS")
    if(NOT WIN32)
        return()
    endif()

    get_target_property(qmake_location Qt5::qmake IMPORTED_LOCATION)
    get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
    set(RF4CE_WINDEPLOYQT "" CACHE STRING
        "Qt's windeployqt, to copy the Qt libraries into the installation folder (OFF: copy them from the Qt prefix)")
    if(RF4CE_WINDEPLOYQT STREQUAL "")
        find_program(windeployqt_found windeployqt HINTS "${qt_bin_dir}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(windeployqt_found AND NOT CMAKE_CROSSCOMPILING)
            set(RF4CE_WINDEPLOYQT "${windeployqt_found}" CACHE STRING "" FORCE)
        else()
            set(RF4CE_WINDEPLOYQT OFF CACHE STRING "" FORCE)
        endif()
        unset(windeployqt_found CACHE)
    endif()

    if(RF4CE_WINDEPLOYQT)
        # windeployqt reads the programs' imports and adds the plugins those libraries need. The compiler's
        # runtime comes from below, from the compiler that built the programs.
        foreach(program ${ARG_PROGRAMS})
            install(CODE "
                execute_process(
                    COMMAND \"${RF4CE_WINDEPLOYQT}\" --no-translations --no-system-d3d-compiler --no-opengl-sw
                            --no-compiler-runtime
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${RF4CE_INSTALL_PROGRAM_DIR}/$<TARGET_FILE_NAME:${program}>\"
                    RESULT_VARIABLE result)
                if(NOT result EQUAL 0)
                    message(FATAL_ERROR \"windeployqt failed: \${result}\")
                endif()
            ")
        endforeach()
    else()
        rf4ce_linked_qt_libraries(qt_libraries ${ARG_PROGRAMS})
        foreach(library ${qt_libraries})
            rf4ce_imported_file(file ${library})
            install(FILES ${file} DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR})
        endforeach()
        foreach(plugin ${ARG_PLUGINS})
            if(NOT TARGET ${plugin})
                message(FATAL_ERROR "The Qt plugin ${plugin} is missing from the Qt at ${qt_bin_dir}/..")
            endif()
            # Qt looks for a plugin in the folder of its kind beside the program: platforms/qwindows.dll.
            rf4ce_imported_file(file ${plugin})
            get_filename_component(kind_dir "${file}" DIRECTORY)
            get_filename_component(kind "${kind_dir}" NAME)
            install(FILES ${file} DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR}/${kind})
        endforeach()
    endif()

    if(MINGW OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # The compiler knows where its own runtime lies; a name it does not know comes back bare. A
        # runtime linked in statically (-static) has no file to copy.
        foreach(name libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                            OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${file}" AND EXISTS "${file}")
                get_filename_component(file "${file}" REALPATH)
                install(FILES ${file} DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR} RENAME ${name})
            endif()
        endforeach()
    else()
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${RF4CE_INSTALL_PROGRAM_DIR})
        include(InstallRequiredSystemLibraries)
    endif()
endfunction()
