file(REMOVE_RECURSE
  "libwq_packer.a"
)
