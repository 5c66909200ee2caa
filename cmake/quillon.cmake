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

# quillon_library(NAME DEPS ...): one static library per subsystem, made of the calling folder's
# sources for this platform (quillon_platform_sources). A folder with no sources yet gives an
# interface library, so dependants can name it before it is filled.
function(quillon_library name)
  quillon_platform_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
