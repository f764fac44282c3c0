#!/bin/sh
# The kvconvert example on the build's sample file: its exit codes and messages, the
# target format from --format or the extension, --page, --overwrite, --append and
# --quality, and the converted pages' pixels against the sample's (ImageMagick).
# usage: run_kvconvert_test.sh BUILD_DIR
set -e
build=$(cd "$1" && pwd)
kv=$build/examples/kvconvert
sample=$build/examples/sample.tiff
work=$(mktemp -d "${TMPDIR:-/tmp}/kvconvert_$$_XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAILED: $*"
  exit 1
}
# expect STATUS COMMAND...: runs the command, which must end with STATUS.
expect() {
  status=$1
  shift
  set +e
  "$@" > out.txt 2> err.txt
  got=$?
  set -e
  [ "$got" -eq "$status" ] || { cat out.txt err.txt; fail "exit $got, not $status: $*"; }
}
# format_of FILE: the "format:" line of kvconvert info.
format_of() {
  "$kv" info "$1" | sed -n 's/^format: //p'
}
same_pixels() {
  compare -metric AE "$1" "$2" null: 2> ae.txt || { cat ae.txt; fail "$1 and $2 differ"; }
}

# Wrong arguments: 1 with the usage text.
for args in "" "info" "convert a.png" "convert --format tiff-g5 $sample a.tif" \
            "convert --page 0 $sample a.png" "convert --quality 101 $sample a.jpg" \
            "convert --overwrite --append $sample a.tif" "convert $sample a.xyz" \
            "convert --bogus $sample a.png" "convert $sample a.png b.png"; do
  # shellcheck disable=SC2086
  expect 1 "$kv" $args
  grep -q "^usage: kvconvert info FILE" err.txt || fail "no usage for: $args"
done
[ ! -e a.png ] && [ ! -e a.tif ] || fail "a refused command wrote a file"

# Engine failures: 2 with the input's name and the HRESULT.
expect 2 "$kv" convert missing.tif a.png
grep -qx "kvconvert: missing.tif: 0x80070002" err.txt || { cat err.txt; fail "missing input"; }
expect 2 "$kv" info missing.tif
grep -qx "kvconvert: missing.tif: 0x80070002" err.txt || { cat err.txt; fail "info of a missing file"; }
expect 2 "$kv" convert --page 3 "$sample" a.png
grep -q "^kvconvert: $sample: 0x8[0-9A-F]\{7\}$" err.txt || { cat err.txt; fail "page beyond the last"; }

# The extension decides without --format: .tif is LZW.
expect 0 "$kv" convert "$sample" page1.tif
[ "$(format_of page1.tif)" = "TIFF_LZW (11)" ] || fail "page1.tif is $(format_of page1.tif)"
same_pixels "$sample[0]" page1.tif
# An existing target stays without --overwrite, and is replaced with it.
expect 2 "$kv" convert "$sample" page1.tif
grep -qx "kvconvert: $sample: 0x80070050" err.txt || { cat err.txt; fail "existing target"; }
expect 0 "$kv" convert --overwrite --format tiff-g4 "$sample" page1.tif
[ "$(format_of page1.tif)" = "TIFF_CCITT4 (13)" ] || fail "overwritten page1.tif is $(format_of page1.tif)"
same_pixels "$sample[0]" page1.tif
# --append adds the second page.
expect 0 "$kv" convert --page 2 --append --format tiff-lzw "$sample" page1.tif
"$kv" info page1.tif > info.txt
grep -qx "pages: 2" info.txt || { cat info.txt; fail "append"; }
grep -q "^page 2: 1275 x 1650, 24bppBGR, 24 bpp, 150 x 150 dpi$" info.txt || { cat info.txt; fail "page 2"; }
same_pixels "$sample[1]" "page1.tif[1]"

# Each --format name gives its format; the lossless ones keep every pixel.
for pair in "tiff-none:TIFF (10):1" "tiff-deflate:TIFF_Deflate (17):1" "tiff-jpeg:TIFF_JPEG (15):0" \
            "png:PNG (20):1" "bmp:BMP (1):1" "jpeg:JPEG (30):0"; do
  name=${pair%%:*}
  rest=${pair#*:}
  want=${rest%:*}
  lossless=${rest##*:}
  expect 0 "$kv" convert --page 2 --format "$name" "$sample" "out_$name"
  [ "$(format_of "out_$name")" = "$want" ] || fail "$name gives $(format_of "out_$name"), not $want"
  if [ "$lossless" = 1 ]; then
    same_pixels "$sample[1]" "out_$name"
  fi
done
expect 0 "$kv" convert --page 1 --format gif "$sample" page1.gif
[ "$(format_of page1.gif)" = "GIF (3)" ] || fail "gif is $(format_of page1.gif)"

# --quality reaches the encoder: a lower quality makes a smaller JPEG.
expect 0 "$kv" convert --page 2 --quality 20 "$sample" low.jpg
expect 0 "$kv" convert --page 2 --quality 95 "$sample" high.jpg
[ "$(stat -c %s low.jpg)" -lt "$(stat -c %s high.jpg)" ] || fail "quality changes nothing"
echo "kvconvert: all checks passed"
