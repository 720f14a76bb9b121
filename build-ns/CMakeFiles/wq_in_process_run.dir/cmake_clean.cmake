file(REMOVE_RECURSE
  "CMakeFiles/wq_in_process_run.dir/tests/support/in_process_run.cc.o"
  "CMakeFiles/wq_in_process_run.dir/tests/support/in_process_run.cc.o.d"
  "libwq_in_process_run.a"
  "libwq_in_process_run.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/wq_in_process_run.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
