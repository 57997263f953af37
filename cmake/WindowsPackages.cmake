# The Windows packages, for a Windows build (the MinGW-w64 cross-build):
#   cmake --build build-win --target windows_packages
# writes, in the build folder,
#   velmarrow-VERSION-win64-setup.exe   the installer (NSIS's makensis, packaging/velmarrow.nsi)
#   velmarrow-VERSION-win64.zip         the portable program: velmarrow.exe, README.txt, LICENSE.txt
# both with the programs stripped; the console twin of the program, when the
# build has one (the velmarrow_console target), goes beside velmarrow.exe. The
# installer is left out when makensis is not found.
set(velmarrow_windows_stage ${PROJECT_BINARY_DIR}/windows-packages)
set(velmarrow_windows_base velmarrow-${PROJECT_VERSION}-win64)
set(VELMARROW_INSTALLER ${PROJECT_BINARY_DIR}/${velmarrow_windows_base}-setup.exe)
set(VELMARROW_PORTABLE_ZIP ${PROJECT_BINARY_DIR}/${velmarrow_windows_base}.zip)

# The programs packaged, as file names: the program, then its console twin.
set(VELMARROW_WINDOWS_PROGRAMS velmarrow.exe)
set(velmarrow_stage_commands
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmarrow> ${velmarrow_windows_stage}/velmarrow.exe)
set(velmarrow_console_define "")
if(TARGET velmarrow_console)
    get_target_property(velmarrow_console_name velmarrow_console OUTPUT_NAME)
    if(NOT velmarrow_console_name)
        set(velmarrow_console_name velmarrow_console)
    endif()
    # Its own suffix where it has one (velmarrow.com beside velmarrow.exe).
    get_target_property(velmarrow_console_suffix velmarrow_console SUFFIX)
    if(NOT velmarrow_console_suffix)
        set(velmarrow_console_suffix ${CMAKE_EXECUTABLE_SUFFIX})
    endif()
    set(velmarrow_console_name ${velmarrow_console_name}${velmarrow_console_suffix})
    list(APPEND VELMARROW_WINDOWS_PROGRAMS ${velmarrow_console_name})
    list(APPEND velmarrow_stage_commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmarrow_console>
        ${velmarrow_windows_stage}/${velmarrow_console_name})
    set(velmarrow_console_define -DCONSOLE_PROGRAM=${velmarrow_console_name})
endif()
set(velmarrow_windows_files ${velmarrow_windows_stage}/README.txt ${velmarrow_windows_stage}/LICENSE.txt)
foreach(program ${VELMARROW_WINDOWS_PROGRAMS})
    list(APPEND velmarrow_windows_files ${velmarrow_windows_stage}/${program})
    list(APPEND velmarrow_stage_commands COMMAND ${CMAKE_STRIP} ${velmarrow_windows_stage}/${program})
endforeach()

add_custom_command(OUTPUT ${velmarrow_windows_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${velmarrow_windows_stage}
    ${velmarrow_stage_commands}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${velmarrow_windows_stage}/README.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${velmarrow_windows_stage}/LICENSE.txt
    DEPENDS velmarrow $<TARGET_NAME_IF_EXISTS:velmarrow_console> ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Staging the Windows packages' files"
    VERBATIM)

# The zip's time stamps are the last commit's, when known.
set(velmarrow_zip_time "")
if(velmarrow_source_date_epoch)
    set(velmarrow_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${velmarrow_source_date_epoch}")
    string(TIMESTAMP velmarrow_zip_time "--mtime=%Y-%m-%d %H:%M:%S UTC" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${velmarrow_saved_epoch}")
endif()
add_custom_command(OUTPUT ${VELMARROW_PORTABLE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${VELMARROW_PORTABLE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${VELMARROW_PORTABLE_ZIP} --format=zip ${velmarrow_zip_time}
        ${VELMARROW_WINDOWS_PROGRAMS} README.txt LICENSE.txt
    WORKING_DIRECTORY ${velmarrow_windows_stage}
    DEPENDS ${velmarrow_windows_files}
    COMMENT "Writing ${velmarrow_windows_base}.zip"
    VERBATIM)
set(velmarrow_windows_packages ${VELMARROW_PORTABLE_ZIP})

find_program(VELMARROW_MAKENSIS makensis DOC "NSIS's compiler, for the Windows installer")
if(VELMARROW_MAKENSIS)
    add_custom_command(OUTPUT ${VELMARROW_INSTALLER}
        COMMAND ${VELMARROW_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DVENDOR=${VELMARROW_VENDOR}
            -DSTAGE=${velmarrow_windows_stage} -DICON=${PROJECT_SOURCE_DIR}/packaging/velmarrow.ico
            ${velmarrow_console_define}
            -DOUTFILE=${VELMARROW_INSTALLER} ${PROJECT_SOURCE_DIR}/packaging/velmarrow.nsi
        DEPENDS ${velmarrow_windows_files} ${PROJECT_SOURCE_DIR}/packaging/velmarrow.nsi
            ${PROJECT_SOURCE_DIR}/packaging/velmarrow.ico
        COMMENT "Writing ${velmarrow_windows_base}-setup.exe"
        VERBATIM)
    list(APPEND velmarrow_windows_packages ${VELMARROW_INSTALLER})
endif()
add_custom_target(windows_packages DEPENDS ${velmarrow_windows_packages})
