# Empty compiler generated dependencies file for wq_archive.
# This may be replaced when dependencies are built.
