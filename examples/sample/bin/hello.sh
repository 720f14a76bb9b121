#!/bin/sh
# Greets whoever unpacked the sample.
name=${1:-world}
echo "Hello, $name, from the wq4sfx sample."
