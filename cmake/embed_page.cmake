# Turns the dashboard page into a C++ source that defines `dashboardHTML`.
# Run as: cmake -DINPUT=<page.html> -DOUTPUT=<file.cpp> -P embed_page.cmake
#
# Every byte is written as a \xNN escape, so the program serves the file's exact bytes whatever
# the page holds (quotes, backslashes, non-ASCII text) and however the checkout ends its lines.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)

set(literal "")
set(offset 0)
while(offset LESS hex_length)
  # 32 bytes to a line of the generated source.
  string(SUBSTRING "${hex}" ${offset} 64 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND literal "    \"${chunk}\"\n")
  math(EXPR offset "${offset} + 64")
endwhile()
if(literal STREQUAL "")
  set(literal "    \"\"\n")
endif()

set(source "// Generated at build time from src/dashboard/page.html by cmake/embed_page.cmake.
#include \"dashboard/page.h\"

namespace forgeloom {
namespace {

constexpr char kPage[] =
${literal};

}  // namespace

const std::string_view dashboardHTML(kPage, sizeof kPage - 1);

}  // namespace forgeloom
")

# Rewritten only when the text changes, so an unchanged page compiles nothing again.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${source}" @ONLY)
