file(REMOVE_RECURSE
  "libwq_explode.a"
)
