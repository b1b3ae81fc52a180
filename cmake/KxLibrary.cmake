# One library per folder, and a folder sees only the headers of what it may use.
#
# Every target compiles against an include root of its own in the build tree, holding links to its
# own folder and to the folders of the targets it uses (and theirs). An include of a folder the
# target may not use is therefore not found, and the build says so.

# kx_visible_root(TARGET FOLDERS...): the include root of TARGET, made of links to FOLDERS.
function(kx_visible_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${root})
  set_property(TARGET ${target} PROPERTY KX_VISIBLE_FOLDERS "${ARGN}")
endfunction()

# kx_folders_of(OUT USES...): the folders that the targets in USES show to their users.
function(kx_folders_of out)
  set(folders)
  foreach(used ${ARGN})
    get_property(theirs TARGET ${used} PROPERTY KX_VISIBLE_FOLDERS)
    list(APPEND folders ${theirs})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# kx_library(NAME FOLDER SOURCES files... [USES kx targets...] [LINKS outside libraries...])
# A static library of FOLDER's SOURCES (names relative to FOLDER), linking what it uses PRIVATE.
function(kx_library name folder)
  cmake_parse_arguments(K "" "" "SOURCES;USES;LINKS" ${ARGN})
  list(TRANSFORM K_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  add_library(${name} STATIC ${K_SOURCES})
  kx_folders_of(used ${K_USES})
  set(visible ${folder} ${used})
  list(REMOVE_DUPLICATES visible)
  kx_visible_root(${name} ${visible})
  target_link_libraries(${name} PRIVATE ${K_USES} ${K_LINKS})
endfunction()

# kx_executable(NAME FOLDER SOURCES files... USES kx targets...): a program of FOLDER.
function(kx_executable name folder)
  cmake_parse_arguments(K "" "" "SOURCES;USES" ${ARGN})
  list(TRANSFORM K_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  add_executable(${name} ${K_SOURCES})
  kx_folders_of(used ${K_USES})
  set(visible ${folder} ${used})
  list(REMOVE_DUPLICATES visible)
  kx_visible_root(${name} ${visible})
  target_link_libraries(${name} PRIVATE ${K_USES})
endfunction()
