# libFuzzer targets: each fuzz/*_fuzz.cpp is one program, built with clang and linked
# with the core sources directly (no other targets in this mode).
# The dashboard is in: the settings and HTTP fuzzers drive its routes and its real server. The
# server's one Beast translation unit is most of this build's time; the library is static, so
# the fuzzers that do not reach the server do not link it.
add_library(forgeloom_fuzz_core STATIC ${CORE_SOURCES})
# Clang 14 cannot emit UBSan's function-type check for the parts a coroutine is split into
# ("Cannot represent a difference across sections"), so the one coroutine file goes without it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/http/server.cpp
                            PROPERTIES COMPILE_OPTIONS -fno-sanitize=function)
target_include_directories(forgeloom_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(forgeloom_fuzz_core SYSTEM PUBLIC ${Boost_INCLUDE_DIRS})
target_compile_options(forgeloom_fuzz_core PUBLIC -fsanitize=fuzzer-no-link,address,undefined)
target_link_libraries(forgeloom_fuzz_core PUBLIC Threads::Threads OpenSSL::Crypto)
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE ${FORGELOOM_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE forgeloom_fuzz_core)
endforeach()
