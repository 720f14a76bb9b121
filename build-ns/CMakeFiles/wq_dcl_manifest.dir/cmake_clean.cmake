file(REMOVE_RECURSE
  "CMakeFiles/wq_dcl_manifest.dir/tests/support/dcl_manifest.cc.o"
  "CMakeFiles/wq_dcl_manifest.dir/tests/support/dcl_manifest.cc.o.d"
  "libwq_dcl_manifest.a"
  "libwq_dcl_manifest.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_dcl_manifest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
