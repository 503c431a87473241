# Read by cpack as the project's own configuration when it makes the package
# (CPACK_PROJECT_CONFIG_FILE): the Maintainer field names whoever makes it,
# found as Debian's own tools find them (dch, debmake), each of the name and
# the address from the first of:
#   DEBFULLNAME, NAME / DEBEMAIL, EMAIL (DEBEMAIL may be "Name <address>")
#   git's user.name / user.email for the source tree
#   the author of the commit the source tree is at
# With none of them, making the package fails and says what to set.
# CPACK_WATERFALL_SOURCE_DIR is the source tree.

# The first of the environment's `variables` that is set, or "".
function(maintainer_from_environment result)
    set(${result} "" PARENT_SCOPE)
    foreach(variable ${ARGN})
        if(NOT "$ENV{${variable}}" STREQUAL "")
            set(${result} "$ENV{${variable}}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()
maintainer_from_environment(maintainer_name DEBFULLNAME NAME)
maintainer_from_environment(maintainer_address DEBEMAIL EMAIL)
# DEBEMAIL="Name <address>": the name where none is set, and the address.
if(maintainer_address MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(maintainer_name STREQUAL "")
        set(maintainer_name "${CMAKE_MATCH_1}")
    endif()
    set(maintainer_address "${CMAKE_MATCH_2}")
endif()

# git's answer to `arguments` in the source tree, or "".
function(maintainer_from_git result)
    set(${result} "" PARENT_SCOPE)
    find_program(maintainer_git git)
    if(NOT maintainer_git)
        return()
    endif()
    execute_process(COMMAND ${maintainer_git} -C ${CPACK_WATERFALL_SOURCE_DIR} ${ARGN}
                    OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
        set(${result} "${answer}" PARENT_SCOPE)
    endif()
endfunction()
foreach(part name address)
    if(part STREQUAL name)
        set(config user.name)
        set(format %an)
    else()
        set(config user.email)
        set(format %ae)
    endif()
    if(maintainer_${part} STREQUAL "")
        maintainer_from_git(maintainer_${part} config ${config})
    endif()
    if(maintainer_${part} STREQUAL "")
        maintainer_from_git(maintainer_${part} log -1 --format=${format})
    endif()
endforeach()

if(maintainer_name STREQUAL "" OR maintainer_address STREQUAL "")
    message(FATAL_ERROR "The package's Maintainer field needs a name and an address (found "
                        "'${maintainer_name}' and '${maintainer_address}'): set DEBFULLNAME and "
                        "DEBEMAIL, e.g. DEBFULLNAME='Ann Smith' DEBEMAIL=ann@example.net")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer_name} <${maintainer_address}>")
