
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/platform/doscalls.cc" "CMakeFiles/wq_platform.dir/platform/doscalls.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/doscalls.cc.o.d"
  "/work/wt/size/platform/drives.cc" "CMakeFiles/wq_platform.dir/platform/drives.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/drives.cc.o.d"
  "/work/wt/size/platform/host.cc" "CMakeFiles/wq_platform.dir/platform/host.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/host.cc.o.d"
  "/work/wt/size/platform/output_files.cc" "CMakeFiles/wq_platform.dir/platform/output_files.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/output_files.cc.o.d"
  "/work/wt/size/platform/startup.cc" "CMakeFiles/wq_platform.dir/platform/startup.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/startup.cc.o.d"
  "/work/wt/size/platform/transfers.cc" "CMakeFiles/wq_platform.dir/platform/transfers.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/transfers.cc.o.d"
  "/work/wt/size/platform/write_root.cc" "CMakeFiles/wq_platform.dir/platform/write_root.cc.o" "gcc" "CMakeFiles/wq_platform.dir/platform/write_root.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
