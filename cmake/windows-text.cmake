# Text files for the Windows .zip, with CR LF line ends, made when the
# build is configured and installed at its top.
function(windows_text source name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/${name} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
endfunction()

# A manual page as plain text, as `man` shows it, without overstrikes.
function(windows_manual_page page name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  find_program(KESTRIX_GROFF groff REQUIRED)
  execute_process(COMMAND ${KESTRIX_GROFF} -man -Tascii -rcR=1 -P-cbou ${page}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${page}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/${name} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
endfunction()
