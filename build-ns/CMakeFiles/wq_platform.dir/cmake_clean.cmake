file(REMOVE_RECURSE
  "CMakeFiles/wq_platform.dir/platform/doscalls.cc.o"
  "CMakeFiles/wq_platform.dir/platform/doscalls.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/drives.cc.o"
  "CMakeFiles/wq_platform.dir/platform/drives.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/host.cc.o"
  "CMakeFiles/wq_platform.dir/platform/host.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/output_files.cc.o"
  "CMakeFiles/wq_platform.dir/platform/output_files.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/startup.cc.o"
  "CMakeFiles/wq_platform.dir/platform/startup.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/transfers.cc.o"
  "CMakeFiles/wq_platform.dir/platform/transfers.cc.o.d"
  "CMakeFiles/wq_platform.dir/platform/write_root.cc.o"
  "CMakeFiles/wq_platform.dir/platform/write_root.cc.o.d"
  "libwq_platform.a"
  "libwq_platform.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_platform.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
