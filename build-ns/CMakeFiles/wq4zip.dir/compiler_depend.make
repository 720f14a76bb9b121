# Empty compiler generated dependencies file for wq4zip.
# This may be replaced when dependencies are built.
