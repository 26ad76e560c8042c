# Copies into a folder every DLL that the given Windows programs or DLLs import and Windows does not ship,
# by the rule of the installation folder (WindowsRuntime.cmake), to run them from there:
#
#   cmake -DFILES=<program>[;...] -DDIRECTORIES=<folder>[;...] [-DDESTINATION=<folder>] \
#         [-DOBJDUMP=<objdump>] [-DCOMPILER=<MinGW compiler>] -P cmake/CopyImportedDlls.cmake
#
# DESTINATION defaults to the folder of the first file.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsRuntime.cmake)

if(NOT FILES OR NOT DIRECTORIES)
    message(FATAL_ERROR "FILES and DIRECTORIES are needed")
endif()
if(NOT DESTINATION)
    list(GET FILES 0 first)
    get_filename_component(DESTINATION "${first}" DIRECTORY)
endif()
rf4ce_copy_imported_dlls(DESTINATION "${DESTINATION}" FILES "${FILES}" DIRECTORIES "${DIRECTORIES}"
                         OBJDUMP "${OBJDUMP}" COMPILER "${COMPILER}")
