# Run by every build (cmake -DDIST=<dist/> -DPRISTINE=<build>/dist -DWORK=<build>/qor -P ...):
# keeps the two installation trees of a build apart.
#
# PRISTINE is dist/ exactly, whatever happened since: the tests and the benchmarks copy it, so
# nothing a person does with a running server can change what they see. Files that dist/ no
# longer has are removed from it.
#
# WORK is the default installation that build/vellod and scripts/run.sh use and write to. It is
# made from PRISTINE when it does not exist; afterwards a build brings into it the files that
# dist/ changed, unless that file was changed in WORK as well (an edited configuration stays, and
# the build says that it kept it). The built module libraries and the SDK (modules/, sdk/) are
# added to both trees by extensions/samples.
cmake_minimum_required(VERSION 3.25)

foreach(var DIST PRISTINE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "copy_dist.cmake needs -D${var}=<directory>")
  endif()
endforeach()

# The hash of a file, or "" when there is none.
function(hash_of path out)
  if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
    file(SHA256 "${path}" digest)
    set(${out} "${digest}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(copy_file from to)
  get_filename_component(parent "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(COPY_FILE "${from}" "${to}")
endfunction()

set(work_existed FALSE)
if(EXISTS "${WORK}")
  set(work_existed TRUE)
endif()

file(GLOB_RECURSE dist_files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
foreach(name IN LISTS dist_files)
  hash_of("${DIST}/${name}" new)
  hash_of("${PRISTINE}/${name}" old)
  if(new STREQUAL old)
    continue()
  endif()
  if(work_existed)
    hash_of("${WORK}/${name}" work)
    if(work STREQUAL "" OR work STREQUAL old OR work STREQUAL new)
      copy_file("${DIST}/${name}" "${WORK}/${name}")
    else()
      message(NOTICE "dist/${name} changed; ${WORK}/${name} keeps its own changes "
                     "(remove it, or the whole directory, to take the new one)")
    endif()
  endif()
  copy_file("${DIST}/${name}" "${PRISTINE}/${name}")
endforeach()

file(GLOB_RECURSE pristine_files LIST_DIRECTORIES false RELATIVE "${PRISTINE}" "${PRISTINE}/*")
foreach(name IN LISTS pristine_files)
  # modules/ and sdk/ are built, not copied: extensions/samples puts them into both trees.
  if(name MATCHES "^(modules|sdk)/")
    continue()
  endif()
  if(NOT name IN_LIST dist_files)
    # A file that dist/ dropped leaves the working copy too unless it was changed there.
    hash_of("${PRISTINE}/${name}" old)
    hash_of("${WORK}/${name}" work)
    if(work_existed AND work STREQUAL old)
      file(REMOVE "${WORK}/${name}")
    endif()
    file(REMOVE "${PRISTINE}/${name}")
  endif()
endforeach()

if(NOT work_existed)
  file(COPY "${PRISTINE}/" DESTINATION "${WORK}")
endif()
