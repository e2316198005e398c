# Writes the header of the autostart entry's texts that registration puts into the user's entry:
# the Name and Comment lines, in every language, of the installed entry (ENTRY, the template of
# /etc/xdg/autostart/ostrada-monitor.desktop), so both entries read alike from one source.
# usage: cmake -DENTRY=<ostrada-monitor.desktop.in> -DOUTPUT=<header> -P EntryTexts.cmake
file(STRINGS ${ENTRY} lines ENCODING UTF-8)
set(texts "")
set(names 0)
set(comments 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^(Name|Comment)(\\[[A-Za-z_@.]+\\])?=.")
    set(key ${CMAKE_MATCH_1})
    if(line MATCHES "@|\\)entry\"")
      message(FATAL_ERROR "${ENTRY}: a text registration cannot write as it stands: ${line}")
    endif()
    if(key STREQUAL "Name")
      math(EXPR names "${names} + 1")
    else()
      math(EXPR comments "${comments} + 1")
    endif()
    string(APPEND texts "${line}\n")
  endif()
endforeach()
if(names LESS 2 OR NOT names EQUAL comments)
  message(FATAL_ERROR "${ENTRY}: ${names} Name and ${comments} Comment lines")
endif()
set(header "// Written by partners/apreg/EntryTexts.cmake from packaging/ostrada-monitor.desktop.in.
#pragma once

// The Name and Comment lines of the push monitor's autostart entry, every language, each line
// ending in a line break.
inline constexpr char kMonitorEntryTexts[] = R\"entry(${texts})entry\";
")
# Rewritten only when it changes, so an edit elsewhere in the entry compiles nothing again.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${header}")
