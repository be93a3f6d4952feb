# libFuzzer targets: each fuzz/*_fuzz.cpp is one program, built with clang and linked
# with the core sources directly (no other targets in this mode).
# The dashboard (Beast, coroutines) is left out: no fuzz target needs it, and it would only cost
# build time here.
set(FUZZ_CORE_SOURCES ${CORE_SOURCES})
list(FILTER FUZZ_CORE_SOURCES EXCLUDE REGEX "/src/dashboard/|/src/cli/serve_command\\.cpp$")
add_library(forgeloom_fuzz_core STATIC ${FUZZ_CORE_SOURCES})
target_include_directories(forgeloom_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(forgeloom_fuzz_core SYSTEM PUBLIC ${Boost_INCLUDE_DIRS})
target_compile_options(forgeloom_fuzz_core PUBLIC -fsanitize=fuzzer-no-link,address,undefined)
target_link_libraries(forgeloom_fuzz_core PUBLIC Threads::Threads OpenSSL::Crypto)
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE forgeloom_fuzz_core)
endforeach()
