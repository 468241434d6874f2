#!/bin/sh
# Records its process id and arguments in exit0.runs beside itself (its working folder), then: exit 0
echo "$$ $*" >> exit0.runs
exit 0
