file(REMOVE_RECURSE
  "CMakeFiles/wq_extractor.dir/control/command_line.cc.o"
  "CMakeFiles/wq_extractor.dir/control/command_line.cc.o.d"
  "CMakeFiles/wq_extractor.dir/control/run_sequence.cc.o"
  "CMakeFiles/wq_extractor.dir/control/run_sequence.cc.o.d"
  "CMakeFiles/wq_extractor.dir/core/fatal.cc.o"
  "CMakeFiles/wq_extractor.dir/core/fatal.cc.o.d"
  "CMakeFiles/wq_extractor.dir/core/run_state.cc.o"
  "CMakeFiles/wq_extractor.dir/core/run_state.cc.o.d"
  "CMakeFiles/wq_extractor.dir/core/shown_text.cc.o"
  "CMakeFiles/wq_extractor.dir/core/shown_text.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/archive_reader.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/archive_reader.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/entry_loop.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/entry_loop.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/file_writer.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/file_writer.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/patterns.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/patterns.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/target_directory.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/target_directory.cc.o.d"
  "CMakeFiles/wq_extractor.dir/extract/volume_label.cc.o"
  "CMakeFiles/wq_extractor.dir/extract/volume_label.cc.o.d"
  "libwq_extractor.a"
  "libwq_extractor.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_extractor.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
