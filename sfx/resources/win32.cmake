# Resources of the Windows module that are made at build time:
#   strings.rc  the STRINGTABLE, from the single source sfx/resources/strings.txt
#   kelsfx.ico  icon 100, drawn by make_icon (tools/)
#
# Included from the main build, this file adds the target kel_win32_resources
# that writes both into KEL_WIN32_GENERATED.  Run as a script
# (cmake -DSTRINGS_IN=... -DRC_OUT=... -P win32.cmake) it writes strings.rc.

# The terminal's own texts, which this module never shows: the start help,
# the report's last lines, the Setup and no-answer errors of the terminal,
# and the way to choose another folder with --target.
set(KEL_TERMINAL_TEXTS kTextCancelled kTextCannotStart kTextHelpPressEnter kTextHelpTypeTheFolder
  kTextHelpHomeFolder kTextHelpCtrlCCancels kTextHelpSeeTheSwitches kTextHelpQuestions kTextFilesExtractedTo
  kTextOneFileExtractedTo kTextNoAnswerCame kTextChooseFolderWithTarget)

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.20)  # a script has no project to set it: IN_LIST below
  # strings.txt holds "id<TAB>name<TAB>text" lines with C escapes (its own
  # generator, CMakeLists.txt beside this file, checks them).  The resource
  # compiler understands \n and \\ as they stand but wants a quote doubled,
  # so only \" changes.
  file(STRINGS ${STRINGS_IN} lines REGEX "^[0-9]+\t")
  set(rc "// Generated from sfx/resources/strings.txt; do not edit.\n")
  string(APPEND rc "STRINGTABLE\nBEGIN\n")
  set(skipped "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9]+)\t([A-Za-z0-9]+)\t(.*)$" match "${line}")
    set(id ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST KEL_TERMINAL_TEXTS)
      list(APPEND skipped ${name})
      continue()
    endif()
    string(REPLACE "\\\"" "\"\"" text "${CMAKE_MATCH_3}")
    string(APPEND rc "  ${id}, \"${text}\"\n")
  endforeach()
  # A name of the list that no line has is a mistake: the text it meant would
  # be carried for nothing.
  foreach(name IN LISTS KEL_TERMINAL_TEXTS)
    if(NOT name IN_LIST skipped)
      message(FATAL_ERROR "sfx/resources/win32.cmake: ${name} is no text of strings.txt")
    endif()
  endforeach()
  string(APPEND rc "END\n")
  file(WRITE ${RC_OUT}.new "${rc}")
  file(COPY_FILE ${RC_OUT}.new ${RC_OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${RC_OUT}.new)
  return()
endif()

set(KEL_WIN32_GENERATED ${PROJECT_BINARY_DIR}/generated/win32)
add_custom_command(
  OUTPUT ${KEL_WIN32_GENERATED}/strings.rc
  COMMAND ${CMAKE_COMMAND} -DSTRINGS_IN=${PROJECT_SOURCE_DIR}/sfx/resources/strings.txt
          -DRC_OUT=${KEL_WIN32_GENERATED}/strings.rc -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/sfx/resources/strings.txt ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Generating the string table of the Windows module")
add_custom_command(
  OUTPUT ${KEL_WIN32_GENERATED}/kelsfx.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KEL_WIN32_GENERATED}
  COMMAND make_icon ${KEL_WIN32_GENERATED}/kelsfx.ico
  DEPENDS make_icon
  COMMENT "Drawing the icon of the Windows module")
add_custom_target(kel_win32_resources
  DEPENDS ${KEL_WIN32_GENERATED}/strings.rc ${KEL_WIN32_GENERATED}/kelsfx.ico)
