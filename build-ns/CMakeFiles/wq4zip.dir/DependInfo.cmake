
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/packer/wq4zip_main.cc" "CMakeFiles/wq4zip.dir/packer/wq4zip_main.cc.o" "gcc" "CMakeFiles/wq4zip.dir/packer/wq4zip_main.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/size/build-ns/CMakeFiles/wq_packer.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_extractor.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_archive.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_explode.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_platform.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_implode.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
