# Builds the boot page: copies the script and the style sheet under content-fingerprinted names, writes
# the page shell that refers to them, and generates the C++ asset table holding the three files.
# Run as: cmake -DSOURCE_DIR=… -DDIST_DIR=… -DTABLE_SOURCE=… -DDEFAULT_LOCAL_API_BASE=… -P build_boot_page.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE_DIR DIST_DIR TABLE_SOURCE DEFAULT_LOCAL_API_BASE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_boot_page.cmake: pass -D${required}=… on the command line")
  endif()
endforeach()

function(base64_of_hex hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(encoded "")
  set(offset 0)
  while(offset LESS hex_length)
    # Three bytes give four characters; a shorter last group is zero-filled and padded with "=".
    string(SUBSTRING "${hex}" ${offset} 6 group)
    string(LENGTH "${group}" group_length)
    math(EXPR char_count "${group_length} / 2 + 1")
    string(SUBSTRING "${group}000000" 0 6 group)
    math(EXPR value "0x${group}")
    foreach(index RANGE 3)
      if(index LESS char_count)
        math(EXPR sextet "(${value} >> (18 - 6 * ${index})) & 63")
        string(SUBSTRING "${alphabet}" ${sextet} 1 char)
        string(APPEND encoded "${char}")
      else()
        string(APPEND encoded "=")
      endif()
    endforeach()
    math(EXPR offset "${offset} + 6")
  endwhile()
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()

# The first eight characters of the base64url SHA-256 of a file.
function(content_fingerprint path out_var)
  file(SHA256 "${path}" digest)
  base64_of_hex("${digest}" encoded)
  string(REPLACE "+" "-" encoded "${encoded}")
  string(REPLACE "/" "_" encoded "${encoded}")
  string(SUBSTRING "${encoded}" 0 8 fingerprint)
  set(${out_var} "${fingerprint}" PARENT_SCOPE)
endfunction()

# A C++ string literal of the file's exact bytes, 32 bytes a line.
function(cxx_bytes_literal path out_var)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REPEAT "\\\\x.." 32 line_of_bytes)
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\"\n    \"" escaped "${escaped}")
  set(${out_var} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# The shell must refer to each source exactly once, or the page would load a stale or missing file.
function(replace_reference text_var reference replacement)
  string(FIND "${${text_var}}" "\"${reference}\"" first)
  string(FIND "${${text_var}}" "\"${reference}\"" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "frontend/index.html must refer to \"${reference}\" exactly once")
  endif()
  string(REPLACE "\"${reference}\"" "\"${replacement}\"" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${DIST_DIR}/assets")
file(MAKE_DIRECTORY "${DIST_DIR}/assets")
file(READ "${SOURCE_DIR}/index.html" shell)
set(keys "")
foreach(kind js css)
  file(READ "${SOURCE_DIR}/src/boot.${kind}" content)
  if(kind STREQUAL "js")
    string(FIND "${content}" "@DEFAULT_LOCAL_API_BASE@" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "frontend/src/boot.js must name @DEFAULT_LOCAL_API_BASE@")
    endif()
    string(REPLACE "@DEFAULT_LOCAL_API_BASE@" "${DEFAULT_LOCAL_API_BASE}" content "${content}")
  endif()
  set(built "${DIST_DIR}/boot.${kind}")
  file(WRITE "${built}" "${content}")
  content_fingerprint("${built}" fingerprint)
  set(name "assets/index-${fingerprint}.${kind}")
  file(RENAME "${built}" "${DIST_DIR}/${name}")
  replace_reference(shell "./src/boot.${kind}" "./${name}")
  list(APPEND keys "/${name}")
  set(${kind}_key "/${name}")
endforeach()
file(WRITE "${DIST_DIR}/index.html" "${shell}")
list(APPEND keys "/index.html")

# Content-security-policy hash source of the script bundle: standard Base64 of its SHA-256.
file(SHA256 "${DIST_DIR}${js_key}" script_digest)
base64_of_hex("${script_digest}" script_hash)

# The table must be sorted by key for its binary search.
list(SORT keys)
set(literals "")
set(entries "")
set(index 0)
foreach(key IN LISTS keys)
  cxx_bytes_literal("${DIST_DIR}${key}" literal)
  string(APPEND literals "// ${key}\nconstexpr char kAsset${index}[] =\n    ${literal};\n\n")
  string(APPEND entries "    {\"${key}\", {kAsset${index}, sizeof kAsset${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${TABLE_SOURCE}" "// Generated from frontend/ by build_boot_page.cmake; edit the sources there.
#include \"frontend/embedded_asset_table.hpp\"

namespace harlune {
namespace {

${literals}constexpr EmbeddedAsset kAssets[] = {
${entries}};

}  // namespace

EmbeddedAssetTable make_embedded_asset_table() {
  return EmbeddedAssetTable(kAssets, {\"'sha256-${script_hash}'\"});
}

}  // namespace harlune
")
