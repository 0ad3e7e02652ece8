#!/usr/bin/env bash
# Builds the default preset and shows the object model a script gets on the
# example plant (examples/plant.xml, with the extension configuration of
# examples/config): the host program loads the module, starts the in-memory
# runtime over the plant and calls the script members, one step under a
# heading each: a look-up, the children of an area, a property set read, a
# search, the active alarms of a tank and an extension member.
#
# With arguments, the host program runs them instead (a command and its
# arguments; see build/default/tools/lumora-host/lumora-host --help).
#
# Exit code: 0 when every step worked, else the highest code of a step (1 a
# look-up or member failed or found nothing, 2 bad arguments); a failed
# build shows its output and returns its own code.
set -euo pipefail
cd "$(dirname "$0")/.."
build_log=$(scripts/build.sh default 2>&1) || {
  status=$?
  printf '%s\n' "$build_log" >&2
  exit "$status"
}
host=(build/default/tools/lumora-host/lumora-host
  --plant examples/plant.xml --config examples/config)
if [ "$#" -gt 0 ]; then
  exec "${host[@]}" "$@"
fi

worst=0
# step HEADING ARGUMENTS...: the heading and the command (quoted as a shell
# would take it), then its output.
step() {
  local heading=$1 shown="" arg status=0
  shift
  for arg in "$@"; do
    case $arg in
      *[!A-Za-z0-9_./:=-]*) arg="'$arg'" ;;
    esac
    shown+=" $arg"
  done
  printf '== %s\n$ lumora-host%s\n' "$heading" "$shown"
  "${host[@]}" "$@" || status=$?
  if [ "$status" -gt "$worst" ]; then
    worst=$status
  fi
  echo
}

step "Look-up (HMIPlantModel.GetPlantObject)" get NREC1-TK01
step "Children of an area (HMIPlantObject.Children)" children North-Receiving
step "Property set read (GetProperties, then Read)" props NREC1-TK01 Volume CleanedAt
step "Search (HMIPlantModel.GetPlantObjectsByExpression)" \
  query "Level > 60" --type Tank --path Plant1.Production::North/Receiving/Line1
step "Active alarms of a tank (HMIPlantObject.GetActiveAlarms)" alarms NREC1-TK01
step "Extension member (Asset, from examples/config)" member NREC1-TK01 Asset.Type 'Asset()'
exit "$worst"
