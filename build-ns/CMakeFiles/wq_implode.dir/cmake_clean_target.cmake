file(REMOVE_RECURSE
  "libwq_implode.a"
)
