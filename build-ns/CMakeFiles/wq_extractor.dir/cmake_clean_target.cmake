file(REMOVE_RECURSE
  "libwq_extractor.a"
)
