# install() rules, the desktop entry, the icons, the manual page, the AppStream
# metadata and CPack.
#
# Installed (prefix P, by `cmake --install build --prefix P` or the package):
#   P/bin/velmarrow                                  the program, when it is built
#   P/libexec/velmarrow/velmarrow                    its window program (Linux), which
#                                                    bin/velmarrow starts without a command
#   P/libexec/velmarrow/velmarrow-desktop            the desktop entry's launcher
#   P/share/applications/org.velmarrow.velmarrow.desktop   the desktop entry
#   P/share/metainfo/org.velmarrow.velmarrow.metainfo.xml  the AppStream metadata
#   P/share/icons/hicolor/NxN/apps/velmarrow.png     the icon, N = 32, 64, 128, 256
#   P/share/man/man1/velmarrow.1.gz                  the manual page
#   P/share/lintian/overrides/velmarrow              lintian's one misreading (a static-pie bin/velmarrow)
#   P/share/doc/velmarrow/README.md, copyright, changelog.gz
#   P/share/bash-completion/completions/velmarrow    the shells' completions
#   P/share/zsh/site-functions/_velmarrow            (vendor-completions for P = /usr)
#   P/share/fish/vendor_completions.d/velmarrow.fish
include(GNUInstallDirs)

# Who makes and who packages Velmarrow: named in the package, the copyright
# file, the changelog, the AppStream metadata and the Windows installer.
set(VELMARROW_VENDOR "Velmarrow developers" CACHE STRING
    "Who makes Velmarrow: the package vendor and the publisher on Windows")
set(VELMARROW_MAINTAINER "Velmarrow developers <dev@velmarrow.invalid>" CACHE STRING
    "Who maintains the package, as \"Name <address>\": the Debian Maintainer field")

# The dates a release carries come from the last commit, so that two builds
# of one commit are alike; SOURCE_DATE_EPOCH, when set, wins.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(velmarrow_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    set(velmarrow_source_date_epoch "")
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE velmarrow_source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET RESULT_VARIABLE git_result)
        if(NOT git_result EQUAL 0)
            set(velmarrow_source_date_epoch "")
        endif()
    endif()
endif()

set(velmarrow_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmarrow)
set(velmarrow_packaging_dir ${PROJECT_BINARY_DIR}/packaging-files)

# What an install writes in the build folder, the manifest and the staging
# folders' parent, is made now by whoever builds: a `sudo cmake --install`
# then writes into files that keep their owner, and a package or install
# made later without sudo can still write them.
if(NOT EXISTS ${PROJECT_BINARY_DIR}/install_manifest.txt)
    file(TOUCH ${PROJECT_BINARY_DIR}/install_manifest.txt)
endif()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${velmarrow_doc_dir})

if(UNIX AND NOT APPLE)
    # The shells' completions, where each shell reads them: bash-completion's
    # folder and fish's vendor folder under the prefix; for zsh its
    # site-functions, except under /usr (the package), where Debian's zsh
    # reads vendor-completions instead. The prefix is known only when the
    # install runs.
    set(velmarrow_completions ${PROJECT_SOURCE_DIR}/packaging/completions)
    install(FILES ${velmarrow_completions}/velmarrow.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velmarrow)
    install(FILES ${velmarrow_completions}/velmarrow.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
    install(CODE "
        if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
            set(velmarrow_zsh_folder vendor-completions)
        else()
            set(velmarrow_zsh_folder site-functions)
        endif()
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${velmarrow_zsh_folder}\"
            TYPE FILE FILES \"${velmarrow_completions}/_velmarrow\")
    ")
endif()

if(UNIX AND NOT APPLE)
    # The Debian way: a machine-readable copyright file in place of the
    # licence's copy, the changelog and the manual page compressed without a
    # name or time stamp.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${velmarrow_packaging_dir}/copyright @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${velmarrow_packaging_dir}/changelog @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${velmarrow_app_id}.metainfo.xml.in
        ${velmarrow_packaging_dir}/${velmarrow_app_id}.metainfo.xml @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/velmarrow.1 ${velmarrow_packaging_dir}/velmarrow.1 COPYONLY)
    set(velmarrow_gzipped "")
    foreach(name changelog velmarrow.1)
        add_custom_command(OUTPUT ${velmarrow_packaging_dir}/${name}.gz
            COMMAND gzip -n -9 -k -f ${velmarrow_packaging_dir}/${name}
            DEPENDS ${velmarrow_packaging_dir}/${name}
            COMMENT "Compressing ${name}"
            VERBATIM)
        list(APPEND velmarrow_gzipped ${velmarrow_packaging_dir}/${name}.gz)
    endforeach()
    add_custom_target(velmarrow_docs ALL DEPENDS ${velmarrow_gzipped})
    install(FILES ${velmarrow_packaging_dir}/copyright ${velmarrow_packaging_dir}/changelog.gz
        DESTINATION ${velmarrow_doc_dir})
    install(FILES ${velmarrow_packaging_dir}/velmarrow.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${velmarrow_packaging_dir}/${velmarrow_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${velmarrow_doc_dir})
endif()

if(TARGET velmarrow)
    set(velmarrow_installed_programs ${CMAKE_INSTALL_BINDIR}/velmarrow)
    install(TARGETS velmarrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(TARGET velmarrow_window)
        # The window program, which `velmarrow` starts when given no command.
        install(TARGETS velmarrow_window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/velmarrow)
        list(APPEND velmarrow_installed_programs ${CMAKE_INSTALL_LIBEXECDIR}/velmarrow/velmarrow)
    endif()
    get_target_property(velmarrow_static_pie velmarrow VELMARROW_STATIC_PIE)
    if(velmarrow_static_pie)
        # What lintian mistakes bin/velmarrow for, and why.
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmarrow.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME velmarrow)
    endif()
    if(UNIX AND NOT APPLE AND CMAKE_STRIP)
        # A stripped install (the package's) also drops the sections nothing
        # reads at run time, the compilers' .comment among them, as Debian's
        # own packages do.
        foreach(program ${velmarrow_installed_programs})
            install(CODE "
                if(CMAKE_INSTALL_DO_STRIP)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                        --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
                endif()
            ")
        endforeach()
    endif()
endif()

# The desktop entry, its launcher and the icons belong to the program on a
# freedesktop desktop; the icon tool runs at build time, so not when
# cross-compiling.
if(TARGET velmarrow AND UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING)
    # The icon's PNGs, drawn from the pixels the window uses.
    add_executable(make_icons ${PROJECT_SOURCE_DIR}/tools/make_icons.cpp)
    target_link_libraries(make_icons PRIVATE imaging platform_common)

    set(velmarrow_icon_sizes 32 64 128 256)
    set(velmarrow_icon_dir ${PROJECT_BINARY_DIR}/icons/hicolor)
    set(velmarrow_icon_files "")
    foreach(size ${velmarrow_icon_sizes})
        list(APPEND velmarrow_icon_files ${velmarrow_icon_dir}/${size}x${size}/apps/velmarrow.png)
        install(FILES ${velmarrow_icon_dir}/${size}x${size}/apps/velmarrow.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_command(OUTPUT ${velmarrow_icon_files}
        COMMAND make_icons ${velmarrow_icon_dir} ${velmarrow_icon_sizes}
        DEPENDS make_icons
        COMMENT "Writing the icon's PNGs"
        VERBATIM)
    add_custom_target(velmarrow_icons ALL DEPENDS ${velmarrow_icon_files})

    # The launcher and the entry name absolute paths under the prefix, which
    # `cmake --install --prefix` and CPack choose only at install time, so they
    # are filled in then. A staging folder per destination keeps concurrent
    # installs (a test's and a package's) apart.
    install(CODE "
        set(velmarrow_source_dir \"${PROJECT_SOURCE_DIR}\")
        set(velmarrow_staging_root \"${PROJECT_BINARY_DIR}/packaging\")
        set(velmarrow_bin_dir \"${CMAKE_INSTALL_BINDIR}\")
        set(velmarrow_libexec_dir \"${CMAKE_INSTALL_LIBEXECDIR}\")
        set(velmarrow_applications_dir \"${CMAKE_INSTALL_DATADIR}/applications\")
        set(velmarrow_app_id \"${velmarrow_app_id}\")
        set(velmarrow_has_window_program $<TARGET_EXISTS:velmarrow_window>)
    ")
    install(CODE [==[
        # A relative prefix (`--prefix out`) is taken from the current folder,
        # as the other rules take it, but the entry and launcher need it whole.
        get_filename_component(velmarrow_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
        function(velmarrow_full_path variable directory)
            if(IS_ABSOLUTE "${directory}")
                set(${variable} "${directory}" PARENT_SCOPE)
            else()
                set(${variable} "${velmarrow_prefix}/${directory}" PARENT_SCOPE)
            endif()
        endfunction()
        velmarrow_full_path(velmarrow_bin_dir "${velmarrow_bin_dir}")
        velmarrow_full_path(velmarrow_libexec_dir "${velmarrow_libexec_dir}/velmarrow")
        velmarrow_full_path(velmarrow_applications_dir "${velmarrow_applications_dir}")
        # The menu entry starts the window program itself, where there is one
        # of its own, rather than through the command line.
        if(velmarrow_has_window_program)
            set(velmarrow_program "${velmarrow_libexec_dir}/velmarrow")
        else()
            set(velmarrow_program "${velmarrow_bin_dir}/velmarrow")
        endif()
        set(velmarrow_launcher "${velmarrow_libexec_dir}/velmarrow-desktop")
        if(velmarrow_launcher MATCHES "[\n\r]")
            message(FATAL_ERROR "The install prefix holds a line break: ${CMAKE_INSTALL_PREFIX}")
        endif()

        # In sh, one single-quoted word.
        string(REPLACE "'" "'\\''" VELMARROW_PROGRAM_SH "${velmarrow_program}")
        set(VELMARROW_PROGRAM_SH "'${VELMARROW_PROGRAM_SH}'")

        # In Exec=, a path with a reserved character is double-quoted with
        # " ` $ \ escaped; then, the key being a string, every \ is doubled.
        set(exec "${velmarrow_launcher}")
        string(REPLACE "%" "%%" exec "${exec}")
        string(REGEX MATCH "[] \t\"'><~|&;$*?#()`[]" reserved "${exec}")
        string(FIND "${exec}" "\\" backslash)
        if(reserved OR NOT backslash EQUAL -1)
            string(REPLACE "\\" "\\\\" exec "${exec}")
            string(REPLACE "\"" "\\\"" exec "${exec}")
            string(REPLACE "`" "\\`" exec "${exec}")
            string(REPLACE "$" "\\$" exec "${exec}")
            set(exec "\"${exec}\"")
        endif()
        string(REPLACE "\\" "\\\\" VELMARROW_DESKTOP_EXEC "${exec}")

        string(SHA1 staging "$ENV{DESTDIR}|${velmarrow_prefix}")
        set(staging "${velmarrow_staging_root}/${staging}")
        configure_file("${velmarrow_source_dir}/packaging/velmarrow-desktop.in"
            "${staging}/velmarrow-desktop" @ONLY)
        configure_file("${velmarrow_source_dir}/packaging/${velmarrow_app_id}.desktop.in"
            "${staging}/${velmarrow_app_id}.desktop" @ONLY)
        file(INSTALL DESTINATION "${velmarrow_libexec_dir}" TYPE PROGRAM
            FILES "${staging}/velmarrow-desktop")
        file(INSTALL DESTINATION "${velmarrow_applications_dir}" TYPE FILE
            FILES "${staging}/${velmarrow_app_id}.desktop")
        file(REMOVE_RECURSE "${staging}")
    ]==])
endif()

# The Windows installer and the portable .zip.
if(WIN32 AND TARGET velmarrow)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackages.cmake)
endif()

# The Debian package: `cpack -G DEB` in the build folder, or the package target.
set(CPACK_PACKAGE_NAME velmarrow)
set(CPACK_PACKAGE_VENDOR "${VELMARROW_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMARROW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmarrow hides a short text message inside a picture and reads it back
with a password. It is a small desktop program with one 800 x 600 window, a
text console with a menu and line editing, and a command line. The password
only shifts the message's characters: it keeps a message from a casual look,
not from an attacker.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMARROW_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps (dpkg-dev) names the linked libraries' packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's time stamps are the last commit's, read by CPack when it runs.
if(velmarrow_source_date_epoch)
    set(velmarrow_cpack_config ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
    file(WRITE ${velmarrow_cpack_config} "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${velmarrow_source_date_epoch})
endif()
")
    set(CPACK_PROJECT_CONFIG_FILE ${velmarrow_cpack_config})
endif()
# Screen readers need no package of ours, not even a Recommends: the program
# speaks the accessibility bus's protocol itself (platform/README.md).
# SDL2, loaded when the window opens, is not linked: name it here.
get_property(loaded_library_depends GLOBAL PROPERTY VELMARROW_LOADED_LIBRARY_DEPENDS)
if(loaded_library_depends)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${loaded_library_depends}")
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/__pycache__/")
include(CPack)
