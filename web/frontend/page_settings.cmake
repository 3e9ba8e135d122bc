# The values the pages' export embeds, run at every build:
#
#   cmake -DFRONTEND=<web/frontend> -DOUTPUT=<file> -DPOLICY_HOST=<origin>
#         [-DFORCED_URL=<address> -DFORCED_KEY=<key>] [-DCATALOG_SERVER=<address>] -P page_settings.cmake
#
# Writes every NEXT_PUBLIC_* value as the page build sees it (the build
# environment over the .env files, FORCED_* and CATALOG_SERVER over both) to
# OUTPUT, touching it only when one changes: the export depends on OUTPUT, so a
# changed value rebuilds the pages and an unchanged one nothing. Fails when the
# pages' account service or catalog server is not one the window's content
# policy lets them reach (the policy names CATALOG_SERVER, or no catalog server).
cmake_minimum_required(VERSION 3.25)

set(prefix "NEXT_PUBLIC_")
set(names)

# The .env files `next build` reads, the first to name a value winning.
foreach(file .env.production.local .env.local .env.production .env)
  if(NOT EXISTS "${FRONTEND}/${file}")
    continue()
  endif()
  file(STRINGS "${FRONTEND}/${file}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*(export[ \t]+)?(${prefix}[A-Za-z0-9_]*)[ \t]*=[ \t]*(.*)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    set(value "${CMAKE_MATCH_3}")
    string(STRIP "${value}" value)
    if(value MATCHES "^\"(.*)\"$")
      set(value "${CMAKE_MATCH_1}")
    elseif(value MATCHES "^'(.*)'$")
      set(value "${CMAKE_MATCH_1}")
    endif()
    if(NOT DEFINED "from_${name}")
      set("value_${name}" "${value}")
      set("from_${name}" "web/frontend/${file}")
      list(APPEND names "${name}")
    endif()
  endforeach()
endforeach()

# Only the names come from the listing (a value may hold anything); the values from $ENV.
execute_process(COMMAND "${CMAKE_COMMAND}" -E environment OUTPUT_VARIABLE environment)
string(REGEX MATCHALL "(^|\n)${prefix}[A-Za-z0-9_]*=" listed "${environment}")
foreach(entry IN LISTS listed)
  string(REGEX REPLACE "^\n?(.*)=$" "\\1" name "${entry}")
  set("value_${name}" "$ENV{${name}}")
  set("from_${name}" "the build environment")
  list(APPEND names "${name}")
endforeach()

if(NOT "${FORCED_URL}" STREQUAL "")
  foreach(pair "SUPABASE_URL;${FORCED_URL}" "SUPABASE_ANON_KEY;${FORCED_KEY}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    set("value_${prefix}${name}" "${value}")
    set("from_${prefix}${name}" "GROOVESEEK_ACCOUNT_SERVICE")
    list(APPEND names "${prefix}${name}")
  endforeach()
endif()

if(NOT "${CATALOG_SERVER}" STREQUAL "")
  set("value_${prefix}CATALOG_SERVER_URL" "${CATALOG_SERVER}")
  set("from_${prefix}CATALOG_SERVER_URL" "GROOVESEEK_CATALOG_SERVER")
  list(APPEND names "${prefix}CATALOG_SERVER_URL")
endif()

list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "")
foreach(name IN LISTS names)
  string(APPEND text "${name}=${value_${name}}\n")
endforeach()

# scheme://host[:port] in lower case, without a default port; "" when `address` has none.
function(origin_of address out)
  string(STRIP "${address}" address)
  if(NOT address MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#@]+@)?([^/?#]+)")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  string(TOLOWER "${CMAKE_MATCH_3}" authority)
  if((scheme STREQUAL "https" AND authority MATCHES ":443$") OR (scheme STREQUAL "http" AND authority MATCHES ":80$"))
    string(REGEX REPLACE ":[0-9]+$" "" authority "${authority}")
  endif()
  set(${out} "${scheme}://${authority}" PARENT_SCOPE)
endfunction()

# The policy's sources for the account service: its own host, and the hosted
# service's projects (https://*.supabase.co).
set(url "${value_${prefix}SUPABASE_URL}")
string(STRIP "${url}" url)
if(NOT url STREQUAL "")
  origin_of("${url}" pages)
  origin_of("${POLICY_HOST}" policy)
  if(NOT pages STREQUAL policy AND NOT pages MATCHES "^https://[a-z0-9-]+(\\.[a-z0-9-]+)*\\.supabase\\.co$")
    message(FATAL_ERROR
      "The pages would sign in at ${url} (NEXT_PUBLIC_SUPABASE_URL, from ${from_${prefix}SUPABASE_URL}), "
      "but the window's content policy lets them reach only ${POLICY_HOST} (GROOVESEEK_ACCOUNT_HOST) and "
      "https://*.supabase.co, so every sign-in would fail. Set GROOVESEEK_ACCOUNT_SERVICE to the service's "
      "address to set both (GROOVESEEK_ACCOUNT_SERVICE_KEY to its key), or make the two agree.")
  endif()
endif()

# The policy's catalog source is the build's catalog server, or none.
set(url "${value_${prefix}CATALOG_SERVER_URL}")
string(STRIP "${url}" url)
if(NOT url STREQUAL "")
  origin_of("${url}" pages)
  origin_of("${CATALOG_SERVER}" policy)
  if(NOT pages STREQUAL policy)
    if("${CATALOG_SERVER}" STREQUAL "")
      set(allowed "no catalog server (GROOVESEEK_CATALOG_SERVER is not set)")
    else()
      set(allowed "only ${CATALOG_SERVER} (GROOVESEEK_CATALOG_SERVER)")
    endif()
    message(FATAL_ERROR
      "The pages would reach the catalog server at ${url} (NEXT_PUBLIC_CATALOG_SERVER_URL, from "
      "${from_${prefix}CATALOG_SERVER_URL}), but the window's content policy lets them reach ${allowed}, so every "
      "catalog search without a stored connection would fail. Set GROOVESEEK_CATALOG_SERVER to the server's address "
      "to set both.")
  endif()
endif()

file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
