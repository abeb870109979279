#!/usr/bin/env bash
# The NOR update of scripts/run on node "hu-omap": sgswdl-probe asks
# FlashAgent, as the master would, to erase both areas of /dev/fs1, to
# program the running image at 0x0 (its first four bytes 00 01 02 03 are
# the signature), then in fail-safe mode the new image at 0x40000 (its
# signature bytes left erased) and last its signature image. One request at
# a time, each after the end of the one before; then it keeps the probe.
set -u
map=--mapZySWDLDeviceController.SGSwdl=SWDLDevCtrl.SGSwdl
coproc PROBE { exec env PLAT_NODE=hu-omap sgswdl-probe "$map"; }
# Reads the probe's lines up to one that starts with $1 (echoed, in $line).
upto() {
  while IFS= read -r -t 60 -u "${PROBE[0]}" line; do
    echo "$line"
    case $line in "$1"*) return 0 ;; esac
  done
  echo "nor demo: no line '$1' from the probe"
  return 1
}
request() {
  echo "createActivate $*" >&"${PROBE[1]}"
  upto "created id=" || exit 1
  local id=${line#created id=}
  id=${id%% *}
  upto "status reg=2 id=$id error=" || exit 1
  while [[ $line != *finished=1* ]]; do upto "status reg=2 id=$id error=" || exit 1; done
  [[ $line == *error=0x0\ * ]] || { echo "nor demo: $1 failed"; exit 1; }
}
upto connected || exit 1
echo "register 2" >&"${PROBE[1]}"
upto "sent register" || exit 1
failsafe="Address=40000 AlternativeAddress=0 OffsetSignature=0 Signature=00010203"
request erase 2 Tag=NOR_P1_ERASE CPU=Omap Address=0 size=0x80000
request running 2 Tag=NOR_P1_FLASH CPU=Omap Address=0 bytes=0x30000
request image 2 Tag=NOR_P1_FLASH CPU=Omap $failsafe bytes=0x30000
request signature 2 Tag=NOR_P1_FLASH CPU=Omap $failsafe FsImageType=Signature Offset=0 bytes=4
echo "nor demo: done"
wait "$PROBE_PID"
