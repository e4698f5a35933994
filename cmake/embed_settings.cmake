# Writes the one source file that fixes an engine variant's build settings: the plan text,
# embedded byte for byte, the host, address and tool settings, and the download limits.
# Called as: cmake -DPLAN=... -DOUT=... -DRELEASE_HOST=... -DREGISTRY_HOST=... -DSTORAGE_SUFFIX=...
#                  -DSUPPORT_EMAIL=... -DCODESIGN_TOOL=... [-DIDLE_LIMIT_SECONDS=...]
#                  [-DHEADERS_LIMIT_SECONDS=...] -P embed_settings.cmake
# The limits are the engine's own (90 s idle, 60 min for the response headers) unless a test
# variant asks for shorter ones.
if(NOT DEFINED IDLE_LIMIT_SECONDS)
  set(IDLE_LIMIT_SECONDS 90)
endif()
if(NOT DEFINED HEADERS_LIMIT_SECONDS)
  set(HEADERS_LIMIT_SECONDS 3600)
endif()
foreach(limit IDLE_LIMIT_SECONDS HEADERS_LIMIT_SECONDS)
  if(NOT ${limit} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${limit} must be a whole number of seconds above 0, not '${${limit}}'")
  endif()
endforeach()
file(READ "${PLAN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
# Every byte becomes a hex escape inside a string literal, 32 bytes to a line: any byte value is
# then a valid char (a list of values such as 0xd0 would be a narrowing error), and no quote,
# backslash or "??" in the plan can end or change the literal. An escape is always followed by
# another escape or a closing quote, so none runs into the next.
string(REGEX REPLACE "(................................................................)" "\\1\"\n    \"" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${lines}")
foreach(v RELEASE_HOST REGISTRY_HOST STORAGE_SUFFIX SUPPORT_EMAIL CODESIGN_TOOL)
  string(REPLACE "\\" "\\\\" ${v} "${${v}}")
  string(REPLACE "\"" "\\\"" ${v} "${${v}}")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ${PLAN}; do not edit.
#include \"base/settings.hpp\"
namespace {
const char plan_bytes[] =
    \"${bytes}\";
}
namespace zort {
Settings variantSettings() {
    return Settings{std::string_view(plan_bytes, ${size}), \"${RELEASE_HOST}\", \"${REGISTRY_HOST}\",
                    \"${STORAGE_SUFFIX}\", \"${SUPPORT_EMAIL}\", \"${CODESIGN_TOOL}\",
                    std::chrono::seconds(${IDLE_LIMIT_SECONDS}), std::chrono::seconds(${HEADERS_LIMIT_SECONDS})};
}
}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
