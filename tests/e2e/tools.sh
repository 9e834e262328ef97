#!/usr/bin/env bash
# The example's tools: quasi-random table, example models, plotting.
exec bash "$2/tools/check_tools.sh" "$1"
