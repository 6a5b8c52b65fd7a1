cmake_minimum_required(VERSION 3.25)
# Fails when a folder includes one it may not: a part of the engine only what lies below it,
# a provider only the engine, game code never a provider. Run with -DSOURCE_DIR=<repository>.
# The same table is in docs/architecture.md; keep the two together.

set(ENGINE_LOW platform/base platform/io platform/scene)
set(allowed_platform/base platform/base)
set(allowed_platform/io platform/base platform/io)
set(allowed_platform/scene ${ENGINE_LOW})
set(allowed_platform/physics ${ENGINE_LOW} platform/physics)
set(allowed_platform/tween ${ENGINE_LOW} platform/tween)
set(allowed_platform/audio ${ENGINE_LOW} platform/audio)
set(allowed_platform/sprite platform/base platform/sprite)
set(allowed_platform/ui ${ENGINE_LOW} platform/sprite platform/ui)
set(allowed_platform/render ${ENGINE_LOW} platform/sprite platform/ui platform/render)
set(allowed_platform/sdk ${ENGINE_LOW} platform/sdk)
set(PLATFORM_BELOW_ENGINE ${ENGINE_LOW} platform/physics platform/tween platform/audio platform/sprite
    platform/ui platform/render platform/sdk)
set(allowed_platform/engine ${PLATFORM_BELOW_ENGINE} platform/engine)
set(PLATFORM ${PLATFORM_BELOW_ENGINE} platform/engine platform/frontend)
set(allowed_platform/frontend ${PLATFORM})
set(allowed_providers/ads ${PLATFORM} providers/ads)
set(allowed_providers/consent ${PLATFORM} providers/consent)
set(allowed_providers/backend ${PLATFORM} providers/backend)
set(allowed_providers/attribution ${PLATFORM} providers/attribution providers/consent)
# The toolkit's sound player keeps its switches in the local settings file.
set(allowed_gadgets ${PLATFORM} gadgets backend)
set(GAME ${PLATFORM} gadgets core backend services)
set(allowed_core ${GAME})
set(allowed_backend ${GAME})
set(allowed_services ${GAME})
# The service sees the engine's base types and the document rules the game links, nothing else.
set(allowed_server platform/base server)
set(allowed_files_server backend/DocumentRules.h backend/CloudSaveData.h backend/ValueCasts.h
    platform/sdk/BackendSdk.h)
# The rules library (pinata_rules) is linked by the service too: base types and the SDK's types only.
set(RULES_FILES backend/DocumentRules.h backend/DocumentRules.cpp backend/CloudSaveData.h
    backend/CloudSaveData.cpp backend/ValueCasts.h backend/ValueCasts.cpp)
set(allowed_rules platform/base)
set(allowed_files_rules ${RULES_FILES} platform/sdk/BackendSdk.h)

# The folder a repository path belongs to: two levels under platform/ and providers/, else one.
function(folder_of path out)
  if(path MATCHES "^((platform|providers)/[^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(KNOWN ${PLATFORM} providers/ads providers/consent providers/backend providers/attribution gadgets core backend services app server)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
     ${SOURCE_DIR}/providers/*.h ${SOURCE_DIR}/providers/*.cpp
     ${SOURCE_DIR}/gadgets/*.h ${SOURCE_DIR}/gadgets/*.cpp
     ${SOURCE_DIR}/core/*.h ${SOURCE_DIR}/core/*.cpp
     ${SOURCE_DIR}/backend/*.h ${SOURCE_DIR}/backend/*.cpp
     ${SOURCE_DIR}/services/*.h ${SOURCE_DIR}/services/*.cpp
     ${SOURCE_DIR}/server/*.h ${SOURCE_DIR}/server/*.cpp)

set(violations "")
foreach(source IN LISTS sources)
  folder_of(${source} from)
  if(source IN_LIST RULES_FILES)
    set(from rules)
  endif()
  if(NOT DEFINED allowed_${from})
    string(APPEND violations "\n  ${source}: its folder ${from} has no place in the table")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    folder_of(${included} to)
    if(to STREQUAL "" OR NOT to IN_LIST KNOWN)
      continue() # a header of a library or a generated one
    endif()
    if(DEFINED allowed_files_${from} AND included IN_LIST allowed_files_${from})
      continue()
    endif()
    if(NOT to IN_LIST allowed_${from})
      if(from STREQUAL "rules")
        string(APPEND violations "\n  ${source} includes ${included}: the document rules may include only platform/base and the SDK's types")
      else()
        string(APPEND violations "\n  ${source} includes ${included}: ${from} may not include ${to}")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes that cross the folders' order:${violations}")
endif()
