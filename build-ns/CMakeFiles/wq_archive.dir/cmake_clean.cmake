file(REMOVE_RECURSE
  "CMakeFiles/wq_archive.dir/archive/archive_layout.cc.o"
  "CMakeFiles/wq_archive.dir/archive/archive_layout.cc.o.d"
  "CMakeFiles/wq_archive.dir/archive/entry_rules.cc.o"
  "CMakeFiles/wq_archive.dir/archive/entry_rules.cc.o.d"
  "CMakeFiles/wq_archive.dir/archive/options.cc.o"
  "CMakeFiles/wq_archive.dir/archive/options.cc.o.d"
  "CMakeFiles/wq_archive.dir/archive/wq4zip_fields.cc.o"
  "CMakeFiles/wq_archive.dir/archive/wq4zip_fields.cc.o.d"
  "libwq_archive.a"
  "libwq_archive.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_archive.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
