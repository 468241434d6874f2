#!/bin/sh
# Records its process id and arguments in sleeper.runs beside itself (its working folder), then: exec sleep 60
echo "$$ $*" >> sleeper.runs
exec sleep 60
