# Empty dependencies file for wq_implode.
# This may be replaced when dependencies are built.
