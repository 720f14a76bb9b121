
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/packer/archive_walk.cc" "CMakeFiles/wq_packer.dir/packer/archive_walk.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/archive_walk.cc.o.d"
  "/work/wt/size/packer/archive_writer.cc" "CMakeFiles/wq_packer.dir/packer/archive_writer.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/archive_writer.cc.o.d"
  "/work/wt/size/packer/byte_source.cc" "CMakeFiles/wq_packer.dir/packer/byte_source.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/byte_source.cc.o.d"
  "/work/wt/size/packer/collect_files.cc" "CMakeFiles/wq_packer.dir/packer/collect_files.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/collect_files.cc.o.d"
  "/work/wt/size/packer/create_job.cc" "CMakeFiles/wq_packer.dir/packer/create_job.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/create_job.cc.o.d"
  "/work/wt/size/packer/dos_stamp.cc" "CMakeFiles/wq_packer.dir/packer/dos_stamp.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/dos_stamp.cc.o.d"
  "/work/wt/size/packer/inspect_commands.cc" "CMakeFiles/wq_packer.dir/packer/inspect_commands.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/inspect_commands.cc.o.d"
  "/work/wt/size/packer/options_and_label.cc" "CMakeFiles/wq_packer.dir/packer/options_and_label.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/options_and_label.cc.o.d"
  "/work/wt/size/packer/pack_stream.cc" "CMakeFiles/wq_packer.dir/packer/pack_stream.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/pack_stream.cc.o.d"
  "/work/wt/size/packer/path_filter.cc" "CMakeFiles/wq_packer.dir/packer/path_filter.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/path_filter.cc.o.d"
  "/work/wt/size/packer/printable_text.cc" "CMakeFiles/wq_packer.dir/packer/printable_text.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/printable_text.cc.o.d"
  "/work/wt/size/packer/progress_line.cc" "CMakeFiles/wq_packer.dir/packer/progress_line.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/progress_line.cc.o.d"
  "/work/wt/size/packer/stored_name.cc" "CMakeFiles/wq_packer.dir/packer/stored_name.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/stored_name.cc.o.d"
  "/work/wt/size/packer/stream_check.cc" "CMakeFiles/wq_packer.dir/packer/stream_check.cc.o" "gcc" "CMakeFiles/wq_packer.dir/packer/stream_check.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/size/build-ns/CMakeFiles/wq_extractor.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_implode.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_archive.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_explode.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
