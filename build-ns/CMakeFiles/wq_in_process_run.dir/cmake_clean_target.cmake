file(REMOVE_RECURSE
  "libwq_in_process_run.a"
)
