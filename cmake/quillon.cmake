# The platform this build is for, from the system CMake targets: every module keeps its portable
# code in <name>.cpp and what differs per platform beside it, in <name>_linux.cpp or <name>_mac.mm
# (Objective-C++). A build takes the plain files and those of its own platform.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(QUILLON_PLATFORM linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(QUILLON_PLATFORM mac)
  enable_language(OBJCXX)
else()
  message(FATAL_ERROR "Quillon builds for Linux and macOS, not for ${CMAKE_SYSTEM_NAME}")
endif()
set(QUILLON_PLATFORMS linux mac)

# quillon_platform_sources(OUT FOLDER): the sources of FOLDER that this build compiles: every .cpp
# and .mm except the files of another platform (<name>_<other platform>.cpp or .mm).
function(quillon_platform_sources out folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.mm)
  foreach(platform IN LISTS QUILLON_PLATFORMS)
    if(NOT platform STREQUAL QUILLON_PLATFORM)
      list(FILTER srcs EXCLUDE REGEX "_${platform}\\.(cpp|mm)$")
    endif()
  endforeach()
  # Objective-C++ belongs to the platform that has it.
  if(NOT QUILLON_PLATFORM STREQUAL "mac")
    list(FILTER srcs EXCLUDE REGEX "\\.mm$")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# quillon_library_part(NAME MODULES module... DEPS dependency...): the named modules of the
# calling folder (<module>.cpp and its platform's files) as a static library of their own, for a
# program that shares them without the rest of the subsystem: the packager links the readers of
# the formats and the install rules, never the code that runs a JVM or shows a window. The
# folder's quillon_library leaves these sources out and links the part in their place, so every
# other dependant sees one library as before.
function(quillon_library_part name)
  cmake_parse_arguments(PARSE_ARGV 1 part "" "" "MODULES;DEPS")
  quillon_platform_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  set(part_srcs "")
  foreach(module IN LISTS part_MODULES)
    set(module_srcs ${srcs})
    list(FILTER module_srcs INCLUDE REGEX "/${module}(_${QUILLON_PLATFORM})?\\.(cpp|mm)$")
    if(NOT module_srcs)
      message(FATAL_ERROR "${name}: no source for module ${module} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND part_srcs ${module_srcs})
  endforeach()
  add_library(${name} STATIC ${part_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${part_DEPS})
  set_property(DIRECTORY APPEND PROPERTY QUILLON_PART_SOURCES ${part_srcs})
  set_property(DIRECTORY APPEND PROPERTY QUILLON_PARTS ${name})
endfunction()

# quillon_library(NAME DEPS ...): one static library per subsystem, made of the calling folder's
# sources for this platform (quillon_platform_sources) but those of its parts
# (quillon_library_part), which it links. A folder with no sources yet gives an interface
# library, so dependants can name it before it is filled.
function(quillon_library name)
  quillon_platform_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(part_srcs DIRECTORY PROPERTY QUILLON_PART_SOURCES)
  get_property(parts DIRECTORY PROPERTY QUILLON_PARTS)
  if(part_srcs)
    list(REMOVE_ITEM srcs ${part_srcs})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${parts} ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${parts} ${ARGN})
  endif()
endfunction()
