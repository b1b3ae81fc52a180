# One library per folder, and a folder sees only the headers of what it may use.
#
# Every target compiles against an include root of its own in the build tree, holding links to its
# own folder and to the folders of the targets it uses (and theirs). An include of a folder the
# target may not use is therefore not found, and the build says so. Two more walls hold the rest:
# an outside library's headers stop the build of every target but the one that links the library
# (kx_wall), and an include that climbs out of its folder ("../../shell/main_menu.h") or names an
# absolute path, which would reach past the include root, stops the build before anything compiles
# (scripts/check-includes, over every folder of a kx target and the tests' and benchmarks').

add_custom_target(kx_include_check ALL
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-includes ${CMAKE_SOURCE_DIR}
          "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:kx_include_check,KX_FOLDERS>>"
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Checking that no include climbs out of its folder")
set_property(TARGET kx_include_check PROPERTY KX_FOLDERS tests bench)

# kx_wall(NAME LINK target WING folder HEADERS names... [UNDER folders...]): the outside library
# NAME is for WING alone, the target that links LINK. Every other kx target finds its HEADERS
# (also as UNDER/name: ncursesw/curses.h), ahead of the system's, as headers that stop the build
# and say whose they are. The tests and the benchmarks' floors are no kx targets: they see them all.
# Declared before the kx targets, which take the walls there are when they are declared.
function(kx_wall name)
  cmake_parse_arguments(K "" "LINK;WING" "HEADERS;UNDER" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/walls/${name})
  file(REMOVE_RECURSE ${dir})
  foreach(under "" ${K_UNDER})
    foreach(header ${K_HEADERS})
      file(WRITE ${dir}/${under}${header} "#error \"<${under}${header}> is for ${K_WING} alone: \
everything else reaches ${name} through that wing\"\n")
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KX_WALLS ${name})
  set_property(GLOBAL PROPERTY KX_WALL_${name} ${K_LINK})
endfunction()

# kx_walled(TARGET FOLDER LINKS...): TARGET of FOLDER behind the walls of every outside library
# it does not link, and its folder among those whose includes are checked.
function(kx_walled target folder)
  get_property(walls GLOBAL PROPERTY KX_WALLS)
  foreach(wall ${walls})
    get_property(link GLOBAL PROPERTY KX_WALL_${wall})
    if(NOT link IN_LIST ARGN)
      target_include_directories(${target} BEFORE PRIVATE ${CMAKE_BINARY_DIR}/walls/${wall})
    endif()
  endforeach()
  set_property(TARGET kx_include_check APPEND PROPERTY KX_FOLDERS ${folder})
  add_dependencies(${target} kx_include_check)
endfunction()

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
  kx_walled(${name} ${folder} ${K_LINKS})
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
  kx_walled(${name} ${folder})
  target_link_libraries(${name} PRIVATE ${K_USES})
  # A wing's outside libraries come with its archive whichever of its parts a program takes: the
  # program keeps only those it calls (the tools take the code page of runtime/terminal, and no
  # curses).
  target_link_options(${name} PRIVATE LINKER:--as-needed)
endfunction()
