#!/bin/sh
# The library exports exactly the names of the symbol list, each under KVWICUTIL_0.
# usage: check_symbols.sh LIBRARY SYMBOL_LIST
set -e
lib=$1
list=$2
tmp=${TMPDIR:-/tmp}/kvsymbols_$$
trap 'rm -f "$tmp".*' EXIT
# Defined dynamic symbols; the version node itself is an absolute symbol.
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' > "$tmp.versioned"
sed 's/@.*//' "$tmp.versioned" | sort > "$tmp.exported"
grep -v '^#' "$list" | grep -v '^[[:space:]]*$' | sort > "$tmp.listed"
if ! diff -u "$tmp.listed" "$tmp.exported"; then
  echo "exports differ from $list (- listed only, + exported only)"
  exit 1
fi
if grep -v '@@KVWICUTIL_0$' "$tmp.versioned"; then
  echo "the names above are not under the version node KVWICUTIL_0"
  exit 1
fi
echo "$(wc -l < "$tmp.exported") symbols, all listed, all under KVWICUTIL_0"
