
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/control/command_line.cc" "CMakeFiles/wq_extractor.dir/control/command_line.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/control/command_line.cc.o.d"
  "/work/wt/size/control/run_sequence.cc" "CMakeFiles/wq_extractor.dir/control/run_sequence.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/control/run_sequence.cc.o.d"
  "/work/wt/size/core/fatal.cc" "CMakeFiles/wq_extractor.dir/core/fatal.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/core/fatal.cc.o.d"
  "/work/wt/size/core/run_state.cc" "CMakeFiles/wq_extractor.dir/core/run_state.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/core/run_state.cc.o.d"
  "/work/wt/size/core/shown_text.cc" "CMakeFiles/wq_extractor.dir/core/shown_text.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/core/shown_text.cc.o.d"
  "/work/wt/size/extract/archive_reader.cc" "CMakeFiles/wq_extractor.dir/extract/archive_reader.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/archive_reader.cc.o.d"
  "/work/wt/size/extract/entry_loop.cc" "CMakeFiles/wq_extractor.dir/extract/entry_loop.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/entry_loop.cc.o.d"
  "/work/wt/size/extract/file_writer.cc" "CMakeFiles/wq_extractor.dir/extract/file_writer.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/file_writer.cc.o.d"
  "/work/wt/size/extract/patterns.cc" "CMakeFiles/wq_extractor.dir/extract/patterns.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/patterns.cc.o.d"
  "/work/wt/size/extract/target_directory.cc" "CMakeFiles/wq_extractor.dir/extract/target_directory.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/target_directory.cc.o.d"
  "/work/wt/size/extract/volume_label.cc" "CMakeFiles/wq_extractor.dir/extract/volume_label.cc.o" "gcc" "CMakeFiles/wq_extractor.dir/extract/volume_label.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/size/build-ns/CMakeFiles/wq_archive.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_explode.dir/DependInfo.cmake"
  "/work/wt/size/build-ns/CMakeFiles/wq_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
