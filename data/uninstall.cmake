# Removes the files listed in an install manifest, one path per line.
# Usage: cmake -DMANIFEST=<build>/install_manifest.txt
#              -DDESTDIR_FILE=<build>/install_destdir.txt -P uninstall.cmake
#
# CMake writes the manifest without DESTDIR, so the install records the
# DESTDIR it used; the files are removed under that same DESTDIR. Without
# this, uninstalling a staged install would delete the files of a real one.
# Directories are left alone: they may hold files that others put there.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build directory")
endif()
set(destdir "")
if(EXISTS "${DESTDIR_FILE}")
  file(READ "${DESTDIR_FILE}" destdir)
endif()
if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "${destdir}")
  message(FATAL_ERROR "the last install used DESTDIR=\"${destdir}\", not \"$ENV{DESTDIR}\"; nothing removed")
endif()

file(STRINGS "${MANIFEST}" installed_files)
set(failed 0)
foreach(recorded IN LISTS installed_files)
  set(path "${destdir}${recorded}")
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
