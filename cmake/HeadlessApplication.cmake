# rf4ce_add_headless_application_library(<target>): the static library that sets up the application object
# of the programs beside the window (tools/common/headlessapplication.*), for the project's build and for
# the profile generator built alone for a build host.
set(RF4CE_HEADLESS_APPLICATION_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(rf4ce_add_headless_application_library target)
    get_filename_component(common "${RF4CE_HEADLESS_APPLICATION_MODULE_DIR}/../tools/common" ABSOLUTE)
    add_library(${target} STATIC ${common}/headlessapplication.cpp ${common}/headlessapplication.h)
    target_include_directories(${target} PUBLIC ${common})
    target_link_libraries(${target} PUBLIC Qt5::Core Qt5::Gui)
endfunction()
