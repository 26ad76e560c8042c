# rf4ce_linked_targets(<out_var> <target>...): every target that the given targets link, themselves or
# through any library they link, imported ones included (Qt5::Core, ...), each once. Names that are not
# targets (plain library names, flags) are left out.

include_guard(GLOBAL)

function(rf4ce_linked_targets out_var)
    set(pending ${ARGN})
    set(seen)
    while(pending)
        list(POP_FRONT pending item)
        # A static library's private links reach its users as $<LINK_ONLY:...>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
        if(item IN_LIST seen OR NOT TARGET ${item})
            continue()
        endif()
        list(APPEND seen ${item})
        get_target_property(imported ${item} IMPORTED)
        if(NOT imported)
            get_target_property(links ${item} LINK_LIBRARIES)
            if(links)
                list(APPEND pending ${links})
            endif()
        endif()
        get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        if(links)
            list(APPEND pending ${links})
        endif()
    endwhile()
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()
