#!/usr/bin/env bash
# Generates the locales the language tests use (a new machine has only C and POSIX).
set -euo pipefail
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
for l in de_DE en_US fr_FR; do
  lower=$(echo "$l.utf8" | tr 'A-Z' 'a-z')
  grep -qx "$lower" <<<"$have" || localedef -i "$l" -f UTF-8 "$l.UTF-8"
done
