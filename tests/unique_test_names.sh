#!/bin/sh
# Fails when two tests of the suite share a name: `ctest -R NAME` would then run both,
# and a failure would not say which row failed. A value-parameterized suite names its
# rows with a name generator; without one, CTest names a row by its printed value,
# which two rows may share. Runs in the build directory; $1 is ctest.
names=$("$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "ctest -N listed no test"; exit 1; }
repeated=$(printf '%s\n' "$names" | sort | uniq -d)
if [ -n "$repeated" ]; then
  echo "test names listed more than once:"
  printf '%s\n' "$repeated"
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names, each once"
