# Empty dependencies file for wq_packer.
# This may be replaced when dependencies are built.
