
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/size/archive/archive_layout.cc" "CMakeFiles/wq4sfx.dir/archive/archive_layout.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/archive/archive_layout.cc.o.d"
  "/work/wt/size/archive/entry_rules.cc" "CMakeFiles/wq4sfx.dir/archive/entry_rules.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/archive/entry_rules.cc.o.d"
  "/work/wt/size/archive/options.cc" "CMakeFiles/wq4sfx.dir/archive/options.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/archive/options.cc.o.d"
  "/work/wt/size/archive/wq4zip_fields.cc" "CMakeFiles/wq4sfx.dir/archive/wq4zip_fields.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/archive/wq4zip_fields.cc.o.d"
  "/work/wt/size/codec/explode.cc" "CMakeFiles/wq4sfx.dir/codec/explode.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/codec/explode.cc.o.d"
  "/work/wt/size/control/command_line.cc" "CMakeFiles/wq4sfx.dir/control/command_line.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/control/command_line.cc.o.d"
  "/work/wt/size/control/run_sequence.cc" "CMakeFiles/wq4sfx.dir/control/run_sequence.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/control/run_sequence.cc.o.d"
  "/work/wt/size/control/stub_main.cc" "CMakeFiles/wq4sfx.dir/control/stub_main.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/control/stub_main.cc.o.d"
  "/work/wt/size/core/fatal.cc" "CMakeFiles/wq4sfx.dir/core/fatal.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/core/fatal.cc.o.d"
  "/work/wt/size/core/run_state.cc" "CMakeFiles/wq4sfx.dir/core/run_state.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/core/run_state.cc.o.d"
  "/work/wt/size/core/shown_text.cc" "CMakeFiles/wq4sfx.dir/core/shown_text.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/core/shown_text.cc.o.d"
  "/work/wt/size/extract/archive_reader.cc" "CMakeFiles/wq4sfx.dir/extract/archive_reader.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/archive_reader.cc.o.d"
  "/work/wt/size/extract/entry_loop.cc" "CMakeFiles/wq4sfx.dir/extract/entry_loop.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/entry_loop.cc.o.d"
  "/work/wt/size/extract/file_writer.cc" "CMakeFiles/wq4sfx.dir/extract/file_writer.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/file_writer.cc.o.d"
  "/work/wt/size/extract/patterns.cc" "CMakeFiles/wq4sfx.dir/extract/patterns.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/patterns.cc.o.d"
  "/work/wt/size/extract/target_directory.cc" "CMakeFiles/wq4sfx.dir/extract/target_directory.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/target_directory.cc.o.d"
  "/work/wt/size/extract/volume_label.cc" "CMakeFiles/wq4sfx.dir/extract/volume_label.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/extract/volume_label.cc.o.d"
  "/work/wt/size/platform/doscalls.cc" "CMakeFiles/wq4sfx.dir/platform/doscalls.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/doscalls.cc.o.d"
  "/work/wt/size/platform/drives.cc" "CMakeFiles/wq4sfx.dir/platform/drives.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/drives.cc.o.d"
  "/work/wt/size/platform/host.cc" "CMakeFiles/wq4sfx.dir/platform/host.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/host.cc.o.d"
  "/work/wt/size/platform/output_files.cc" "CMakeFiles/wq4sfx.dir/platform/output_files.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/output_files.cc.o.d"
  "/work/wt/size/platform/startup.cc" "CMakeFiles/wq4sfx.dir/platform/startup.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/startup.cc.o.d"
  "/work/wt/size/platform/transfers.cc" "CMakeFiles/wq4sfx.dir/platform/transfers.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/transfers.cc.o.d"
  "/work/wt/size/platform/write_root.cc" "CMakeFiles/wq4sfx.dir/platform/write_root.cc.o" "gcc" "CMakeFiles/wq4sfx.dir/platform/write_root.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
