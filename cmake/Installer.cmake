# The per-user MSI, built with wixl from packaging/Glyphwick.wxs:
#   Glyphwick-<version>-win64.msi in the build folder (target installer), and
#   the packages the installer tests use (target installer_test_packages, in
#   test-packages/, built only for the tests): an older build for the upgrade
#   test and copies that fail on purpose.
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
if(NOT WIXL OR NOT MSIBUILD)
  message(STATUS "wixl or msibuild not found: no MSI (apt-get install wixl msitools)")
  return()
endif()

set(msi_dir ${CMAKE_BINARY_DIR}/msi)
set(test_packages_dir ${CMAKE_BINARY_DIR}/test-packages)
file(MAKE_DIRECTORY ${msi_dir} ${test_packages_dir})
# wixl reads sources relative to the folder it builds in.
file(CREATE_LINK ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${msi_dir}/bin SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/packaging ${msi_dir}/packaging SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/extension ${msi_dir}/extension SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/helper/res ${msi_dir}/res SYMBOLIC)

# The extension's files as a fragment, one component per file with a GUID
# derived from its path, so the same file keeps its component across builds.
set(guid_namespace 473460dd-dd89-4f0f-93c8-779abc7400e7)
file(GLOB_RECURSE extension_files RELATIVE ${PROJECT_SOURCE_DIR}/extension ${PROJECT_SOURCE_DIR}/extension/*)
list(FILTER extension_files EXCLUDE REGEX "^test/")
list(SORT extension_files)
set(dirs .)  # "." is the extension folder itself
foreach(f IN LISTS extension_files)
  get_filename_component(d ${f} DIRECTORY)
  if(NOT d STREQUAL "")
    list(APPEND dirs ${d})
  endif()
endforeach()
list(REMOVE_DUPLICATES dirs)
set(fragment "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n  <Fragment>\n")
set(refs "")
foreach(d IN LISTS dirs)
  if(d STREQUAL ".")
    set(dir_id ExtensionDir)
    set(parent INSTALLDIR)
    set(name extension)
  else()
    string(MAKE_C_IDENTIFIER "ExtensionDir_${d}" dir_id)
    set(parent ExtensionDir)
    set(name ${d})
  endif()
  string(UUID guid NAMESPACE ${guid_namespace} NAME "dir:${d}" TYPE SHA1)
  string(APPEND fragment "    <DirectoryRef Id=\"${parent}\">\n      <Directory Id=\"${dir_id}\" Name=\"${name}\">\n")
  foreach(f IN LISTS extension_files)
    get_filename_component(fd ${f} DIRECTORY)
    if(fd STREQUAL "")
      set(fd .)
    endif()
    if(NOT fd STREQUAL d)
      continue()
    endif()
    get_filename_component(fname ${f} NAME)
    string(MAKE_C_IDENTIFIER "Extension_${f}" file_id)
    string(UUID guid NAMESPACE ${guid_namespace} NAME "file:${f}" TYPE SHA1)
    string(APPEND fragment "        <Component Id=\"${file_id}\" Guid=\"${guid}\">\n"
      "          <File Id=\"${file_id}\" Name=\"${fname}\" Source=\"extension/${f}\" />\n"
      "          <RegistryValue Root=\"HKCU\" Key=\"Software\\Glyphwick\\Files\" Name=\"${f}\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\" />\n"
      "        </Component>\n")
    string(APPEND refs "      <ComponentRef Id=\"${file_id}\" />\n")
  endforeach()
  string(UUID guid NAMESPACE ${guid_namespace} NAME "remove:${d}" TYPE SHA1)
  string(APPEND fragment "        <Component Id=\"Remove${dir_id}\" Guid=\"${guid}\">\n"
    "          <RemoveFolder Id=\"Remove${dir_id}\" On=\"uninstall\" />\n"
    "          <RegistryValue Root=\"HKCU\" Key=\"Software\\Glyphwick\\Folders\" Name=\"extension/${d}\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\" />\n"
    "        </Component>\n")
  string(APPEND refs "      <ComponentRef Id=\"Remove${dir_id}\" />\n")
  string(APPEND fragment "      </Directory>\n    </DirectoryRef>\n")
endforeach()
file(WRITE ${msi_dir}/Extension.wxs
  "${fragment}    <ComponentGroup Id=\"ExtensionFiles\">\n${refs}    </ComponentGroup>\n  </Fragment>\n</Wix>\n")
# The older build for the upgrade test has one file more, which the upgrade must remove.
string(UUID guid NAMESPACE ${guid_namespace} NAME "old-version-only" TYPE SHA1)
file(WRITE ${msi_dir}/Extension-old.wxs "${fragment}    <DirectoryRef Id=\"INSTALLDIR\">
      <Component Id=\"OldVersionOnly\" Guid=\"${guid}\">
        <File Id=\"OldVersionOnly\" Name=\"old-version-only.txt\" Source=\"packaging/README.txt\" />
        <RegistryValue Root=\"HKCU\" Key=\"Software\\Glyphwick\\Files\" Name=\"old-version-only.txt\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\" />
      </Component>
    </DirectoryRef>
    <ComponentGroup Id=\"ExtensionFiles\">\n${refs}      <ComponentRef Id=\"OldVersionOnly\" />\n    </ComponentGroup>\n  </Fragment>\n</Wix>\n")

function(glyphwick_msi output version fragment)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/Glyphwick.wxs ${msi_dir}/Glyphwick.wxs
    COMMAND ${WIXL} -a x64 -D Version=${version} -o ${output} Glyphwick.wxs ${fragment}
    # Rows wixl does not write: custom actions that run a program from the
    # Binary table, the registry search behind ALLOWEDIDS (wixl asserts on a
    # search for a key's default value) and the _Validation table.
    COMMAND ${MSIBUILD} ${output} -i ${PROJECT_SOURCE_DIR}/packaging/CustomAction.idt
    COMMAND ${MSIBUILD} ${output} -i ${PROJECT_SOURCE_DIR}/packaging/AppSearch.idt
    COMMAND ${MSIBUILD} ${output} -i ${PROJECT_SOURCE_DIR}/packaging/RegLocator.idt
    COMMAND ${MSIBUILD} ${output} -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('AppSearch', 50)"
    COMMAND ${MSIBUILD} ${output} -q "INSERT INTO InstallUISequence (Action, Sequence) VALUES ('AppSearch', 50)"
    COMMAND ${MSIBUILD} ${output} -i ${PROJECT_SOURCE_DIR}/packaging/_Validation.idt
    WORKING_DIRECTORY ${msi_dir}
    DEPENDS glyphwickhost GlyphwickHelper GlyphwickRegister GlyphwickSetup
            ${PROJECT_SOURCE_DIR}/packaging/Glyphwick.wxs ${PROJECT_SOURCE_DIR}/packaging/CustomAction.idt
            ${PROJECT_SOURCE_DIR}/packaging/RegLocator.idt ${PROJECT_SOURCE_DIR}/packaging/AppSearch.idt
            ${PROJECT_SOURCE_DIR}/packaging/_Validation.idt
            ${msi_dir}/${fragment}
            ${PROJECT_SOURCE_DIR}/packaging/README.txt ${PROJECT_SOURCE_DIR}/helper/res/GlyphwickHelper.ico
    VERBATIM)
endfunction()

set(GLYPHWICK_MSI ${CMAKE_BINARY_DIR}/Glyphwick-${PROJECT_VERSION}-win64.msi)
set(GLYPHWICK_OLD_MSI ${test_packages_dir}/Glyphwick-0.9.0-test.msi)
glyphwick_msi(${GLYPHWICK_MSI} ${PROJECT_VERSION} Extension.wxs)
glyphwick_msi(${GLYPHWICK_OLD_MSI} 0.9.0 Extension-old.wxs)
# For the rollback tests: copies that fail on purpose after the registration
# was written (install) and after it was removed but before the files go
# (uninstall); LETITPASS=1 on the command line lets them pass.
set(fail_script ${PROJECT_SOURCE_DIR}/tests/make-failing-msi.sh)
set(GLYPHWICK_FAIL_INSTALL_MSI ${test_packages_dir}/Glyphwick-fails-installing.msi)
set(GLYPHWICK_FAIL_UNINSTALL_MSI ${test_packages_dir}/Glyphwick-fails-uninstalling.msi)
add_custom_command(OUTPUT ${GLYPHWICK_FAIL_INSTALL_MSI}
  COMMAND bash ${fail_script} ${GLYPHWICK_MSI} ${GLYPHWICK_FAIL_INSTALL_MSI} 4003 "NOT REMOVE=\"ALL\""
  DEPENDS ${GLYPHWICK_MSI} ${fail_script} VERBATIM)
add_custom_command(OUTPUT ${GLYPHWICK_FAIL_UNINSTALL_MSI}
  COMMAND bash ${fail_script} ${GLYPHWICK_MSI} ${GLYPHWICK_FAIL_UNINSTALL_MSI} 3450 "REMOVE=\"ALL\""
  DEPENDS ${GLYPHWICK_MSI} ${fail_script} VERBATIM)
add_custom_target(installer ALL DEPENDS ${GLYPHWICK_MSI})
add_custom_target(installer_test_packages DEPENDS ${GLYPHWICK_OLD_MSI} ${GLYPHWICK_FAIL_INSTALL_MSI}
  ${GLYPHWICK_FAIL_UNINSTALL_MSI})
# The package is made by the installer target alone: two targets that both
# make one file may make it at the same time and spoil it.
add_dependencies(installer_test_packages installer)
