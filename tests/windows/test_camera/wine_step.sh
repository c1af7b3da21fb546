#!/bin/sh
# Runs one step of the test cameras' Wine prefix (the command given), then waits for the prefix's
# Wine server to end, so that the next step starts its own desktop; the step's exit status.
"$@"
status=$?
wineserver -w
exit $status
