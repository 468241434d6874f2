# The suite's shell scripts as the build writes them out: the shared answer to --help and
# --version (packaging/scripts/standard-options.sh) takes the place of a script's line
# "@KV_STANDARD_OPTIONS@", and the script's other @VARIABLES@ are filled in.
#
#   kv_configure_script(<source> <output> [REPLACE <text> <with>]...)
#
# REPLACE pairs change the source's text first (for values known only at install time). The
# output is executable.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../packaging/scripts/standard-options.sh kv_standard_options_text)
# The helper's own comment stays in its file; the scripts get one line in its place.
string(REGEX REPLACE "^(#[^\n]*\n)+" "" kv_standard_options_text "${kv_standard_options_text}")
string(CONFIGURE "# --help and --version, answered before anything else (packaging/scripts/standard-options.sh):\n${kv_standard_options_text}"
  KV_STANDARD_OPTIONS @ONLY)
string(REGEX REPLACE "\n$" "" KV_STANDARD_OPTIONS "${KV_STANDARD_OPTIONS}")

function(kv_configure_script source output)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "REPLACE")
  file(READ ${source} text)
  string(FIND "${text}" "\n@KV_STANDARD_OPTIONS@\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${source} has no line @KV_STANDARD_OPTIONS@")
  endif()
  while(arg_REPLACE)
    list(POP_FRONT arg_REPLACE from to)
    string(REPLACE "${from}" "${to}" text "${text}")
  endwhile()
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
  file(CHMOD ${output} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source}
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/scripts/standard-options.sh)
endfunction()
