#!/usr/bin/env bash
# make-guide-pictures.sh [FOLDER] [MODULE]: draws the user guide's pictures into FOLDER
# (default docs/pictures) by replaying the bundled sample chart through MODULE (default
# build/bin/Varnostrelium.dll) with the replay host, so that every picture is what the module
# itself draws. Needs the Windows build (scripts/build.sh).
# make-guide-pictures.sh --check: draws them into a scratch folder and fails, naming the files,
# when docs/pictures differ from them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
if [ "${1:-}" = "--check" ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/varnostrelium-pictures.XXXXXXXX")"
  trap 'rm -rf "$scratch"' EXIT
  "$0" "$scratch" >/dev/null
  if ! diff -r docs/pictures "$scratch" >/dev/null; then
    diff -rq docs/pictures "$scratch" | sed 's/^/  /' >&2 || true
    echo "make-guide-pictures: docs/pictures are not what the module draws now; run scripts/make-guide-pictures.sh and commit them" >&2
    exit 1
  fi
  echo "make-guide-pictures: docs/pictures are what the module draws"
  exit 0
fi
folder="$(realpath -m "${1:-docs/pictures}")"
module="$(realpath "${2:-build/bin/Varnostrelium.dll}")"
replay="$root/build/bin/replay.exe"
test -f "$replay" || { echo "make-guide-pictures: $replay is missing: run scripts/build.sh" >&2; exit 1; }
mkdir -p "$folder"
scripts/wine-prefix.sh "$root/build" --keep-server
# Wine maps the Linux root to drive Z:.
windows_path() { echo "Z:$(realpath -m "$1" | tr / '\\')"; }

# Two charts made from the sample for two of the guide's questions, named for what they are
# (the picture's title shows the file name): the sample up to Monday 14 December, and the
# sample as 4-hour bars that open at 02:00, 06:00, ..., 22:00, as some brokers' servers do.
charts="$root/out/guide-charts"
mkdir -p "$charts"
python3 - "$root/data/sample-15m.csv" "$charts" <<'PY'
import csv, datetime, os, sys
source, folder = sys.argv[1], sys.argv[2]
with open(source, newline="") as f:
    rows = list(csv.reader(f))
header, bars = rows[0], rows[1:]

def write(name, table):
    # A part of this process's own: the release stage draws the pictures beside the check of
    # them, and each writes the same file whole.
    path = os.path.join(folder, name)
    part = f"{path}.{os.getpid()}.part"
    with open(part, "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([header] + table)
    os.replace(part, path)

write("sample-until-monday.csv", [r for r in bars if r[0][:10] <= "2026-12-14"])

groups = {}
for date, o, h, l, c, v in bars:
    t = datetime.datetime.strptime(date, "%Y-%m-%d %H:%M")
    # The 4-hour bar that holds t opens at 02:00 + 4k hours; 22:00 reaches into the next day.
    opened = t - datetime.timedelta(minutes=(t.hour * 60 + t.minute - 120) % 240)
    groups.setdefault(opened, []).append((o, h, l, c, v))
table = []
for opened in sorted(groups):
    g = groups[opened]
    table.append([opened.strftime("%Y-%m-%d %H:%M"), g[0][0], max(x[1] for x in g),
                  min(x[2] for x in g), g[-1][3], str(sum(int(x[4]) for x in g))])
write("sample-4h-from-0200.csv", table)
PY

# picture NAME CHART_FOLDER CHART_FILE [REPLAY OPTIONS...]: one picture, run from the chart's
# folder so that its title names the chart file alone.
picture() {
  local name="$1" from="$2" chart="$3"
  shift 3
  echo "make-guide-pictures: $name.svg"
  (cd "$from" && "$root/cmake/wine-run.sh" "$root/build/wineprefix" "$replay" --quiet \
     --plugin "$(windows_path "$module")" --bars "$chart" "$@" \
     --svg "$(windows_path "$folder/$name.svg")" >/dev/null)
}

picture 15m-defaults "$root/data" sample-15m.csv
picture 4h-0900 "$root/data" sample-15m.csv --switch-period 240
picture 4h-0030-from-0200 "$charts" sample-4h-from-0200.csv --period 240 \
  --set "Hour=0" --set "Minute=30"
picture 4h-0900-from-0200 "$charts" sample-4h-from-0200.csv --period 240
picture 1430-dotted "$root/data" sample-15m.csv --set "Hour=14" --set "Minute=30" \
  --set "Line style=Dot"
picture days-to-show-3 "$root/data" sample-15m.csv --set "Days to show=3"
picture days-to-show-3-monday "$charts" sample-until-monday.csv --set "Days to show=3"
picture daily "$root/data" sample-15m.csv --switch-period 1440 --svg-days 10
echo "make-guide-pictures: the pictures are in $folder"
