#!/bin/sh
# Regenerates the fitted vehicle model fixture (synthetic rides; never the shipped model).
# Usage: make_fixture.sh <build dir>   e.g. make_fixture.sh build/release
set -e
build=${1:-build/release}
here=$(dirname "$0")
out=$here/../../../activity/service/tests/model_fixtures
rows=$(mktemp)
"$build/tools/activity/vehicle_fit/vehicle_ride_features" "$rows" 39 12 90
/usr/bin/python3 "$here/fit_vehicle_model.py" "$rows" "$out/fitted_rides.txt" "$out/fitted_rides.manifest" 39
rm -f "$rows"
