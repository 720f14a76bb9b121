# Empty compiler generated dependencies file for wq4sfx.
# This may be replaced when dependencies are built.
