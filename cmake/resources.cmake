# The resource folder of a build: ${PROJECT_BINARY_DIR}/resources holds a symbolic link to
# every top-level entry of the source tree's resources/ folder and a copy of the display
# font, so that a build runs straight from its build folder. The entries are globbed
# again whenever the folder changes; links whose source entry is gone are removed.
# Installing copies the same into share/fennick.
#
# Sets FENNICK_STAGED_RESOURCES to the staged folder.

set(FENNICK_STAGED_RESOURCES ${PROJECT_BINARY_DIR}/resources)
set(FENNICK_DISPLAY_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    CACHE FILEPATH "The display font copied into the resource folder")

if(NOT EXISTS ${FENNICK_DISPLAY_FONT})
    message(FATAL_ERROR "The display font ${FENNICK_DISPLAY_FONT} is missing. It comes with "
        "Debian's fonts-dejavu-core package: apt-get install fonts-dejavu-core "
        "(scripts/setup installs it).")
endif()

get_filename_component(fennick_display_font_name ${FENNICK_DISPLAY_FONT} NAME)
file(MAKE_DIRECTORY ${FENNICK_STAGED_RESOURCES})
file(GLOB fennick_resource_entries CONFIGURE_DEPENDS LIST_DIRECTORIES true
    RELATIVE ${PROJECT_SOURCE_DIR}/resources ${PROJECT_SOURCE_DIR}/resources/*)
# The copied font takes the place of a source entry of the same name: writing the copy
# through a link would overwrite the source tree's file.
list(REMOVE_ITEM fennick_resource_entries ${fennick_display_font_name})

# Links left from an earlier configuration whose entry has gone.
file(GLOB fennick_staged_entries LIST_DIRECTORIES true
    RELATIVE ${FENNICK_STAGED_RESOURCES} ${FENNICK_STAGED_RESOURCES}/*)
foreach(entry IN LISTS fennick_staged_entries)
    if(IS_SYMLINK ${FENNICK_STAGED_RESOURCES}/${entry} AND
       NOT entry IN_LIST fennick_resource_entries)
        file(REMOVE ${FENNICK_STAGED_RESOURCES}/${entry})
    endif()
endforeach()

foreach(entry IN LISTS fennick_resource_entries)
    set(source ${PROJECT_SOURCE_DIR}/resources/${entry})
    set(link ${FENNICK_STAGED_RESOURCES}/${entry})
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} target)
        if(target STREQUAL source)
            continue()
        endif()
        file(REMOVE ${link}) # the link itself, never what it points at
    elseif(EXISTS ${link})
        file(REMOVE_RECURSE ${link})
    endif()
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
endforeach()

# Copied, not linked: the copy is what gets installed, and it follows the system's file
# whenever that changes (configure_file makes it a configure dependency).
configure_file(${FENNICK_DISPLAY_FONT} ${FENNICK_STAGED_RESOURCES}/${fennick_display_font_name}
    COPYONLY)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION share/fennick)
install(FILES ${FENNICK_STAGED_RESOURCES}/${fennick_display_font_name} DESTINATION share/fennick)

# The udev rule that lets users open PTP cameras without root. udev reads
# /usr/lib/udev/rules.d and /etc/udev/rules.d: install with --prefix /usr, or set this to
# /etc/udev/rules.d (the README says how).
set(FENNICK_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where cmake --install puts the udev rule for PTP cameras")
install(FILES ${PROJECT_SOURCE_DIR}/resources/udev/60-fennick-ptp.rules
    DESTINATION ${FENNICK_UDEV_RULES_DIR})
