file(REMOVE_RECURSE
  "CMakeFiles/wq_packer.dir/packer/archive_walk.cc.o"
  "CMakeFiles/wq_packer.dir/packer/archive_walk.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/archive_writer.cc.o"
  "CMakeFiles/wq_packer.dir/packer/archive_writer.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/byte_source.cc.o"
  "CMakeFiles/wq_packer.dir/packer/byte_source.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/collect_files.cc.o"
  "CMakeFiles/wq_packer.dir/packer/collect_files.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/create_job.cc.o"
  "CMakeFiles/wq_packer.dir/packer/create_job.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/dos_stamp.cc.o"
  "CMakeFiles/wq_packer.dir/packer/dos_stamp.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/inspect_commands.cc.o"
  "CMakeFiles/wq_packer.dir/packer/inspect_commands.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/options_and_label.cc.o"
  "CMakeFiles/wq_packer.dir/packer/options_and_label.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/pack_stream.cc.o"
  "CMakeFiles/wq_packer.dir/packer/pack_stream.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/path_filter.cc.o"
  "CMakeFiles/wq_packer.dir/packer/path_filter.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/printable_text.cc.o"
  "CMakeFiles/wq_packer.dir/packer/printable_text.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/progress_line.cc.o"
  "CMakeFiles/wq_packer.dir/packer/progress_line.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/stored_name.cc.o"
  "CMakeFiles/wq_packer.dir/packer/stored_name.cc.o.d"
  "CMakeFiles/wq_packer.dir/packer/stream_check.cc.o"
  "CMakeFiles/wq_packer.dir/packer/stream_check.cc.o.d"
  "libwq_packer.a"
  "libwq_packer.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_packer.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
