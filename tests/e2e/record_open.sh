#!/bin/sh
# Stands in for the desktop's browser, mail program and file manager during the end-to-end tests:
# the application's real opener launches it through the desktop's default-handler lookup, and it
# only writes down what it was asked to open.
if [ "${1:-}" = "--help" ]; then
  echo "usage: record_open.sh ADDRESS   (appends ADDRESS to the file named by TOLVAREK_E2E_OPENED)"
  exit 0
fi
printf '%s\n' "$1" >> "${TOLVAREK_E2E_OPENED:?}"
