#!/usr/bin/env bash
# The manual pages render without a single warning: groff with all warnings on,
# and lexgrog (what mandb uses to index them) must read each page's NAME line.
# Usage: man_pages_lint.sh page...
set -uo pipefail
status=0
for page in "$@"; do
  warnings=$(groff -ww -man -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: groff warns:"
    echo "$warnings"
    status=1
  fi
  if ! whatis=$(lexgrog "$page" 2>&1); then
    echo "$page: lexgrog cannot read it: $whatis"
    status=1
  else
    echo "$whatis"
  fi
done
exit $status
