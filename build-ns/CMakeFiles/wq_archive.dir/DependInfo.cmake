
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/archive/archive_layout.cc" "CMakeFiles/wq_archive.dir/archive/archive_layout.cc.o" "gcc" "CMakeFiles/wq_archive.dir/archive/archive_layout.cc.o.d"
  "/work/wt/size/archive/entry_rules.cc" "CMakeFiles/wq_archive.dir/archive/entry_rules.cc.o" "gcc" "CMakeFiles/wq_archive.dir/archive/entry_rules.cc.o.d"
  "/work/wt/size/archive/options.cc" "CMakeFiles/wq_archive.dir/archive/options.cc.o" "gcc" "CMakeFiles/wq_archive.dir/archive/options.cc.o.d"
  "/work/wt/size/archive/wq4zip_fields.cc" "CMakeFiles/wq_archive.dir/archive/wq4zip_fields.cc.o" "gcc" "CMakeFiles/wq_archive.dir/archive/wq4zip_fields.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/size/build-ns/CMakeFiles/wq_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
