file(REMOVE_RECURSE
  "CMakeFiles/wq4zip.dir/packer/wq4zip_main.cc.o"
  "CMakeFiles/wq4zip.dir/packer/wq4zip_main.cc.o.d"
  "wq4zip"
  "wq4zip.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq4zip.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
