# Empty compiler generated dependencies file for wq_platform.
# This may be replaced when dependencies are built.
