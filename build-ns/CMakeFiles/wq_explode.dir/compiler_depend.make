# Empty compiler generated dependencies file for wq_explode.
# This may be replaced when dependencies are built.
