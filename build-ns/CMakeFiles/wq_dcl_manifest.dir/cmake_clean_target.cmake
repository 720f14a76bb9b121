file(REMOVE_RECURSE
  "libwq_dcl_manifest.a"
)
