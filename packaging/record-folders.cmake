# Run by `cmake --install` before anything is copied: notes the folders the
# install is about to create, so that the uninstall target takes away those
# and no others. Given install_dirs (the destinations, relative to the prefix
# or absolute) and folders_file (the note, next to install_manifest.txt).
#
# The note's first line is the DESTDIR of the install; the folders follow
# without it, as install_manifest.txt names the files.
cmake_policy(VERSION 3.21)

set(destdir "$ENV{DESTDIR}")
# A reinstall finds the first install's folders in place; they stay noted
# until an uninstall has taken them away.
set(created "")
if(EXISTS "${folders_file}")
    file(STRINGS "${folders_file}" noted)
    list(POP_FRONT noted first)
    if(first STREQUAL "DESTDIR=${destdir}")
        set(created ${noted})
    endif()
endif()

foreach(dir IN LISTS install_dirs)
    if(IS_ABSOLUTE "${dir}")
        set(path "${dir}")
    else()
        set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    # A relative prefix is taken from the current folder, as the install
    # takes it.
    cmake_path(ABSOLUTE_PATH path NORMALIZE)
    string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
    # Up to the first folder that is already there: it and all above it are
    # someone else's.
    while(NOT EXISTS "${destdir}${path}" AND NOT IS_SYMLINK "${destdir}${path}")
        list(APPEND created "${path}")
        cmake_path(GET path PARENT_PATH parent)
        if(parent STREQUAL path)
            break()
        endif()
        set(path "${parent}")
    endwhile()
endforeach()

list(REMOVE_DUPLICATES created)
list(SORT created)
list(PREPEND created "DESTDIR=${destdir}")
list(JOIN created "\n" text)
file(WRITE "${folders_file}" "${text}\n")
