# The configure-time build record outside a checkout, in a checkout without
# a commit, and ahead of a tag with a local change. Run as a script:
#   cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P this file
include(${SOURCE_DIR}/cmake/build_record.cmake)
set(PROJECT_VERSION 1.2.3)
find_package(Git REQUIRED)

function(git dir)
  execute_process(COMMAND ${GIT_EXECUTABLE} -c user.name=test -c user.email=test@invalid ${ARGN}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "git ${ARGN} failed in ${dir}")
  endif()
endfunction()

# Builds the record of `dir` and checks it holds every one of the texts.
function(expect_record dir)
  set(CMAKE_SOURCE_DIR ${dir})
  vizadi_build_record(${dir}.inc depends)
  file(READ ${dir}.inc record)
  foreach(text IN LISTS ARGN)
    string(FIND "${record}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the record of ${dir} lacks '${text}':\n${record}")
    endif()
  endforeach()
  set(depends "${depends}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/plain ${WORK_DIR}/unborn ${WORK_DIR}/tagged)

expect_record(${WORK_DIR}/plain
  "PACKAGE_VERSION = \"1.2.3\"" "BuildRecord::Untracked{\"unknown\", \"untracked\"}" "R\"vizadi_git()vizadi_git\""
  ".branch = std::nullopt")

git(${WORK_DIR}/unborn init -q -b main)
expect_record(${WORK_DIR}/unborn "BuildRecord::Uncommitted{\"unknown\", \"main\"}" ".branch = \"main\"")

set(repo ${WORK_DIR}/tagged)
git(${repo} init -q -b "quote\"d")
file(WRITE ${repo}/file "one\n")
git(${repo} add file)
git(${repo} commit -q -m one)
git(${repo} tag v1.2.0)
git(${repo} commit -q --allow-empty -m two)
file(WRITE ${repo}/file "changed\n")
expect_record(${repo} "BuildRecord::Tagged{\"v1.2.0\", \"" "\", 1}" "R\"vizadi_git( M file)vizadi_git\""
  ".branch = \"quote\\\"d\"")
# The record's own dependency is the reflog that every commit writes.
if(NOT depends MATCHES "logs/HEAD$")
  message(FATAL_ERROR "no reflog to depend on: '${depends}'")
endif()
