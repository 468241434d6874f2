#!/bin/sh
# Records its process id and arguments in crash.runs beside itself (its working folder), then: kill -KILL $$
echo "$$ $*" >> crash.runs
kill -KILL $$
