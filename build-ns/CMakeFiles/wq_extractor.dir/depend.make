# Empty dependencies file for wq_extractor.
# This may be replaced when dependencies are built.
