#!/bin/sh
# Records its process id and arguments in exit41.runs beside itself (its working folder), then: exit 41
echo "$$ $*" >> exit41.runs
exit 41
