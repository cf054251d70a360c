# Makes the release ZIP and checks what is in it.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB zips ${BUILD_DIR}/Glyphwick-*-win64.zip)
list(GET zips 0 zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
foreach(expected glyphwickhost.exe GlyphwickHelper.exe GlyphwickRegister.exe register.cmd unregister.cmd
                 README.txt extension/manifest.json extension/background.js extension/icons.js
                 extension/options.html extension/icons/glyph-blue.ico)
  string(FIND "${listing}" "/${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${expected} is missing from ${zip}:\n${listing}")
  endif()
endforeach()
string(FIND "${listing}" "extension/test" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the extension's tests must not ship:\n${listing}")
endif()
message(STATUS "${zip}:\n${listing}")
