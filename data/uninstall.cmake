# Removes the files listed in an install manifest, one path per line.
# Usage: cmake -DMANIFEST=<build>/install_manifest.txt -P uninstall.cmake
# Directories are left alone: they may hold files that other packages or
# the user put there.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build directory")
endif()

file(STRINGS "${MANIFEST}" installed_files)
set(failed 0)
foreach(path IN LISTS installed_files)
  if(IS_SYMLINK "${path}" OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(WARNING "could not remove ${path}")
      set(failed 1)
    endif()
  else()
    message(STATUS "Not present: ${path}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "some installed files could not be removed")
endif()
