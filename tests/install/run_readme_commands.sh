#!/bin/sh
# Runs the commands of the README's "Run it" section against this build (their
# build/ standing for the build folder), in a fresh folder, and checks the results.
# usage: run_readme_commands.sh README BUILD_DIR
set -e
readme=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kvreadme_$$_XXXXXX")
trap 'rm -rf "$work"' EXIT
sed -n '/^## Run it/,/^## /p' "$readme" | sed -n 's/^    \(build\/examples\/.*\)$/\1/p' > "$work/commands"
test "$(wc -l < "$work/commands")" -ge 2
cd "$work"
while IFS= read -r command; do
  echo "\$ $command"
  # shellcheck disable=SC2086
  set -- $(echo "$command" | sed "s#\\(^\\| \\)build/#\\1$build/#g")
  "$@" > out.txt
  cat out.txt
  cat out.txt >> all.txt
done < commands
grep -q "^pages: 2$" all.txt
test -s page1.png
"$build/examples/kvconvert" info page1.png | grep -q "2550 x 3300"
