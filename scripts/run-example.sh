#!/usr/bin/env bash
# Builds the default preset and runs the module's main job on the example
# plant: the host program loads the module, starts the in-memory runtime over
# examples/plant.xml and looks plant objects up as a script would
# (HMIPlantModel.GetPlantObject), by plain name, full name and view path, in
# both systems. Other names or options can be given instead of the ones
# below (see build/default/tools/lumora-host/lumora-host --help).
#
# Exit code: 0 when every name was found (all of the default ones are), 1
# when a look-up failed or found nothing, 2 for bad arguments; a failed
# build shows its output and returns its own code.
set -euo pipefail
cd "$(dirname "$0")/.."
build_log=$(scripts/build.sh default 2>&1) || {
  status=$?
  printf '%s\n' "$build_log" >&2
  exit "$status"
}
if [ "$#" -eq 0 ]; then
  set -- \
    NREC1-TK01 \
    Plant1::NREC1-P01 \
    Plant1.Production::North/Receiving/Line1/V01 \
    North/Receiving \
    Plant2.Production::East/Boilers/Line1/TK01
fi
exec build/default/tools/lumora-host/lumora-host --plant examples/plant.xml "$@"
