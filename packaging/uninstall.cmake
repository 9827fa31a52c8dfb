# The uninstall target: takes away what `cmake --install` put in place from
# this build folder. First the files install_manifest.txt lists, then the
# folders the install created (noted by record-folders.cmake), each only once
# it is empty: a folder that held something before, or was given something
# since, stays. Given manifest and folders_file.
#
# A staged install (DESTDIR) is undone in the same stage, whatever DESTDIR
# says now: the files it names may be another copy's outside it.
cmake_policy(VERSION 3.21)

if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "Nothing to uninstall: there is no ${manifest} "
        "(nothing was installed from this build folder, or it was uninstalled already).")
endif()

set(folders "")
set(destdir "$ENV{DESTDIR}")
if(EXISTS "${folders_file}")
    file(STRINGS "${folders_file}" folders)
    list(POP_FRONT folders first)
    string(REGEX REPLACE "^DESTDIR=" "" destdir "${first}")
endif()

file(STRINGS "${manifest}" files)
list(TRANSFORM files PREPEND "${destdir}")
foreach(file IN LISTS files)
    if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
        message(STATUS "Already gone: ${file}")
        continue()
    endif()
    message(STATUS "Removing: ${file}")
    # file(REMOVE) says nothing when it is refused.
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(FATAL_ERROR "Cannot remove ${file}: permission denied? "
            "An install into a system folder is uninstalled as root.")
    endif()
endforeach()

# A folder's own folders sort after it, so backwards goes deepest first.
list(SORT folders ORDER DESCENDING)
list(TRANSFORM folders PREPEND "${destdir}")
foreach(dir IN LISTS folders)
    if(NOT IS_DIRECTORY "${dir}" OR IS_SYMLINK "${dir}")
        continue()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${dir}/*")
    if(left)
        message(STATUS "Keeping: ${dir} (it holds other files)")
        continue()
    endif()
    message(STATUS "Removing folder: ${dir}")
    # rmdir(1) removes only an empty folder, even if one fills it meanwhile.
    execute_process(COMMAND rmdir -- "${dir}" RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(failed AND IS_DIRECTORY "${dir}")
        file(GLOB left LIST_DIRECTORIES true "${dir}/*")
        if(NOT left)
            string(STRIP "${why}" why)
            message(FATAL_ERROR "Cannot remove the folder ${dir}: ${why}")
        endif()
        message(STATUS "Keeping: ${dir} (it holds other files)")
    endif()
endforeach()

# Done: a second uninstall would have nothing left to do.
file(REMOVE "${manifest}" "${folders_file}")
