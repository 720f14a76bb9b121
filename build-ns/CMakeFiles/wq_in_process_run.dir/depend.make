# Empty dependencies file for wq_in_process_run.
# This may be replaced when dependencies are built.
