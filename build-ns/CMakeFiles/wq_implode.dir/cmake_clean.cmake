file(REMOVE_RECURSE
  "CMakeFiles/wq_implode.dir/codec/implode.cc.o"
  "CMakeFiles/wq_implode.dir/codec/implode.cc.o.d"
  "libwq_implode.a"
  "libwq_implode.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_implode.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
