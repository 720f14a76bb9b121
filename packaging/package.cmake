# The Debian package (make package), made by CPack from the install rules, and the files that
# only a package carries: its copyright file, its changelog and the lintian overrides of the
# static stubs. Included from the top CMakeLists.txt after the install rules.

# The Maintainer field and the changelog's signature: -DWQ_MAINTAINER="Name <address>", else
# WQ_MAINTAINER or Debian's DEBFULLNAME and DEBEMAIL from the environment, else the address that
# the project's own history carries (which also signs the changelog's entries of the past).
set(WQ_PROJECT_MAINTAINER "wq4zip maintainers <maintainers@users.noreply.c-seed-e0317550.example>")
set(maintainer "${WQ_PROJECT_MAINTAINER}")
if(DEFINED ENV{WQ_MAINTAINER} AND NOT "$ENV{WQ_MAINTAINER}" STREQUAL "")
  set(maintainer "$ENV{WQ_MAINTAINER}")
elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(WQ_MAINTAINER "${maintainer}" CACHE STRING "The package's maintainer: Name <address>")
if(NOT WQ_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "WQ_MAINTAINER must read \"Name <user@host.domain>\": ${WQ_MAINTAINER}")
endif()

# The package is not native: the upstream version and the package's revision.
set(WQ_PACKAGE_RELEASE 1)
set(WQ_PACKAGE_VERSION ${PROJECT_VERSION}-${WQ_PACKAGE_RELEASE})

# Manual pages and the changelog are installed compressed, as gzip -9n writes them: the most
# compression, and no name or time in the header, so that the same sources give the same bytes.
set(package_dir ${CMAKE_BINARY_DIR}/package-files)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${package_dir}/changelog.Debian @ONLY)
set(compressed)
foreach(source ${CMAKE_SOURCE_DIR}/man/wq4zip.1 ${CMAKE_SOURCE_DIR}/man/wq4sfx.1
               ${package_dir}/changelog.Debian)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${package_dir}/${name}.gz
                     COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${source}
                             ${package_dir}/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${package_dir}/${name}.gz)
endforeach()
add_custom_target(wq_package_files ALL DEPENDS ${compressed})

install(FILES ${package_dir}/wq4zip.1.gz ${package_dir}/wq4sfx.1.gz DESTINATION share/man/man1)
install(FILES ${package_dir}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/wq4zip)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME wq4zip)

# Its dependencies come from dpkg-shlibdeps, which finds the shared libraries wq4zip uses; the
# stubs are static and need none.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wq4zip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WQ_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT "${WQ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${WQ_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting archives that restore on any Linux")
# One string, in lines of at most 80 characters (each becomes a line of the field): set() with
# several strings would make a list, joined with ';' in the package.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "wq4zip packs files into one executable: a small static stub, wq4sfx,\n"
    "followed by the files compressed in the PKWARE Data Compression Library\n"
    "format. Whoever receives it runs it with a target directory and gets the\n"
    "files back with their dates, permission bits and checked contents. wq4zip\n"
    "also lists, tests and restores such files. Stubs for x86-64 and aarch64\n"
    "are included: wq4zip create --arch picks the machine the file is for.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
