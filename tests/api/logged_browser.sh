#!/bin/sh
# The real browser ($REAL_BROWSER), every start logged to $BROWSER_LOG. With
# REFUSE_PIPE set it refuses the DevTools pipe the way an old browser would,
# so that the server prints with one start per file.
echo "$*" >> "$BROWSER_LOG"
if [ -n "$REFUSE_PIPE" ]; then
  for a in "$@"; do
    if [ "$a" = "--remote-debugging-pipe" ]; then
      echo "unknown switch $a" >&2
      exit 1
    fi
  done
fi
exec "$REAL_BROWSER" "$@"
