file(REMOVE_RECURSE
  "libwq_platform.a"
)
