#!/usr/bin/env bash
# Makes the message board's emoji pictures t_0001.gif … t_0040.gif in OUT_DIR: the frames are drawn
# from the colour emoji font by vexlo-emoji-render, and ffmpeg joins each set into an animated GIF
# with transparency. Run by the build; the pictures are never kept in the repository.
#   make_emoji.sh RENDERER OUT_DIR
set -euo pipefail
renderer="$1"
out="$2"
mkdir -p "$out"
if ! command -v ffmpeg >/dev/null; then
  echo "[emoji] ffmpeg is missing: the message board will fetch emoji pictures from the server" >&2
  touch "$out/.stamp"
  exit 0
fi
frames="$(mktemp -d)"
trap 'rm -rf "$frames"' EXIT
"$renderer" "$frames"
for dir in "$frames"/t_*; do
  name="$(basename "$dir")"
  ffmpeg -nostdin -hide_banner -loglevel error -y -framerate 8 -i "$dir/f_%02d.png" \
    -filter_complex "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=alpha_threshold=128" \
    -gifflags -offsetting -loop 0 -f gif "$out/$name.gif.part"
  mv -f "$out/$name.gif.part" "$out/$name.gif"
done
touch "$out/.stamp"
