# The release zip's contents beside forgeloom.exe: the simulated chain and its demo, the manual
# as text, the Prometheus rules in a folder of their own. Every text file gets CRLF line ends, as
# cmd.exe needs for its labels and Notepad shows best; the sources keep LF.

# forgeloom_zip_text(source name [folder]): into the zip's top folder, or the folder named.
function(forgeloom_zip_text source name)
  set(folder .)
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  set(target ${CMAKE_BINARY_DIR}/zip-text/${folder}/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${target}.new "${text}")
  # Rewritten only when it changed, so an unchanged configure does not repack.
  configure_file(${target}.new ${target} COPYONLY)
  install(FILES ${target} DESTINATION ${folder})
endfunction()

install(TARGETS velmorad-sim RUNTIME DESTINATION .)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/README.md README.md)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/packaging/windows/MANUAL.txt MANUAL.txt)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/packaging/windows/demo.cmd demo.cmd)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/packaging/windows/demo-start.js demo-start.js)
forgeloom_zip_text(${CMAKE_SOURCE_DIR}/packaging/prometheus/forgeloom-rules.yml
  forgeloom-rules.yml prometheus)
