# install() rules, the desktop entry, the icons and CPack.
#
# Installed (prefix P, by `cmake --install build --prefix P` or the package):
#   P/bin/velmarrow                                  the program, when it is built
#   P/libexec/velmarrow/velmarrow-desktop            the desktop entry's launcher
#   P/share/applications/velmarrow.desktop           the desktop entry
#   P/share/icons/hicolor/NxN/apps/velmarrow.png     the icon, N = 32, 64, 128, 256
#   P/share/doc/velmarrow/README.md, LICENSE
include(GNUInstallDirs)

set(velmarrow_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmarrow)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${velmarrow_doc_dir})

if(TARGET velmarrow)
    install(TARGETS velmarrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The desktop entry, its launcher and the icons belong to the program on a
# freedesktop desktop; the icon tool runs at build time, so not when
# cross-compiling.
if(TARGET velmarrow AND UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING)
    # The icon's PNGs, drawn from the pixels the window uses.
    add_executable(make_icons ${PROJECT_SOURCE_DIR}/tools/make_icons.cpp)
    target_link_libraries(make_icons PRIVATE platform_common)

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
        set(velmarrow_program "${velmarrow_bin_dir}/velmarrow")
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
        configure_file("${velmarrow_source_dir}/packaging/velmarrow.desktop.in"
            "${staging}/velmarrow.desktop" @ONLY)
        file(INSTALL DESTINATION "${velmarrow_libexec_dir}" TYPE PROGRAM
            FILES "${staging}/velmarrow-desktop")
        file(INSTALL DESTINATION "${velmarrow_applications_dir}" TYPE FILE
            FILES "${staging}/velmarrow.desktop")
        file(REMOVE_RECURSE "${staging}")
    ]==])
endif()

# The Debian package: `cpack -G DEB` in the build folder, or the package target.
set(VELMARROW_PACKAGE_MAINTAINER "Velmarrow developers <dev@velmarrow.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME velmarrow)
set(CPACK_PACKAGE_VENDOR "Velmarrow developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMARROW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmarrow hides a short text message inside a picture and reads it back
with a password. It is a small desktop program with one 800 x 600 window, a
text console with a menu and line editing. The password only shifts the
message's characters: it keeps a message from a casual look, not from an
attacker.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMARROW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) names the libraries' packages, libsdl2 among them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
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
