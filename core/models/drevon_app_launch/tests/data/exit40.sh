#!/bin/sh
# Records its process id and arguments in exit40.runs beside itself (its working folder), then: exit 40
echo "$$ $*" >> exit40.runs
exit 40
