# Empty compiler generated dependencies file for wq_dcl_manifest.
# This may be replaced when dependencies are built.
