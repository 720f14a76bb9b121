file(REMOVE_RECURSE
  "libwq_archive.a"
)
