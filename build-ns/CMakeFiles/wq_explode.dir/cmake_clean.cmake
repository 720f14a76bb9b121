file(REMOVE_RECURSE
  "CMakeFiles/wq_explode.dir/codec/explode.cc.o"
  "CMakeFiles/wq_explode.dir/codec/explode.cc.o.d"
  "libwq_explode.a"
  "libwq_explode.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_explode.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
