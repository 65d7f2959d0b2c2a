# The layer table of CMakeLists.txt holds: a file of one area that includes a header of
# an area it does not stand on does not compile, and one that includes a header of an
# area below it does. Each case preprocesses a one-line file with the very command line
# the build uses for that area (from compile_commands.json); the header is the first one
# found in the folder, so the cases outlive any one file.
#   cmake -DBUILD_DIR=… -DSOURCE_DIR=… -P include_rules.cmake
cmake_minimum_required(VERSION 3.22)

#   area       folder it includes   compiles?
set(cases
    "lists     daemon               no"    # a command into the daemon
    "text      cli                  no"    # a command into the client
    "files     app                  no"    # a command into the application's frame
    "records   commands/lists       no"    # one command area into another
    "scripting app                  no"    # the scripting layer into the application
    "scripting commands/lists       no"    # the scripting layer into the commands
    "platform  commands/files       no"    # the platform layer into the commands
    "values    formats/plist        no"    # across, to a neighbour it does not stand on
    "app       app/shell            no"    # into the area its folder holds
    "ui        hosted               no"    # the desktop link into the hosted scripts
    "clilib    daemon               no"    # the client into the daemon
    "lists     values               yes"
    "text      scripting            yes"
    "shell     formats/json         yes"
    "daemonlib app/shell            yes"
    "tovrind   app                  yes"   # a program's main sees its area's folders
    "app       app                  yes")

set(probes ${BUILD_DIR}/layer-probes)
file(REMOVE_RECURSE ${probes})
file(MAKE_DIRECTORY ${probes})
set(failures 0)
foreach(row ${cases})
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 area)
  list(GET row 1 folder)
  list(GET row 2 expect)

  # The area's command line: that of its first file.
  file(STRINGS ${BUILD_DIR}/compile_commands.json line LIMIT_COUNT 1
       REGEX "\"command\": .* -o CMakeFiles/(tovrin_)?${area}\\.dir/")
  if(NOT line)
    message(SEND_ERROR "${area}: no compile command in compile_commands.json")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  string(REGEX REPLACE ",[ \t]*$" "" line "${line}")
  string(JSON command GET "{${line}}" command)
  separate_arguments(args UNIX_COMMAND "${command}")
  set(kept)
  set(skip OFF)
  foreach(a ${args})
    if(skip)
      set(skip OFF)
    elseif(a MATCHES "^-(o|c|MF|MT|MQ)$")
      set(skip ON)
    elseif(NOT a MATCHES "^-MM?D$")
      list(APPEND kept "${a}")
    endif()
  endforeach()

  file(GLOB headers ${SOURCE_DIR}/src/${folder}/*.h)
  list(SORT headers)
  if(NOT headers)
    message(SEND_ERROR "${area} -> ${folder}: no header there to include")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  list(GET headers 0 header)
  file(RELATIVE_PATH header ${SOURCE_DIR}/src ${header})
  string(MAKE_C_IDENTIFIER "${area}_${folder}" probe)
  file(WRITE ${probes}/${probe}.cpp "#include \"${header}\"\n")

  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${kept} -E -o /dev/null ${probes}/${probe}.cpp
                  WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "yes" AND NOT status EQUAL 0)
    message(SEND_ERROR "${area} should include ${header}, but:\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "no" AND status EQUAL 0)
    message(SEND_ERROR "${area} includes ${header}, which is not in its layers")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "no" AND NOT out MATCHES "${header}: No such file")
    message(SEND_ERROR "${area} -> ${header} failed for another reason:\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${area} -> ${header}: ${expect}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} include rule(s) broken")
endif()
